#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::tools {

// An open file descriptor, closed when the object goes. Move-only; any thread.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }
    // "/proc/self/fd/<n>": a name the kernel takes straight to the open item,
    // without looking up the path it was opened by again. For libraries that
    // open by name only; valid while this object lives.
    std::string procPath() const;

private:
    int m_fd = -1;
};

// The components of a path between its slashes, empty ones left out.
std::vector<std::string_view> pathComponents(std::string_view path);

// The size of the open item by fstat; 0 when it cannot be read.
std::int64_t sizeOf(const FileDescriptor& file);

// An open descriptor, or the errno of the failed open.
using Opened = std::expected<FileDescriptor, int>;

// Opens `path` (absolute, or relative to the open folder `folder`; no "." or
// ".." components, as in a canonical path) with `flags` so that no component,
// the last one included, is a symbolic link: one openat2 with
// RESOLVE_NO_SYMLINKS where the kernel offers it, else openByComponents.
// O_CLOEXEC is added. ELOOP when a component is a link, whatever `flags` say
// (also with O_PATH, which would otherwise hold the link itself).
Opened openWithoutLinks(std::string_view path, int flags, mode_t mode = 0);
Opened openWithoutLinks(int folder, std::string_view path, int flags, mode_t mode = 0);

// The fallback of openWithoutLinks, for kernels without openat2: a walk from
// "/" (or `folder`), one component at a time, each opened with O_PATH and
// O_NOFOLLOW below the one before. Same results.
Opened openByComponents(int folder, std::string_view path, int flags, mode_t mode = 0);

// The folder at the absolute `path`, held with O_PATH and reached like
// openWithoutLinks. With `createMissing`, each missing folder on the way is
// made (0777 less the umask) below the held one before, so none is ever made
// through a link.
Opened openFolderWithoutLinks(std::string_view path, bool createMissing);

// An item named inside a folder held open: what the writing tools act on, so
// that the folders leading to it are looked up once, without following links,
// and never again.
struct FolderItem {
    FileDescriptor folder; // O_PATH
    std::string name;      // one component

    // The item's path through the held folder (/proc/self/fd/<folder>/<name>),
    // for steps that take a path; only `name` is looked up when it is used.
    std::string heldPath() const;
    // lstat of the item; absent when nothing is there.
    std::optional<struct stat> status() const;
    // The item opened with `flags`, O_NOFOLLOW and O_CLOEXEC.
    Opened open(int flags, mode_t mode = 0) const;
};

// The folder holding the absolute `path` (like openFolderWithoutLinks) and the
// path's last component. Invalid for "/", which no folder holds (EISDIR).
std::expected<FolderItem, int> holdFolderOf(std::string_view path, bool createMissing);

} // namespace tarq::tools
