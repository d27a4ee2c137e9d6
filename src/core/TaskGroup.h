#pragma once

#include "core/Cancellation.h"

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace tarq {

struct TaskGroupOptions {
    // The first body to throw stops the group, so the others can end early.
    bool cancelOnFailure = true;
    // At most this many bodies run at once; the rest wait in spawn order.
    // 0 means no limit: every body gets a thread at once.
    std::size_t maxConcurrent = 0;
};

// Bodies running on threads of their own that share one stop source: the
// place of a task group. The owner spawns bodies and waits for them; a body
// may spawn more. With a limit the group is a bounded worker pool: at most
// maxConcurrent threads, taking bodies first in, first out.
//
// Each body gets the group's token. A body that starts after a stop (a queued
// one, or one spawned late) still runs, with the stopped token, so it can
// report its own end. A body's exception is kept: wait() rethrows the first
// one. Destroying the group requests a stop and joins every thread; a failure
// nobody waited for is logged there.
class TaskGroup {
public:
    using Body = std::move_only_function<void(std::stop_token)>;

    explicit TaskGroup(TaskGroupOptions options = {});
    // The group also stops when `parent` does (at once when it already has).
    explicit TaskGroup(std::stop_token parent, TaskGroupOptions options = {});
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Queues a body and starts a thread for it unless the limit is reached.
    // Throws std::system_error only when no thread could be started at all;
    // the body is then not kept.
    void spawn(Body body);

    // Joins every body, including those spawned meanwhile, then rethrows the
    // first failure (once; the next wait starts afresh). Called by the owner,
    // one thread at a time, never from a body of this group. The group may
    // take new bodies afterwards; a stop stays requested.
    void wait();

    void requestStop() noexcept { m_stop.request_stop(); }
    std::stop_token stopToken() const noexcept { return m_stop.get_token(); }
    bool isStopRequested() const noexcept { return m_stop.stop_requested(); }

private:
    void runBodies() noexcept;
    void recordFailure(std::exception_ptr error) noexcept;
    void joinAll() noexcept;

    const TaskGroupOptions m_options;
    std::stop_source m_stop;
    std::optional<StopLink> m_parentLink;
    std::mutex m_mutex;                // guards the members below
    std::deque<Body> m_pending;        // bodies not started, oldest first
    std::vector<std::thread> m_threads; // started and not yet joined
    std::size_t m_workers = 0;         // threads still taking bodies
    std::exception_ptr m_firstFailure;
};

} // namespace tarq
