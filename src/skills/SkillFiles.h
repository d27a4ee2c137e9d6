#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Small file helpers of the skills module. None follows a link at the last
// component; all may be called from any thread.
namespace tarq::skills::files {

// The bytes of a regular file, or nothing when it cannot be opened as one
// (missing, a link, a FIFO, a folder, unreadable).
std::optional<std::string> readRegularFile(const std::filesystem::path& path);

// Writes to a temporary file beside `path` and renames it into place, so a
// reader sees the old or the new content, never a part. Throws
// std::filesystem::filesystem_error.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes);

// Removes `path` and everything below it; failures are ignored.
void removeQuietly(const std::filesystem::path& path) noexcept;

// An empty folder of its own in the temporary folder, links resolved, named
// `prefix` and a random part; gone with everything in it when this is. Throws
// std::filesystem::filesystem_error when it cannot be made.
class Scratch {
public:
    explicit Scratch(std::string_view prefix);
    ~Scratch() { removeQuietly(m_path); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const noexcept { return m_path; }

private:
    std::string m_path;
};

} // namespace tarq::skills::files
