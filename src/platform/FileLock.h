#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace tarq::platform {

// An advisory lock on one byte of a lock file that the user's processes share
// (an open-file-description lock): many holders of the shared mode, or one of
// the exclusive mode. Locks on different bytes of one file are independent, so
// one file can carry several. The lock belongs to this object's own open
// description of the file, so two objects in one process exclude each other as
// two processes would. It goes with the object, and with the process when that
// ends. Not thread-safe; nothing but the constructor throws.
class FileLock {
public:
    enum class Mode { shared, exclusive };

    // Opens the lock file, creating it for the owner only (mode 0600), holding
    // no lock yet; `byte` is the offset of the byte it locks. Throws
    // std::filesystem::filesystem_error when it cannot be opened.
    explicit FileLock(const std::filesystem::path& path, std::int64_t byte = 0);
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;

    // Takes the lock in `mode`, waiting up to `wait` for holders of a
    // conflicting mode to let go (zero: one try). Changing the mode of a held
    // lock lets go of it first, so another process may come in between. False
    // when not taken in time, and then no lock is held; false at once when
    // the file system refused the lock itself (error()).
    bool lock(Mode mode, std::chrono::milliseconds wait);
    bool tryLock(Mode mode) { return lock(mode, std::chrono::milliseconds(0)); }
    void unlock() noexcept;

    // Why the last lock() failed other than by a holder of a conflicting mode:
    // a file system that holds no locks (ENOLCK, EINVAL, EOPNOTSUPP) and the
    // like. Empty after a lock taken or one held by another.
    std::error_code error() const noexcept { return m_error; }

    // The mode held, if any.
    std::optional<Mode> held() const noexcept { return m_held; }
    const std::filesystem::path& path() const noexcept { return m_path; }

private:
    bool request(short type) noexcept;

    std::filesystem::path m_path;
    std::int64_t m_byte = 0;
    int m_fd = -1;
    std::optional<Mode> m_held;
    std::error_code m_error;
};

} // namespace tarq::platform
