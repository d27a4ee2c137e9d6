#pragma once

#include "core/Date.h"

#include <mutex>
#include <stop_token>
#include <vector>

namespace tarq::workflow {

// The time source and sleeper of every run: time stamps, retry delays, delay
// steps and the duration budget's check go through it (a step's time limit and
// the duration watchdog wait on real time). Called from any thread.
class WorkflowClock {
public:
    // The longest wait of the engine: a year of 365 days. Longer waits are
    // shortened to it.
    static constexpr double kLongestWaitSeconds = 31'536'000;

    virtual ~WorkflowClock() = default;

    virtual Date now() = 0;
    // Waits `seconds` on this clock. Throws CancellationError when `stop` fires.
    virtual void sleep(double seconds, std::stop_token stop) = 0;
};

// The system's clock.
class SystemWorkflowClock final : public WorkflowClock {
public:
    Date now() override;
    // A value not above 0 (NaN included) returns at once, even when stopped;
    // otherwise waits at most kLongestWaitSeconds.
    void sleep(double seconds, std::stop_token stop) override;
};

// A clock that moves only when told, for tests: a sleep never waits, it
// records the seconds and moves the clock on by them.
class VirtualWorkflowClock final : public WorkflowClock {
public:
    explicit VirtualWorkflowClock(Date start = Date::fromReferenceSeconds(700'000'000));

    Date now() override;
    // Throws CancellationError when `stop` is already stopped; otherwise
    // records `seconds` as given and moves on by them when they are 0 or more.
    void sleep(double seconds, std::stop_token stop) override;

    // Negative values move the clock back.
    void advance(double seconds);
    // The seconds of every sleep, in call order.
    std::vector<double> sleeps() const;

private:
    mutable std::mutex m_mutex; // guards the members below
    Date m_current;
    std::vector<double> m_recorded;
};

} // namespace tarq::workflow
