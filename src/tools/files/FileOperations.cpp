#include "tools/files/FileOperations.h"

#include "tools/files/TreeWalk.h"

#include "core/Cancellation.h"
#include "core/UUID.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tarq::tools {

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::system_category(), what);
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

void writeAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        const auto count = ::write(fd, data.data(), data.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(path);
        }
        data.remove_prefix(static_cast<std::size_t>(count));
    }
}

} // namespace

int FileOperations::renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // No RENAME_NOREPLACE here: a hard link never replaces either.
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0)
        return errno;
    if (S_ISDIR(info.st_mode)) {
        if (::lstat(to.c_str(), &info) == 0)
            return EEXIST;
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

std::string FileOperations::stagingName(const std::string& folder, std::string_view prefix,
                                        std::string_view suffix) {
    return (folder == "/" ? std::string() : folder) + "/" + std::string(prefix) +
           randomUUIDString().substr(0, 8) + std::string(suffix);
}

std::string FileOperations::writeBeside(const std::string& path, std::string_view data,
                                        std::optional<mode_t> mode) {
    const auto folder = std::filesystem::path(path).parent_path().string();
    for (;;) {
        auto staging = stagingName(folder, ".tarq-write-");
        Descriptor file{::open(staging.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
        if (file.fd < 0) {
            if (errno == EEXIST)
                continue;
            throwErrno(path);
        }
        try {
            writeAll(file.fd, data, path);
            if ((mode && ::fchmod(file.fd, *mode) != 0) || ::fsync(file.fd) != 0)
                throwErrno(path);
        } catch (...) {
            ::unlink(staging.c_str());
            throw;
        }
        return staging;
    }
}

void FileOperations::copyFile(int source, const std::string& from, const std::string& to,
                              std::stop_token stop) {
    struct stat info {};
    if (::fstat(source, &info) != 0)
        throwErrno(from);
    if (!S_ISREG(info.st_mode))
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), from);
    Descriptor target{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             info.st_mode & 07777)};
    if (target.fd < 0)
        throwErrno(to);
    constexpr std::size_t kChunk = 8 << 20;
    for (;;) {
        throwIfStopped(stop);
        const auto copied = ::copy_file_range(source, nullptr, target.fd, nullptr, kChunk, 0);
        if (copied == 0)
            break;
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            throwErrno(to);
        // No kernel copy between these files: plain reads and writes.
        std::string chunk(1 << 20, '\0');
        for (;;) {
            throwIfStopped(stop);
            const auto count = ::read(source, chunk.data(), chunk.size());
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                throwErrno(from);
            }
            if (count == 0)
                break;
            writeAll(target.fd, std::string_view(chunk.data(), static_cast<std::size_t>(count)),
                     to);
        }
        break;
    }
    ::fchmod(target.fd, info.st_mode & 07777);
}

void FileOperations::copyTree(int source, const std::string& from, const std::string& to,
                              const PathResolver& paths, std::stop_token stop,
                              std::vector<std::string>& skipped) {
    struct stat rootInfo {};
    if (::fstat(source, &rootInfo) != 0)
        throwErrno(from);
    if (::mkdir(to.c_str(), rootInfo.st_mode & 07777) != 0)
        throwErrno(to);
    TreeWalk walk(paths, stop);
    walk.walk(source, from, 4096, true, [&](const WalkItem& item) {
        const auto target = to + "/" + item.relative;
        const auto mode = item.status.st_mode;
        if (S_ISDIR(mode)) {
            if (::mkdir(target.c_str(), (mode & 07777) | S_IRWXU) != 0)
                throwErrno(target);
        } else if (S_ISLNK(mode)) {
            std::string text(4096, '\0');
            const auto length =
                ::readlinkat(item.folder, item.name.c_str(), text.data(), text.size());
            if (length < 0)
                throwErrno(item.path);
            text.resize(static_cast<std::size_t>(length));
            if (::symlink(text.c_str(), target.c_str()) != 0)
                throwErrno(target);
        } else if (S_ISREG(mode)) {
            Descriptor file{::openat(item.folder, item.name.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
            if (file.fd < 0)
                throwErrno(item.path);
            copyFile(file.fd, item.path, target, stop);
        } else {
            skipped.push_back(item.path);
        }
        return true;
    });
    skipped.insert(skipped.end(), walk.skipped().begin(), walk.skipped().end());
}

void putInPlace(StagingGuard& staging, const std::string& destination, bool replace,
                const ToolError& whenTaken) {
    if (replace) {
        if (::rename(staging.path().c_str(), destination.c_str()) != 0)
            throwErrno(destination);
    } else if (const int error = FileOperations::renameNoReplace(staging.path(), destination)) {
        if (error == EEXIST)
            throw whenTaken;
        throw std::system_error(error, std::system_category(), destination);
    }
    staging.release();
}

void FileOperations::removeQuietly(const std::string& path) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace tarq::tools
