#pragma once

#include "tools/files/FileDescriptor.h"

#include "core/PathResolver.h"

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::tools {

// Waits for changes at one path with inotify: a file, or anything at any
// depth inside a folder (new folders are watched as they appear; protected
// places are not watched). Reports collected changes once a burst has
// settled (no report for kSettle) or at the deadline, whichever comes first.
// One watch per object, on the calling thread.
class ChangeWatcher {
public:
    // One change: the item's path and its change words joined by ",":
    // a folder watch says "created", "removed", "renamed", "modified",
    // "attributes"; a file watch "deleted", "renamed", "modified",
    // "attributes"; "changed" when no word applies.
    struct Event {
        std::string path;
        std::string change;
        bool operator==(const Event&) const = default;
    };
    static constexpr std::chrono::milliseconds kSettle{200};

    explicit ChangeWatcher(const PathResolver& paths) : m_paths(paths) {}

    // Blocks until the changes settle or `wait` has passed; the events in
    // arrival order (reports of one path within one read are merged), empty
    // when nothing changed. Throws ToolError::io "Cannot watch <path>: …" when
    // the watch cannot be set up, ToolError::canceled when `stop` fires.
    std::vector<Event> watch(const std::string& path, bool isDirectory,
                             std::chrono::duration<double> wait, std::stop_token stop);
    // The same for the item held open at `held`, so the path is not looked up
    // again; `path` names it in the events. `held` is closed once the watch is
    // set up, since an open descriptor holds back the report of a deletion.
    std::vector<Event> watch(const std::string& path, FileDescriptor held, bool isDirectory,
                             std::chrono::duration<double> wait, std::stop_token stop);

private:
    // The watch, with `held` (may be null) standing for the path while it is set up.
    std::vector<Event> run(const std::string& path, FileDescriptor* held, bool isDirectory,
                           std::chrono::duration<double> wait, std::stop_token stop);

    const PathResolver& m_paths;
};

} // namespace tarq::tools
