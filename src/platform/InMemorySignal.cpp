#include "platform/InMemorySignal.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace tarq::platform {

struct InMemorySignal::Observer {
    // Recursive, so that the callback may cancel its own observation.
    std::recursive_mutex mutex; // held while the callback runs; guards active
    bool active = true;
    std::function<void()> callback;

    void deliver() {
        std::lock_guard lock(mutex);
        if (active)
            callback();
    }
};

class InMemorySignal::Registration final : public SignalObservation {
public:
    Registration(InMemorySignal& signal, std::string name, std::shared_ptr<Observer> observer)
        : m_signal(signal), m_name(std::move(name)), m_observer(std::move(observer)) {}
    ~Registration() override { cancel(); }

    void cancel() noexcept override {
        {
            std::lock_guard lock(m_observer->mutex);
            if (!m_observer->active)
                return;
            m_observer->active = false;
        }
        std::lock_guard lock(m_signal.m_mutex);
        auto [first, last] = m_signal.m_observers.equal_range(m_name);
        auto found = std::find_if(first, last,
                                  [&](const auto& entry) { return entry.second == m_observer; });
        if (found != last)
            m_signal.m_observers.erase(found);
    }

private:
    InMemorySignal& m_signal; // outlives its registrations
    std::string m_name;
    std::shared_ptr<Observer> m_observer;
};

bool InMemorySignal::post(const std::string& name) {
    if (!isValidSignalName(name))
        return false;
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard lock(m_mutex);
        ++m_postCounts[name];
        auto [first, last] = m_observers.equal_range(name);
        for (auto it = first; it != last; ++it)
            observers.push_back(it->second);
    }
    m_posted.notify_all();
    for (const auto& observer : observers)
        observer->deliver();
    return true;
}

std::expected<CrossProcessSignal::Observation, std::string>
InMemorySignal::observe(const std::string& name, std::function<void()> callback) {
    if (!isValidSignalName(name))
        return std::unexpected(fmt::format("invalid signal name \"{}\"", name));
    auto observer = std::make_shared<Observer>();
    observer->callback = std::move(callback);
    std::lock_guard lock(m_mutex);
    m_observers.emplace(name, observer);
    return std::make_unique<Registration>(*this, name, std::move(observer));
}

std::size_t InMemorySignal::postCount(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    auto found = m_postCounts.find(name);
    return found == m_postCounts.end() ? 0 : found->second;
}

bool InMemorySignal::waitForPostCount(const std::string& name, std::size_t count,
                                      std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(m_mutex);
    return m_posted.wait_until(lock, deadline, [&] {
        auto found = m_postCounts.find(name);
        return found != m_postCounts.end() && found->second >= count;
    });
}

} // namespace tarq::platform
