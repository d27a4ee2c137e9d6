#include "tests/support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tarq::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarq-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("could not create a temporary folder");
    m_path = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& contents) const {
    auto target = m_path / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    out << contents;
    if (!out)
        throw std::runtime_error("could not write " + target.string());
    return target;
}

} // namespace tarq::test
