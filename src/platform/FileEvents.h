#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarq::platform {

// Changes below one folder through inotify, reported as absolute paths of the
// entries that changed (created, written, removed, moved, attributes). The
// folder itself is reported only when changes may have been missed: a queue
// overflow, its removal or move, and its return. With `recursive`, folders that appear are watched too
// (their existing entries are reported once, since they may predate the
// watch). A removed root is watched for again.
// `onChange` runs on the watcher's own thread, never after the destructor,
// and must not destroy the watcher.
class FileEvents {
public:
    using Handler = std::function<void(const std::vector<std::string>& paths)>;

    // The error text names why inotify refused (errno's text).
    static std::expected<std::unique_ptr<FileEvents>, std::string>
    watch(const std::string& folder, bool recursive, Handler onChange);

    ~FileEvents();
    FileEvents(const FileEvents&) = delete;
    FileEvents& operator=(const FileEvents&) = delete;

    struct State;

private:
    explicit FileEvents(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace tarq::platform
