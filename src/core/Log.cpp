#include "core/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace tarq {

struct LogCategory {
    explicit LogCategory(std::string_view name) : name(name) {}
    const std::string name;
    std::atomic<std::uint64_t> failures{0};
};

namespace {

constexpr int kClosed = -1;

bool isFailure(LogLevel level)
{
    return level >= LogLevel::error;
}

// Writes all of `text` to `fd`; false when the descriptor refuses it.
bool writeAll(int fd, std::string_view text) noexcept
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// "2025-03-01T10:22:33.123Z"
std::string timestampNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

// One record per line, whatever the message holds.
void appendEscapingLineBreaks(std::string& out, std::string_view message)
{
    for (const char c : message) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
}

// The process-wide state behind Log and Logger. Made on first use and never
// destroyed, so that threads and static destructors may log until the end.
class Sink {
public:
    static Sink& shared()
    {
        static Sink* const sink = new Sink();
        return *sink;
    }

    std::atomic<LogLevel> stderrThreshold{LogLevel::notice};
    std::atomic<LogLevel> fileThreshold{LogLevel::info};
    std::atomic<std::uint64_t> failures{0};

    bool wants(LogLevel level) const noexcept
    {
        return level >= stderrThreshold.load(std::memory_order_relaxed)
               || (m_hasFile.load(std::memory_order_relaxed)
                   && level >= fileThreshold.load(std::memory_order_relaxed));
    }

    LogCategory* category(std::string_view name)
    {
        std::lock_guard lock(m_registryMutex);
        auto found = m_categories.find(name);
        if (found == m_categories.end()) {
            found = m_categories.emplace(std::string(name), std::make_unique<LogCategory>(name)).first;
        }
        return found->second.get();
    }

    const LogCategory* findCategory(std::string_view name)
    {
        std::lock_guard lock(m_registryMutex);
        const auto found = m_categories.find(name);
        return found == m_categories.end() ? nullptr : found->second.get();
    }

    void emit(LogLevel level, const LogCategory& category, std::string_view message)
    {
        std::string line = fmt::format("{} {} {}:{} {}: ", timestampNow(), ::getpid(),
                                       Log::subsystem, category.name, logLevelName(level));
        appendEscapingLineBreaks(line, message);
        line += '\n';
        if (level >= stderrThreshold.load(std::memory_order_relaxed)) {
            writeAll(STDERR_FILENO, line);
        }
        if (m_hasFile.load(std::memory_order_relaxed)
            && level >= fileThreshold.load(std::memory_order_relaxed)) {
            appendToFile(line);
        }
    }

    bool openFile(const std::filesystem::path& path, std::uint64_t maxBytes)
    {
        std::lock_guard lock(m_fileMutex);
        closeFileLocked();
        std::error_code ignored; // open reports the failure that matters
        std::filesystem::create_directories(path.parent_path(), ignored);
        m_path = path;
        m_rotatedPath = path;
        m_rotatedPath += ".1";
        m_maxBytes = maxBytes;
        m_writeFailureReported = false;
        if (!reopenLocked()) {
            reportFileProblem("could not be opened");
            return false;
        }
        m_hasFile = true;
        return true;
    }

    void closeFile()
    {
        std::lock_guard lock(m_fileMutex);
        closeFileLocked();
    }

private:
    Sink()
    {
        const char* requested = std::getenv("TARQ_LOG_LEVEL");
        if (requested == nullptr) {
            return;
        }
        if (const auto level = parseLogLevel(requested)) {
            stderrThreshold = *level;
            return;
        }
        writeAll(STDERR_FILENO, fmt::format("TARQ_LOG_LEVEL \"{}\" is not a log level "
                                            "(debug, info, notice, error, fault)\n",
                                            requested));
    }

    void appendToFile(std::string_view line)
    {
        std::lock_guard lock(m_fileMutex);
        if (m_fd == kClosed) {
            return;
        }
        if (m_size > 0 && m_size + line.size() > m_maxBytes) {
            rotateLocked();
            if (m_fd == kClosed) {
                return;
            }
        }
        if (writeAll(m_fd, line)) {
            m_size += line.size();
        } else if (!m_writeFailureReported) {
            m_writeFailureReported = true;
            reportFileProblem("could not be written");
        }
    }

    void rotateLocked()
    {
        struct stat ours {};
        struct stat onDisk {};
        const bool stillOurs = ::fstat(m_fd, &ours) == 0 && ::stat(m_path.c_str(), &onDisk) == 0
                               && ours.st_dev == onDisk.st_dev && ours.st_ino == onDisk.st_ino;
        // Another process writing the same file may have rotated it already;
        // renaming again would throw away the lines it just kept.
        if (stillOurs && ::rename(m_path.c_str(), m_rotatedPath.c_str()) != 0) {
            reportFileProblem("could not be rotated");
        }
        ::close(m_fd);
        m_fd = kClosed;
        if (!reopenLocked()) {
            m_hasFile = false;
            reportFileProblem("could not be reopened");
        }
    }

    bool reopenLocked()
    {
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd == kClosed) {
            return false;
        }
        struct stat status {};
        m_size = ::fstat(m_fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
        return true;
    }

    void closeFileLocked()
    {
        m_hasFile = false;
        if (m_fd != kClosed) {
            ::close(m_fd);
            m_fd = kClosed;
        }
    }

    // Called right after the failing call, while errno still tells why.
    void reportFileProblem(std::string_view what)
    {
        const int error = errno;
        writeAll(STDERR_FILENO, fmt::format("{}: log file {} {}: {}\n", Log::subsystem,
                                            m_path.string(), what, std::strerror(error)));
    }

    std::atomic<bool> m_hasFile{false};

    std::mutex m_registryMutex; // guards m_categories
    std::map<std::string, std::unique_ptr<LogCategory>, std::less<>> m_categories;

    std::mutex m_fileMutex; // guards the members below
    int m_fd = kClosed;
    std::filesystem::path m_path;
    std::filesystem::path m_rotatedPath;
    std::uint64_t m_maxBytes = Log::defaultMaxFileBytes;
    std::uint64_t m_size = 0;
    bool m_writeFailureReported = false;
};

} // namespace

std::string_view logLevelName(LogLevel level) noexcept
{
    switch (level) {
    case LogLevel::debug:
        return "debug";
    case LogLevel::info:
        return "info";
    case LogLevel::notice:
        return "notice";
    case LogLevel::error:
        return "error";
    case LogLevel::fault:
        return "fault";
    }
    std::unreachable();
}

std::optional<LogLevel> parseLogLevel(std::string_view text) noexcept
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    for (const auto level :
         {LogLevel::debug, LogLevel::info, LogLevel::notice, LogLevel::error, LogLevel::fault}) {
        const std::string_view name = logLevelName(level);
        const bool same = name.size() == text.size()
                          && std::equal(name.begin(), name.end(), text.begin(), [](char a, char b) {
                                 return a == std::tolower(static_cast<unsigned char>(b));
                             });
        if (same) {
            return level;
        }
    }
    return std::nullopt;
}

void Log::setThreshold(LogLevel level) noexcept
{
    Sink::shared().stderrThreshold = level;
}

LogLevel Log::threshold() noexcept
{
    return Sink::shared().stderrThreshold;
}

void Log::setFileThreshold(LogLevel level) noexcept
{
    Sink::shared().fileThreshold = level;
}

LogLevel Log::fileThreshold() noexcept
{
    return Sink::shared().fileThreshold;
}

bool Log::setFile(const std::filesystem::path& path, std::uint64_t maxBytes) noexcept
{
    try {
        return Sink::shared().openFile(path, maxBytes);
    } catch (...) {
        writeAll(STDERR_FILENO, "tarqapp.automation: the log file could not be set\n");
        return false;
    }
}

void Log::closeFile() noexcept
{
    Sink::shared().closeFile();
}

std::uint64_t Log::failureCount() noexcept
{
    return Sink::shared().failures;
}

std::uint64_t Log::failureCount(std::string_view category) noexcept
{
    try {
        const LogCategory* found = Sink::shared().findCategory(category);
        return found == nullptr ? 0 : found->failures.load();
    } catch (...) {
        return 0;
    }
}

Logger::Logger(std::string_view category) : m_category(Sink::shared().category(category)) {}

const std::string& Logger::category() const noexcept
{
    return m_category->name;
}

std::uint64_t Logger::failureCount() const noexcept
{
    return m_category->failures;
}

void Logger::log(LogLevel level, std::string_view message) const noexcept
{
    write(level, "{}", fmt::make_format_args(message));
}

void Logger::write(LogLevel level, fmt::string_view format, fmt::format_args args) const noexcept
{
    Sink& sink = Sink::shared();
    if (isFailure(level)) {
        ++m_category->failures;
        ++sink.failures;
    }
    if (!sink.wants(level)) {
        return;
    }
    try {
        std::string message;
        try {
            message = fmt::vformat(format, args);
        } catch (const std::exception& error) {
            message = fmt::format("(message \"{}\" could not be formatted: {})",
                                  std::string_view(format.data(), format.size()), error.what());
        }
        sink.emit(level, *m_category, message);
    } catch (...) {
        // Out of memory, most likely: nothing left to format with.
        writeAll(STDERR_FILENO, "tarqapp.automation: a log line was lost\n");
    }
}

} // namespace tarq
