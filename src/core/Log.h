#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarq {

// Ordered from least to most severe; a threshold lets a level and all above it through.
enum class LogLevel { debug, info, notice, error, fault };

// "debug", "info", "notice", "error", "fault".
std::string_view logLevelName(LogLevel level) noexcept;
// The level a name stands for, ignoring case and surrounding blanks; nullopt
// for anything else.
std::optional<LogLevel> parseLogLevel(std::string_view text) noexcept;

// Process-wide settings of the log, the place of the system log. Every line
// goes to standard error when its level reaches `threshold()` and to the log
// file, once one is set, when it reaches `fileThreshold()`. Each error and
// fault line is counted, whether it is written anywhere or not, so tests and
// diagnostics can see failures that were logged instead of thrown.
// Callable from any thread; nothing here throws.
class Log {
public:
    static constexpr std::string_view subsystem = "tarqapp.automation";
    static constexpr std::uint64_t defaultMaxFileBytes = 5 * 1024 * 1024;

    Log() = delete;

    // Starts at notice, or at the level TARQ_LOG_LEVEL names (read on first use).
    static void setThreshold(LogLevel level) noexcept;
    static LogLevel threshold() noexcept;
    // Starts at info.
    static void setFileThreshold(LogLevel level) noexcept;
    static LogLevel fileThreshold() noexcept;

    // Appends lines to `path` from now on, creating it (owner-only) and its
    // folder. When a line would take the file past `maxBytes`, the file is
    // renamed to `path` + ".1", replacing the older one, and a new file is
    // started; a file another process has just rotated is reopened, not
    // rotated again. Returns false, with a line on standard error, when the
    // file cannot be opened; a file set earlier is closed in either case.
    static bool setFile(const std::filesystem::path& path,
                        std::uint64_t maxBytes = defaultMaxFileBytes) noexcept;
    static void closeFile() noexcept;

    // Error and fault lines logged so far by this process, in every category
    // or in one (0 for a category never used).
    static std::uint64_t failureCount() noexcept;
    static std::uint64_t failureCount(std::string_view category) noexcept;
};

struct LogCategory;

// A handle to write lines under one category of the subsystem:
//     Logger log{"audit"};
//     log.error("grant {} was not stored: {}", id, why);
// Cheap to make and to copy; categories of the same name share their counter.
// Callable from any thread. Writing never throws: a message that cannot be
// formatted is logged as such.
class Logger {
public:
    explicit Logger(std::string_view category);

    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const noexcept
    {
        write(LogLevel::debug, format, fmt::make_format_args(args...));
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const noexcept
    {
        write(LogLevel::info, format, fmt::make_format_args(args...));
    }
    template <class... Args>
    void notice(fmt::format_string<Args...> format, Args&&... args) const noexcept
    {
        write(LogLevel::notice, format, fmt::make_format_args(args...));
    }
    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const noexcept
    {
        write(LogLevel::error, format, fmt::make_format_args(args...));
    }
    template <class... Args>
    void fault(fmt::format_string<Args...> format, Args&&... args) const noexcept
    {
        write(LogLevel::fault, format, fmt::make_format_args(args...));
    }

    // A finished message, taken as it stands (braces included).
    void log(LogLevel level, std::string_view message) const noexcept;

    const std::string& category() const noexcept;
    // Error and fault lines logged under this category, by any Logger.
    std::uint64_t failureCount() const noexcept;

private:
    void write(LogLevel level, fmt::string_view format, fmt::format_args args) const noexcept;

    LogCategory* m_category; // kept by the process-wide registry for the life of the process
};

} // namespace tarq
