#pragma once

#include "core/Date.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tarq::scheduler {

// The scheduler's only source of time and of sleeping. Shared by the engine's
// threads: implementations are callable from any thread.
class SchedulerClock {
public:
    virtual ~SchedulerClock() = default;
    virtual Date now() = 0;
    // Blocks until the clock has reached `deadline` (true) or `stop` is
    // requested first (false). A deadline already reached returns true at
    // once, even with a stopped token.
    virtual bool sleepUntil(Date deadline, std::stop_token stop) = 0;
};

// The wall clock. Sleeps in slices of at most 30 seconds and reads the wall
// clock again after each, so a change of the system time or a suspend is
// noticed within one slice.
class SystemSchedulerClock final : public SchedulerClock {
public:
    Date now() override { return Date::now(); }
    bool sleepUntil(Date deadline, std::stop_token stop) override;
};

// A clock whose time moves only through set and advance; sleepers whose
// deadline is reached wake then. Setting an earlier time wakes nobody.
class ManualSchedulerClock final : public SchedulerClock {
public:
    explicit ManualSchedulerClock(Date now) : m_current(now) {}

    Date now() override;
    bool sleepUntil(Date deadline, std::stop_token stop) override;
    void set(Date date);
    void advance(double seconds);
    std::size_t sleeperCount();

private:
    std::mutex m_mutex; // guards the fields below
    std::condition_variable_any m_changed;
    Date m_current;
    std::uint64_t m_nextSleeper = 0;
    std::map<std::uint64_t, Date> m_sleepers; // waiting, by their deadline
};

// The engine's doorbell. One signal wakes every waiter of that moment; with
// nobody waiting it is remembered once (any number of signals then make one
// pending signal, which the next wait consumes at once). Callable from any
// thread; waits never throw.
class WakeSignal {
public:
    void signal();
    // Returns at the next signal (at once when one is pending) or when `stop`
    // is requested.
    void wait(std::stop_token stop);
    // Returns at `deadline` as `clock` measures it, at the next signal, or
    // when `stop` is requested, whichever comes first.
    void waitUntil(Date deadline, SchedulerClock& clock, std::stop_token stop);
    // Tasks waiting now, for tests.
    std::size_t waiterCount();

private:
    void waitFor(std::optional<Date> deadline, SchedulerClock* clock, std::stop_token stop);

    std::mutex m_mutex; // guards the fields below
    bool m_pending = false;
    std::uint64_t m_nextWaiter = 0;
    std::map<std::uint64_t, std::shared_ptr<std::stop_source>> m_waiters;
};

} // namespace tarq::scheduler
