#include "services/LiveHub.h"

#include <optional>

namespace tarq::services {

Subscription<LiveUpdate> LiveHub::subscribe(const std::string& runID) {
    // Under the lock, so that a finish of the run cannot slip in between and
    // leave the new subscriber on a list nobody ends.
    std::lock_guard lock(m_mutex);
    return m_runs[runID].subscribe(kKeep);
}

void LiveHub::publish(const std::string& runID, const LiveUpdate& update) {
    std::optional<SubscriberList<LiveUpdate>> list;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_runs.find(runID); found != m_runs.end())
            list = found->second;
    }
    if (list)
        list->sendAll(update);
}

void LiveHub::finish(const std::string& runID) {
    std::optional<SubscriberList<LiveUpdate>> list;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_runs.find(runID); found != m_runs.end()) {
            list = std::move(found->second);
            m_runs.erase(found);
        }
    }
    if (list)
        list->finishAll();
}

} // namespace tarq::services
