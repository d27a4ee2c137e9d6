#pragma once

#include <filesystem>
#include <string>

namespace tarq::test {

// A fresh folder under the system temporary folder, removed with everything in
// it when the object goes away. Its path is canonical (no links).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

    // Writes `contents` to the relative path, creating parent folders.
    std::filesystem::path write(const std::string& relative, const std::string& contents) const;

private:
    std::filesystem::path m_path;
};

} // namespace tarq::test
