#pragma once

#include <filesystem>
#include <optional>

namespace tarq::platform {

// Where a file or folder opened once is now. It keeps the object itself open
// (a path-only descriptor: nothing is read, and no lock of the process is
// touched when it closes), so a rename of the object or of any folder above
// it, a deletion, or another object put at its path is told apart from the
// path still naming it. Not thread-safe for assignment; the const members may
// be called from any thread.
class FilePlace {
public:
    // Opens `path`, following links; nothing when it cannot be opened.
    static std::optional<FilePlace> open(const std::filesystem::path& path);

    ~FilePlace();
    FilePlace(FilePlace&& other) noexcept;
    FilePlace& operator=(FilePlace&& other) noexcept;
    FilePlace(const FilePlace&) = delete;
    FilePlace& operator=(const FilePlace&) = delete;

    // The path it was opened at, as given.
    const std::filesystem::path& openedPath() const noexcept { return m_path; }
    // Whether the opened path still names the object opened (also through a
    // link). False when the path names nothing now, or another object.
    bool isInPlace() const;
    // The object's path now, absolute, as the kernel knows it; nothing when it
    // was deleted or its path cannot be read.
    std::optional<std::filesystem::path> currentPath() const;

private:
    FilePlace(std::filesystem::path path, int descriptor) noexcept;

    std::filesystem::path m_path;
    int m_descriptor = -1;
};

} // namespace tarq::platform
