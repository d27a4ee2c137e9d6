#pragma once

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tarq::tools {

// Jobs that run later, one at a time, on one thread of their own: the place of
// the shared background queue with delayed submission. Jobs due at the same
// moment run in the order they were submitted. A job must not throw.
// Callable from any thread; destroying the queue drops the jobs not yet run
// and waits for the one running.
class BackgroundQueue {
public:
    using Job = std::move_only_function<void()>;
    using Clock = std::chrono::steady_clock;

    // Names a submitted job, for cancel.
    struct Ticket {
        Clock::time_point due;
        std::uint64_t id = 0;
        auto operator<=>(const Ticket&) const = default;
    };

    BackgroundQueue();
    ~BackgroundQueue();
    BackgroundQueue(const BackgroundQueue&) = delete;
    BackgroundQueue& operator=(const BackgroundQueue&) = delete;

    // The queue of this process, started on first use.
    static BackgroundQueue& shared();

    // Runs `job` once `delay` has passed (at once for a delay of 0 or less).
    Ticket after(Clock::duration delay, Job job);
    // The job will not run; nothing happens when it already ran or is running.
    void cancel(const Ticket& ticket);

private:
    void work(std::stop_token stop);

    std::mutex m_mutex; // guards the members below
    std::condition_variable_any m_changed;
    std::map<Ticket, Job> m_jobs;
    std::uint64_t m_nextID = 0;
    std::jthread m_thread; // last: starts once the members above exist
};

} // namespace tarq::tools
