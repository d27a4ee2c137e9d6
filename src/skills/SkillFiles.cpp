#include "skills/SkillFiles.h"

#include "core/PathResolver.h"
#include "core/UUID.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tarq::skills::files {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

std::optional<std::string> readRegularFile(const fs::path& path) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (file.fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

void writeAtomically(const fs::path& path, std::string_view bytes) {
    fs::path temporary = path;
    temporary += ".tmp-" + randomUUIDString().substr(0, 8);
    {
        Descriptor file{::open(temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644)};
        if (file.fd < 0) throwErrno("cannot create file", temporary);
        std::size_t written = 0;
        while (written < bytes.size()) {
            ssize_t put = ::write(file.fd, bytes.data() + written, bytes.size() - written);
            if (put < 0) {
                if (errno == EINTR) continue;
                int saved = errno;
                ::unlink(temporary.c_str());
                errno = saved;
                throwErrno("cannot write file", temporary);
            }
            written += static_cast<std::size_t>(put);
        }
        if (::fsync(file.fd) != 0) {
            int saved = errno;
            ::unlink(temporary.c_str());
            errno = saved;
            throwErrno("cannot write file", temporary);
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        throwErrno("cannot replace file", path);
    }
}

void removeQuietly(const fs::path& path) noexcept {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

Scratch::Scratch(std::string_view prefix) {
    std::string temporary = PathResolver::resolveSymlinks(fs::temp_directory_path().string());
    m_path = temporary + "/" + std::string(prefix) + randomUUIDString().substr(0, 8);
    fs::create_directories(m_path);
}

} // namespace tarq::skills::files
