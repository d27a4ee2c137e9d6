#include "scheduler/FileWatcher.h"

#include "platform/FileEvents.h"

#include <fnmatch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

namespace tarq::scheduler {
namespace fs = std::filesystem;

FileWatcherError FileWatcherError::pathNotFound(std::string path) {
    return {Case::pathNotFound, fmt::format("Cannot watch {}: it does not exist.", path)};
}
FileWatcherError FileWatcherError::streamCreationFailed(std::string path) {
    return {Case::streamCreationFailed, fmt::format("inotify refused to watch {}.", path)};
}
FileWatcherError FileWatcherError::alreadyStarted() {
    return {Case::alreadyStarted, "The watcher is already running."};
}

namespace {

std::string expandTilde(const std::string& path) {
    if (!path.starts_with("~"))
        return path;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + path.substr(1);
}

} // namespace

FileWatcher::FileWatcher(const std::string& path, bool recursive,
                         std::optional<std::string> glob, double debounceSeconds,
                         std::optional<double> maxLatencySeconds, Handler handler)
    : m_recursive(recursive), m_handler(std::move(handler)) {
    std::error_code error;
    const auto resolved = fs::canonical(expandTilde(path), error);
    if (error)
        throw FileWatcherError::pathNotFound(path);
    m_path = resolved.string();
    m_isDirectory = fs::is_directory(resolved, error);
    m_streamRoot = m_isDirectory ? m_path : resolved.parent_path().string();
    if (glob && !glob->empty())
        m_glob = std::move(glob);
    m_debounceSeconds = debounceSeconds >= 0 ? debounceSeconds : 0; // NaN fails the test too
    m_maxLatencySeconds = maxLatencySeconds.value_or(std::max(10 * m_debounceSeconds, 2.0));
}

FileWatcher::~FileWatcher() {
    stop();
}

void FileWatcher::start() {
    std::lock_guard lock(m_mutex);
    if (m_stream)
        throw FileWatcherError::alreadyStarted();
    const auto generation = ++m_generation;
    // A watched file's folder is watched flat: only the file itself counts.
    auto stream = platform::FileEvents::watch(
        m_streamRoot, m_isDirectory && m_recursive,
        [this, generation](const std::vector<std::string>& paths) {
            {
                std::lock_guard lock(m_mutex);
                if (generation != m_generation)
                    return;
            }
            received(paths);
        });
    if (!stream)
        throw FileWatcherError::streamCreationFailed(m_path);
    m_stream = std::move(*stream);
    m_deliverer = std::jthread([this](std::stop_token stop) { deliverLoop(stop); });
}

void FileWatcher::stop() {
    std::unique_ptr<platform::FileEvents> stream;
    std::jthread deliverer;
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        stream = std::move(m_stream);
        deliverer = std::move(m_deliverer);
        m_pending.clear();
        m_firstPendingAt.reset();
        m_deliverAt.reset();
    }
    stream.reset(); // joins the inotify thread, which may be waiting for the lock above
    if (deliverer.joinable()) {
        deliverer.request_stop();
        deliverer.join();
    }
}

bool FileWatcher::isRunning() {
    std::lock_guard lock(m_mutex);
    return m_stream != nullptr;
}

bool FileWatcher::accepts(const std::string& path) const {
    if (!m_isDirectory)
        return path == m_path;
    if (path == m_path || !path.starts_with(m_path + "/"))
        return false;
    const std::string relative = path.substr(m_path.size() + 1);
    if (!m_recursive && relative.find('/') != std::string::npos)
        return false;
    if (!m_glob)
        return true;
    const std::string subject = m_glob->find('/') != std::string::npos
                                    ? relative
                                    : relative.substr(relative.rfind('/') + 1);
    return fnmatch(m_glob->c_str(), subject.c_str(), 0) == 0;
}

void FileWatcher::received(const std::vector<std::string>& paths) {
    {
        std::lock_guard lock(m_mutex);
        bool counted = false;
        for (auto path : paths) {
            if (path.size() >= 2 && path.ends_with('/'))
                path.pop_back();
            // The folder under watch is reported only when changes may have
            // been lost (overflow) or it went away or came back: a change of
            // the watched path.
            if (path == m_streamRoot) {
                m_pending.insert(m_path);
                counted = true;
            } else if (accepts(path)) {
                m_pending.insert(path);
                counted = true;
            }
        }
        if (!counted)
            return;
        const Date now = Date::now();
        if (!m_firstPendingAt)
            m_firstPendingAt = now;
        const double elapsed = now.secondsSince(*m_firstPendingAt);
        const double delay = std::max(0.0, std::min(m_debounceSeconds, m_maxLatencySeconds - elapsed));
        m_deliverAt = now.addingSeconds(delay);
    }
    m_changed.notify_all();
}

void FileWatcher::deliverLoop(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        if (!m_deliverAt) {
            m_changed.wait(lock, stop, [&] { return m_deliverAt.has_value(); });
            continue;
        }
        const auto due = m_deliverAt->timePoint();
        if (std::chrono::system_clock::now() < due) {
            m_changed.wait_until(lock, stop, due, [&] {
                return !m_deliverAt || m_deliverAt->timePoint() != due;
            });
            continue;
        }
        Event event{{m_pending.begin(), m_pending.end()}, Date::now()};
        m_pending.clear();
        m_firstPendingAt.reset();
        m_deliverAt.reset();
        lock.unlock();
        if (!event.paths.empty())
            m_handler(event);
        lock.lock();
    }
}

} // namespace tarq::scheduler
