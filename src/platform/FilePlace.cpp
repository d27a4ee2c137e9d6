#include "platform/FilePlace.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace tarq::platform {

std::optional<FilePlace> FilePlace::open(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    return FilePlace(path, descriptor);
}

FilePlace::FilePlace(std::filesystem::path path, int descriptor) noexcept
    : m_path(std::move(path)), m_descriptor(descriptor) {}

FilePlace::~FilePlace() {
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

FilePlace::FilePlace(FilePlace&& other) noexcept
    : m_path(std::move(other.m_path)), m_descriptor(std::exchange(other.m_descriptor, -1)) {}

FilePlace& FilePlace::operator=(FilePlace&& other) noexcept {
    if (this != &other) {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_path = std::move(other.m_path);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

bool FilePlace::isInPlace() const {
    struct stat opened {};
    struct stat named {};
    if (::fstat(m_descriptor, &opened) != 0 || ::stat(m_path.c_str(), &named) != 0)
        return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::optional<std::filesystem::path> FilePlace::currentPath() const {
    // The kernel keeps the path of an open object up to date through renames;
    // one without a name left has none.
    struct stat opened {};
    if (::fstat(m_descriptor, &opened) != 0 || opened.st_nlink == 0)
        return std::nullopt;
    const std::string link = fmt::format("/proc/self/fd/{}", m_descriptor);
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
        return std::nullopt;
    const std::string_view target(buffer.data(), static_cast<std::size_t>(length));
    if (!target.starts_with('/'))
        return std::nullopt;
    return std::filesystem::path(target);
}

} // namespace tarq::platform
