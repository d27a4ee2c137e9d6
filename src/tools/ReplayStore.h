#pragma once

#include "core/ToolResult.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace tarq::tools {

// The executor's idempotent replay: successful results kept per run under a
// replay key, and the keys whose first call is still running, with the
// duplicates waiting for it. Exactly one call per key runs at a time; a
// duplicate that arrives meanwhile waits and then replays the stored result,
// or, when the first call stored none, takes its place: one waiter at a time,
// in arrival order. Results stay until forgetRun. Any thread.
class ReplayStore {
public:
    struct Turn {
        enum class Kind {
            first,    // run the tool; settle(key) exactly once afterwards
            replay,   // `stored` holds the result to return
            canceled, // stopped while waiting in line
        };
        Kind kind = Kind::first;
        std::optional<ToolResult> stored;
    };

    ReplayStore() = default;
    ReplayStore(const ReplayStore&) = delete;
    ReplayStore& operator=(const ReplayStore&) = delete;

    // Blocks while the key's first call runs; a stop of `stop` ends the wait.
    Turn claim(const std::string& runID, const std::string& key, std::stop_token stop);
    // Keeps a successful result of the key's first call (replacing an older one).
    void store(const std::string& runID, const std::string& key, const ToolResult& result);
    // Ends the key's first call: its waiters replay the stored result, or the
    // next in line becomes first when nothing was stored.
    void settle(const std::string& runID, const std::string& key);
    // Drops the run's stored results; nothing happens for a run without any.
    void forgetRun(const std::string& runID);
    // Duplicates waiting for the key's first call.
    std::size_t waiting(const std::string& key) const;

private:
    struct Waiter {
        bool released = false; // resumed by a settlement
        bool isFirst = false;  // handed the key to run the tool itself
    };

    mutable std::mutex m_mutex; // guards the members below
    std::condition_variable_any m_changed;
    std::map<std::string, std::map<std::string, ToolResult>, std::less<>> m_results;
    std::map<std::string, std::deque<std::shared_ptr<Waiter>>, std::less<>> m_pending;
};

} // namespace tarq::tools
