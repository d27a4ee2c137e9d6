#include "platform/SystemWake.h"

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

} // namespace tarq::platform
