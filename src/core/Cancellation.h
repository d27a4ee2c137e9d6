#pragma once

#include <chrono>
#include <stdexcept>
#include <stop_token>

namespace tarq {

// Thrown by a blocking call of the concurrency kit (and by any module's code
// that follows it) when its std::stop_token fired before the call could
// finish. It means "the caller asked to stop", never "something broke", so
// boundaries that map errors for a user turn it into their own canceled case.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("canceled") {}
};

// A point on the monotonic clock that a wait gives up at.
using Deadline = std::chrono::steady_clock::time_point;

// For loop heads and before each blocking step of long work.
inline void throwIfStopped(const std::stop_token& stop)
{
    if (stop.stop_requested()) {
        throw CancellationError();
    }
}

// Passes a stop request on to another stop source, so that work with a token
// of its own also stops when an outer token does. The link holds while the
// StopLink lives; an outer token already stopped forwards at once:
//     StopLink link(runStop, StopForwarder{callStop});
struct StopForwarder {
    std::stop_source target;
    void operator()() noexcept { target.request_stop(); }
};
using StopLink = std::stop_callback<StopForwarder>;

} // namespace tarq
