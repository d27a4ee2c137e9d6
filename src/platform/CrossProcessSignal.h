#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarq::platform {

// One registration made by CrossProcessSignal::observe. Destroying it cancels it.
class SignalObservation {
public:
    virtual ~SignalObservation() = default;

    // No callback starts after this returns, and one in progress on another
    // thread has finished. Safe to call twice, and from inside the callback
    // itself (that delivery then completes, and no other follows).
    virtual void cancel() noexcept = 0;
};

// A signal by name, without payload, between the processes that share one
// folder: the windowed application and the background agent use it to tell
// each other that the data they share changed. Names are plain file names (not
// empty, no "/", not "." or ".."). All members may be called from any thread.
class CrossProcessSignal {
public:
    using Observation = std::unique_ptr<SignalObservation>;

    virtual ~CrossProcessSignal() = default;

    // Every observation of `name` that exists when this is called, in this
    // process or another one, receives one delivery. Deliveries that pile up
    // before an observer reads them may arrive as one. False when the signal
    // could not be posted (a bad name, an unusable folder); callers ignore it.
    virtual bool post(const std::string& name) = 0;

    // Calls `callback` once per delivery of `name`, on a thread of the
    // implementation, until the observation is cancelled; posts made after this
    // returns are delivered. The callback must not throw. On failure (a bad
    // name, no watch could be set up) the text says why and nothing is
    // delivered.
    virtual std::expected<Observation, std::string> observe(const std::string& name,
                                                            std::function<void()> callback) = 0;

    // The signal of the processes that use `folder` (the data folder they
    // share), whatever their environments: inotify over signal files there.
    // When the folder is missing, posting does nothing and observing fails
    // with the folder's problem.
    static std::shared_ptr<CrossProcessSignal> inFolder(const std::filesystem::path& folder);
};

// True for a name CrossProcessSignal accepts.
bool isValidSignalName(std::string_view name);

} // namespace tarq::platform
