#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tarq::platform {

class BusConnection;

// Tells when the computer wakes from sleep. `observe` calls `onWake` on a
// thread of the source's own for every wake until the returned token is
// dropped; dropping it waits for a call in progress, and none follows.
class SystemWake {
public:
    virtual ~SystemWake() = default;
    virtual std::shared_ptr<void> observe(std::function<void()> onWake) = 0;
};

// logind's PrepareForSleep(false) on `bus` when there is one, and in any case
// a jump of CLOCK_BOOTTIME − CLOCK_MONOTONIC (time spent suspended) of more
// than a second, checked every `pollSeconds`.
std::unique_ptr<SystemWake> makeSystemWake(std::shared_ptr<BusConnection> bus,
                                           double pollSeconds = 5);

// A wake posted by hand, for tests.
class InMemorySystemWake final : public SystemWake {
public:
    std::shared_ptr<void> observe(std::function<void()> onWake) override;
    void post();
    std::size_t observerCount();

private:
    struct Observer;
    std::mutex m_mutex; // guards m_observers
    std::vector<std::weak_ptr<Observer>> m_observers;
};

} // namespace tarq::platform
