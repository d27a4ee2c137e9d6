#include "tools/files/ZipArchive.h"

#include "core/Cancellation.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarq::tools {

namespace {

std::string errorText(zip_error_t* error) {
    return zip_error_strerror(error);
}

// Opens a package; ZipError with libzip's text when it cannot.
zip_t* openArchive(const std::string& path, int flags) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), flags, &code);
    if (archive)
        return archive;
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    auto text = errorText(&error);
    zip_error_fini(&error);
    throw ZipError(text);
}

} // namespace

struct ZipReader::Handle {
    zip_t* archive = nullptr;
    ~Handle() {
        if (archive)
            zip_discard(archive);
    }
};

ZipReader::ZipReader(const std::string& path) : m_handle(std::make_unique<Handle>()) {
    m_handle->archive = openArchive(path, ZIP_RDONLY | ZIP_CHECKCONS);
}

ZipReader::~ZipReader() = default;

std::uint64_t ZipReader::count() const {
    const auto entries = zip_get_num_entries(m_handle->archive, 0);
    return entries < 0 ? 0 : static_cast<std::uint64_t>(entries);
}

ZipEntry ZipReader::entry(std::uint64_t index) const {
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(m_handle->archive, index, 0, &info) != 0)
        throw ZipError(zip_strerror(m_handle->archive));
    ZipEntry entry;
    entry.name = info.name ? info.name : "";
    entry.size = (info.valid & ZIP_STAT_SIZE) ? info.size : 0;
    entry.isDirectory = entry.name.ends_with('/');
    entry.encrypted = (info.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
                      info.encryption_method != ZIP_EM_NONE;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(m_handle->archive, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        const auto mode = static_cast<mode_t>(attributes >> 16);
        entry.isSymlink = S_ISLNK(mode);
        entry.mode = mode & 07777;
    }
    return entry;
}

std::optional<std::uint64_t> ZipReader::find(const std::string& name) const {
    const auto index = zip_name_locate(m_handle->archive, name.c_str(), 0);
    if (index < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(index);
}

namespace {

template <class Sink>
std::uint64_t pump(zip_t* archive, std::uint64_t index, std::uint64_t maxBytes,
                   std::stop_token stop, Sink&& sink) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file)
        throw ZipError(zip_strerror(archive));
    struct Closer {
        zip_file_t* file;
        ~Closer() { zip_fclose(file); }
    } closer{file};
    std::string chunk(1 << 16, '\0');
    std::uint64_t total = 0;
    for (;;) {
        throwIfStopped(stop);
        const auto count = zip_fread(file, chunk.data(), chunk.size());
        if (count < 0)
            throw ZipError(zip_file_strerror(file));
        if (count == 0)
            return total;
        total += static_cast<std::uint64_t>(count);
        if (total > maxBytes)
            throw ZipLimitError();
        sink(std::string_view(chunk.data(), static_cast<std::size_t>(count)));
    }
}

} // namespace

std::string ZipReader::read(std::uint64_t index, std::uint64_t maxBytes,
                            std::stop_token stop) const {
    std::string bytes;
    pump(m_handle->archive, index, maxBytes, stop, [&](std::string_view piece) { bytes += piece; });
    return bytes;
}

std::uint64_t ZipReader::extractTo(std::uint64_t index, int fd, std::uint64_t maxBytes,
                                   std::stop_token stop) const {
    return pump(m_handle->archive, index, maxBytes, stop, [&](std::string_view piece) {
        while (!piece.empty()) {
            const auto written = ::write(fd, piece.data(), piece.size());
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw ZipError(std::string("writing: ") + std::strerror(errno));
            }
            piece.remove_prefix(static_cast<std::size_t>(written));
        }
    });
}

struct ZipWriter::Handle {
    zip_t* archive = nullptr;
    std::string path;
    std::stop_token stop;
    ~Handle() {
        if (archive)
            zip_discard(archive);
    }
};

ZipWriter::ZipWriter(const std::string& path) : m_handle(std::make_unique<Handle>()) {
    m_handle->path = path;
    m_handle->archive = openArchive(path, ZIP_CREATE | ZIP_EXCL);
}

ZipWriter::~ZipWriter() = default;

static void setMode(zip_t* archive, zip_int64_t index, mode_t fileType, mode_t mode) {
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(fileType | (mode & 07777)) << 16);
}

void ZipWriter::addDirectory(const std::string& name, mode_t mode) {
    const auto index = zip_dir_add(m_handle->archive, name.c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0)
        throw ZipError(zip_strerror(m_handle->archive));
    setMode(m_handle->archive, index, S_IFDIR, mode);
}

void ZipWriter::addFile(const std::string& name, const std::string& sourcePath, mode_t mode) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_file_create(sourcePath.c_str(), 0, -1, &error);
    if (!source) {
        auto text = errorText(&error);
        zip_error_fini(&error);
        throw ZipError(text);
    }
    const auto index = zip_file_add(m_handle->archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw ZipError(zip_strerror(m_handle->archive));
    }
    setMode(m_handle->archive, index, S_IFREG, mode);
}

void ZipWriter::addSymlink(const std::string& name, const std::string& target) {
    // The link text is the entry's data; the source owns a copy until close.
    auto* text = static_cast<char*>(std::malloc(target.size() ? target.size() : 1));
    std::memcpy(text, target.data(), target.size());
    zip_source_t* source = zip_source_buffer(m_handle->archive, text, target.size(), 1);
    if (!source) {
        std::free(text);
        throw ZipError(zip_strerror(m_handle->archive));
    }
    const auto index = zip_file_add(m_handle->archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw ZipError(zip_strerror(m_handle->archive));
    }
    zip_set_file_compression(m_handle->archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    setMode(m_handle->archive, index, S_IFLNK, 0777);
}

void ZipWriter::close(std::stop_token stop) {
    if (zip_get_num_entries(m_handle->archive, 0) == 0) {
        // libzip writes no file for a package without entries; an empty zip
        // is its end-of-central-directory record alone.
        zip_discard(m_handle->archive);
        m_handle->archive = nullptr;
        const std::string record = std::string("PK\x05\x06", 4) + std::string(18, '\0');
        const int fd = ::open(m_handle->path.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, record.data(), record.size()) !=
                          static_cast<ssize_t>(record.size())) {
            const auto text = std::string(std::strerror(errno));
            if (fd >= 0)
                ::close(fd);
            throw ZipError(text);
        }
        ::close(fd);
        return;
    }
    m_handle->stop = stop;
    zip_register_cancel_callback_with_state(
        m_handle->archive,
        [](zip_t*, void* state) -> int {
            return static_cast<Handle*>(state)->stop.stop_requested() ? 1 : 0;
        },
        nullptr, m_handle.get());
    if (zip_close(m_handle->archive) != 0) {
        throwIfStopped(stop);
        throw ZipError(zip_strerror(m_handle->archive));
    }
    m_handle->archive = nullptr;
}

} // namespace tarq::tools
