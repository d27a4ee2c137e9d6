#pragma once

#include "core/Date.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarq::platform {
class FileEvents;
}

namespace tarq::scheduler {

class FileWatcherError : public std::exception {
public:
    enum class Case { pathNotFound, streamCreationFailed, alreadyStarted };
    static FileWatcherError pathNotFound(std::string path);
    static FileWatcherError streamCreationFailed(std::string path);
    static FileWatcherError alreadyStarted();

    Case kind() const { return m_case; }
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    FileWatcherError(Case kind, std::string text) : m_case(kind), m_text(std::move(text)) {}
    Case m_case;
    std::string m_text;
};

// Watches one file (through its folder) or the entries of one folder, and
// delivers the accepted changes in batches: once changes have paused for
// `debounceSeconds`, and never later than `maxLatencySeconds` after the first
// change of a batch. A folder watch follows folders as they appear when
// recursive, counts a lost burst (queue overflow) as a change of the watched
// path, and picks a removed folder up again when it reappears.
// The handler runs on the watcher's own thread, one batch at a time, and must
// not call start or stop of its watcher. Callable from any thread.
class FileWatcher {
public:
    struct Event {
        std::vector<std::string> paths; // each once, ascending
        Date date;                      // when the batch was delivered
        bool operator==(const Event&) const = default;
    };
    using Handler = std::function<void(const Event&)>;

    // Expands a leading "~" and resolves links; throws pathNotFound (quoting
    // the path as given) when that fails. A negative debounce counts as 0; the
    // latency defaults to max(10 × debounce, 2 s). An empty glob is no glob.
    FileWatcher(const std::string& path, bool recursive, std::optional<std::string> glob,
                double debounceSeconds, std::optional<double> maxLatencySeconds, Handler handler);
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Throws alreadyStarted, or streamCreationFailed when inotify refuses.
    void start();
    // Discards undelivered changes; harmless when not running.
    void stop();
    bool isRunning();
    // Whether one absolute path counts as a change of this watcher.
    bool accepts(const std::string& path) const;
    // One batch of raw reports, as the inotify thread hands them over.
    void received(const std::vector<std::string>& paths);

    const std::string& path() const { return m_path; }
    bool recursive() const { return m_recursive; }
    const std::optional<std::string>& glob() const { return m_glob; }
    double debounceSeconds() const { return m_debounceSeconds; }
    double maxLatencySeconds() const { return m_maxLatencySeconds; }

private:
    void deliverLoop(std::stop_token stop);

    std::string m_path;
    bool m_recursive;
    std::optional<std::string> m_glob;
    double m_debounceSeconds;
    double m_maxLatencySeconds;
    Handler m_handler;
    bool m_isDirectory = false;
    std::string m_streamRoot;

    std::mutex m_mutex; // guards the fields below
    std::condition_variable_any m_changed;
    std::unique_ptr<platform::FileEvents> m_stream;
    std::jthread m_deliverer;
    std::set<std::string> m_pending;
    std::optional<Date> m_firstPendingAt;
    std::optional<Date> m_deliverAt;
    std::uint64_t m_generation = 0; // a stop/start makes older reports stale
};

} // namespace tarq::scheduler
