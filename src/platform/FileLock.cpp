#include "platform/FileLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace tarq::platform {

FileLock::FileLock(const std::filesystem::path& path, std::int64_t byte)
    : m_path(path), m_byte(byte) {
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        throw std::filesystem::filesystem_error("cannot open the lock file", path,
                                                std::error_code(errno, std::generic_category()));
}

FileLock::~FileLock() {
    if (m_fd >= 0)
        ::close(m_fd); // lets go of the lock with the last descriptor of its description
}

FileLock::FileLock(FileLock&& other) noexcept
    : m_path(std::move(other.m_path)), m_byte(other.m_byte), m_fd(std::exchange(other.m_fd, -1)),
      m_held(std::exchange(other.m_held, std::nullopt)), m_error(other.m_error) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_path = std::move(other.m_path);
        m_byte = other.m_byte;
        m_fd = std::exchange(other.m_fd, -1);
        m_held = std::exchange(other.m_held, std::nullopt);
        m_error = other.m_error;
    }
    return *this;
}

bool FileLock::request(short type) noexcept {
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = static_cast<off_t>(m_byte);
    region.l_len = 1;
    return ::fcntl(m_fd, F_OFD_SETLK, &region) == 0;
}

bool FileLock::lock(Mode mode, std::chrono::milliseconds wait) {
    if (m_held == mode)
        return true;
    // The rule is the same whether or not the system could change the mode in place.
    unlock();
    const short type = mode == Mode::shared ? F_RDLCK : F_WRLCK;
    m_error.clear();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // A waiting request cannot have a deadline: retry, backing off to 20 ms between tries.
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        if (request(type)) {
            m_held = mode;
            return true;
        }
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
            m_error = std::error_code(errno, std::generic_category());
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

void FileLock::unlock() noexcept {
    if (m_held && m_fd >= 0)
        request(F_UNLCK);
    m_held.reset();
}

} // namespace tarq::platform
