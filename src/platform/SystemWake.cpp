#include "platform/SystemWake.h"

#include "platform/SystemBus.h"

#include "core/Sleep.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace tarq::platform {

struct InMemorySystemWake::Observer {
    std::mutex mutex; // held while onWake runs, so dropping the token waits for it
    std::function<void()> onWake;
};

std::shared_ptr<void> InMemorySystemWake::observe(std::function<void()> onWake) {
    auto observer = std::make_shared<Observer>();
    observer->onWake = std::move(onWake);
    std::lock_guard lock(m_mutex);
    m_observers.push_back(observer);
    return observer;
}

void InMemorySystemWake::post() {
    std::vector<std::shared_ptr<Observer>> live;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& weak : m_observers) {
            if (auto observer = weak.lock())
                live.push_back(std::move(observer));
        }
    }
    for (const auto& observer : live) {
        std::lock_guard lock(observer->mutex);
        observer->onWake();
    }
}

std::size_t InMemorySystemWake::observerCount() {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [](const auto& weak) { return weak.expired(); });
    return m_observers.size();
}

namespace {

double suspendedSeconds() {
    timespec boot{}, monotonic{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    return double(boot.tv_sec - monotonic.tv_sec) + double(boot.tv_nsec - monotonic.tv_nsec) / 1e9;
}

class LinuxSystemWake final : public SystemWake {
public:
    LinuxSystemWake(std::shared_ptr<BusConnection> bus, double pollSeconds)
        : m_bus(std::move(bus)), m_pollSeconds(pollSeconds) {}

    std::shared_ptr<void> observe(std::function<void()> onWake) override {
        struct Observation {
            std::shared_ptr<void> signal;
            std::jthread poller;
        };
        auto observation = std::make_shared<Observation>();
        if (m_bus)
            observation->signal = m_bus->onSignal(
                "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                [onWake](std::optional<bool> starting) {
                    if (starting == false)
                        onWake();
                });
        observation->poller = std::jthread([onWake, seconds = m_pollSeconds](std::stop_token stop) {
            double last = suspendedSeconds();
            while (sleepFor(std::chrono::duration<double>(seconds), stop)) {
                const double now = suspendedSeconds();
                if (now - last > 1)
                    onWake();
                last = now;
            }
        });
        return observation;
    }

private:
    std::shared_ptr<BusConnection> m_bus;
    double m_pollSeconds;
};

} // namespace

std::unique_ptr<SystemWake> makeSystemWake(std::shared_ptr<BusConnection> bus, double pollSeconds) {
    return std::make_unique<LinuxSystemWake>(std::move(bus), pollSeconds);
}

} // namespace tarq::platform
