#pragma once

#include "core/Cancellation.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tarq {

// Blocks until `deadline` or until the token fires, whichever comes first.
// Returns true when the deadline was reached, false when the token is stopped
// on return (an already stopped token returns false at once). A deadline in
// the past returns true without waiting. Any clock works; a clock other than
// the monotonic one is followed approximately (waits are made on the
// monotonic clock and rechecked against `Clock`).
template <class Clock, class Duration>
bool sleepUntil(const std::chrono::time_point<Clock, Duration>& deadline, std::stop_token stop)
{
    if (stop.stop_requested()) {
        return false;
    }
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

// sleepUntil for now plus `duration` on the monotonic clock. A duration too
// long to add to now (hours::max()) sleeps until stopped.
template <class Rep, class Period>
bool sleepFor(const std::chrono::duration<Rep, Period>& duration, std::stop_token stop)
{
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    const std::chrono::duration<double> requested = duration;
    const std::chrono::duration<double> room = Clock::time_point::max() - now;
    if (requested >= room) {
        return sleepUntil(Clock::time_point::max(), std::move(stop));
    }
    return sleepUntil(now + std::chrono::ceil<Clock::duration>(duration), std::move(stop));
}

} // namespace tarq
