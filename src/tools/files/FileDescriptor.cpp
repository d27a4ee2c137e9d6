#include "tools/files/FileDescriptor.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace tarq::tools {

namespace {

// Cleared once the kernel answers that it has no openat2.
std::atomic<bool> g_openat2Available{true};

// Where a walk starts: "/" for an absolute path, else `folder` itself.
Opened startOf(int folder, std::string_view path) {
    const int fd = path.starts_with('/') || folder == AT_FDCWD
                       ? ::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                       : ::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno);
    return FileDescriptor(fd);
}

bool isLinkIn(int folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(info.st_mode);
}

// The folder `name` below `folder`, held with O_PATH; ELOOP for a link.
Opened folderBelow(int folder, const std::string& name) {
    const int fd = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return FileDescriptor(fd);
    const int error = errno;
    // O_PATH | O_NOFOLLOW | O_DIRECTORY on a link fails as "not a directory".
    if (error == ENOTDIR && isLinkIn(folder, name))
        return std::unexpected(ELOOP);
    return std::unexpected(error);
}

// O_PATH with O_NOFOLLOW holds a final link itself instead of failing.
Opened refusingHeldLink(Opened opened, int flags) {
    if (!opened || !(flags & O_PATH))
        return opened;
    struct stat info {};
    if (::fstat(opened->get(), &info) == 0 && S_ISLNK(info.st_mode))
        return std::unexpected(ELOOP);
    return opened;
}

} // namespace

FileDescriptor::~FileDescriptor() {
    if (m_fd >= 0)
        ::close(m_fd);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

std::string FileDescriptor::procPath() const {
    return "/proc/self/fd/" + std::to_string(m_fd);
}

std::vector<std::string_view> pathComponents(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (!part.empty())
            parts.push_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

std::int64_t sizeOf(const FileDescriptor& file) {
    struct stat info {};
    return ::fstat(file.get(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

Opened openByComponents(int folder, std::string_view path, int flags, mode_t mode) {
    auto current = startOf(folder, path);
    if (!current)
        return current;
    const auto parts = pathComponents(path);
    if (parts.empty()) {
        const int fd = ::openat(current->get(), ".", flags | O_CLOEXEC, mode);
        if (fd < 0)
            return std::unexpected(errno);
        return FileDescriptor(fd);
    }
    for (std::size_t index = 0; index + 1 < parts.size(); ++index) {
        auto next = folderBelow(current->get(), std::string(parts[index]));
        if (!next)
            return next;
        current = std::move(next);
    }
    const std::string last(parts.back());
    const int fd = ::openat(current->get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOTDIR && isLinkIn(current->get(), last))
            return std::unexpected(ELOOP);
        return std::unexpected(error);
    }
    return refusingHeldLink(FileDescriptor(fd), flags);
}

Opened openWithoutLinks(int folder, std::string_view path, int flags, mode_t mode) {
    if (g_openat2Available.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        // A mode is refused unless the call creates (O_TMPFILE holds O_DIRECTORY's bit).
        const bool creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
        how.mode = creates ? mode : 0;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const std::string text(path);
        const long fd = ::syscall(SYS_openat2, folder, text.c_str(), &how, sizeof how);
        if (fd >= 0)
            return refusingHeldLink(FileDescriptor(static_cast<int>(fd)), flags);
        const int error = errno;
        if (error == ENOSYS)
            g_openat2Available.store(false, std::memory_order_relaxed);
        // A seccomp filter that does not know openat2 answers EPERM.
        if (error != ENOSYS && error != EPERM)
            return std::unexpected(error);
    }
    return openByComponents(folder, path, flags, mode);
}

Opened openWithoutLinks(std::string_view path, int flags, mode_t mode) {
    return openWithoutLinks(AT_FDCWD, path, flags, mode);
}

Opened openFolderWithoutLinks(std::string_view path, bool createMissing) {
    if (!createMissing)
        return openWithoutLinks(path, O_PATH | O_DIRECTORY);
    if (auto held = openWithoutLinks(path, O_PATH | O_DIRECTORY); held || held.error() != ENOENT)
        return held;
    auto current = startOf(AT_FDCWD, path);
    if (!current)
        return current;
    for (const auto part : pathComponents(path)) {
        const std::string name(part);
        auto next = folderBelow(current->get(), name);
        if (!next && next.error() == ENOENT) {
            if (::mkdirat(current->get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return std::unexpected(errno);
            next = folderBelow(current->get(), name);
        }
        if (!next)
            return next;
        current = std::move(next);
    }
    return current;
}

std::string FolderItem::heldPath() const {
    return folder.procPath() + "/" + name;
}

std::optional<struct stat> FolderItem::status() const {
    struct stat info {};
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return info;
}

Opened FolderItem::open(int flags, mode_t mode) const {
    const int fd = ::openat(folder.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return std::unexpected(errno);
    return refusingHeldLink(FileDescriptor(fd), flags);
}

std::expected<FolderItem, int> holdFolderOf(std::string_view path, bool createMissing) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || path == "/")
        return std::unexpected(EISDIR);
    const auto folderPath = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    auto folder = openFolderWithoutLinks(folderPath, createMissing);
    if (!folder)
        return std::unexpected(folder.error());
    return FolderItem{std::move(*folder), std::string(path.substr(slash + 1))};
}

} // namespace tarq::tools
