#include "tools/ReplayStore.h"

#include <utility>

namespace tarq::tools {

ReplayStore::Turn ReplayStore::claim(const std::string& runID, const std::string& key,
                                     std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (const auto pending = m_pending.find(key); pending != m_pending.end()) {
            auto waiter = std::make_shared<Waiter>();
            pending->second.push_back(waiter);
            m_changed.wait(lock, stop, [&] { return waiter->released; });
            if (!waiter->released) {
                if (const auto still = m_pending.find(key); still != m_pending.end())
                    std::erase(still->second, waiter);
                return {Turn::Kind::canceled, std::nullopt};
            }
            if (waiter->isFirst)
                return {Turn::Kind::first, std::nullopt};
            continue;
        }
        if (const auto run = m_results.find(runID); run != m_results.end()) {
            if (const auto stored = run->second.find(key); stored != run->second.end())
                return {Turn::Kind::replay, stored->second};
        }
        m_pending.emplace(key, std::deque<std::shared_ptr<Waiter>>());
        return {Turn::Kind::first, std::nullopt};
    }
}

void ReplayStore::store(const std::string& runID, const std::string& key,
                        const ToolResult& result) {
    std::lock_guard lock(m_mutex);
    m_results[runID].insert_or_assign(key, result);
}

void ReplayStore::settle(const std::string& runID, const std::string& key) {
    std::lock_guard lock(m_mutex);
    const auto pending = m_pending.find(key);
    if (pending == m_pending.end())
        return;
    auto& waiters = pending->second;
    const auto run = m_results.find(runID);
    const bool stored = run != m_results.end() && run->second.contains(key);
    if (!stored && !waiters.empty()) {
        // The next duplicate in line runs the tool itself; the others wait on.
        waiters.front()->released = waiters.front()->isFirst = true;
        waiters.pop_front();
    } else {
        for (const auto& waiter : waiters)
            waiter->released = true;
        m_pending.erase(pending);
    }
    m_changed.notify_all();
}

void ReplayStore::forgetRun(const std::string& runID) {
    std::lock_guard lock(m_mutex);
    m_results.erase(runID);
}

std::size_t ReplayStore::waiting(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    const auto pending = m_pending.find(key);
    return pending == m_pending.end() ? 0 : pending->second.size();
}

} // namespace tarq::tools
