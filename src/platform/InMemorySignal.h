#pragma once

#include "platform/CrossProcessSignal.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace tarq::platform {

// CrossProcessSignal inside one process, for tests: a post calls every current
// observer of the name on the posting thread, outside the double's lock, and is
// counted.
class InMemorySignal final : public CrossProcessSignal {
public:
    bool post(const std::string& name) override;
    std::expected<Observation, std::string> observe(const std::string& name,
                                                    std::function<void()> callback) override;

    // How many times `name` was posted.
    std::size_t postCount(const std::string& name) const;
    // Waits until `name` was posted at least `count` times; false at the deadline.
    bool waitForPostCount(const std::string& name, std::size_t count,
                          std::chrono::steady_clock::time_point deadline) const;

private:
    struct Observer;
    class Registration;

    mutable std::mutex m_mutex; // guards the members below
    mutable std::condition_variable m_posted;
    std::map<std::string, std::size_t> m_postCounts;
    std::multimap<std::string, std::shared_ptr<Observer>> m_observers;
};

} // namespace tarq::platform
