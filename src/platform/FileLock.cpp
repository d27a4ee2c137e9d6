#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace tarq::platform {

FileLock::FileLock(const std::filesystem::path& path) : m_path(path) {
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
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)),
      m_held(std::exchange(other.m_held, std::nullopt)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        m_held = std::exchange(other.m_held, std::nullopt);
    }
    return *this;
}

bool FileLock::lock(Mode mode, std::chrono::milliseconds wait) {
    if (m_held == mode)
        return true;
    // Linux drops a held lock when a conversion fails; dropping it first makes
    // that the rule rather than a surprise.
    unlock();
    const int operation = (mode == Mode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // flock cannot wait with a deadline: retry, backing off to 20 ms between tries.
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        if (::flock(m_fd, operation) == 0) {
            m_held = mode;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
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
        ::flock(m_fd, LOCK_UN);
    m_held.reset();
}

} // namespace tarq::platform
