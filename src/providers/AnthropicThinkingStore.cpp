#include "providers/AnthropicThinkingStore.h"

#include <algorithm>

namespace tarq::providers {

void ThinkingStore::remember(const ByToolUse& entries) {
    const std::lock_guard lock(m_mutex);
    for (const auto& [id, blocks] : entries) {
        if (blocks.empty())
            continue;
        const auto [slot, added] = m_byID.insert_or_assign(id, blocks);
        if (added)
            m_order.push_back(id);
    }
    while (m_order.size() > capacity) {
        m_byID.erase(m_order.front());
        m_order.pop_front();
    }
}

void ThinkingStore::forget(std::span<const std::string> toolUseIDs) {
    const std::lock_guard lock(m_mutex);
    std::size_t removed = 0;
    for (const auto& id : toolUseIDs)
        removed += m_byID.erase(id);
    if (removed > 0)
        std::erase_if(m_order, [&](const std::string& id) { return !m_byID.contains(id); });
}

std::vector<ThinkingStore::Stored> ThinkingStore::stored(const std::string& toolUseID) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_byID.find(toolUseID);
    return found == m_byID.end() ? std::vector<Stored>{} : found->second;
}

std::size_t ThinkingStore::size() const {
    const std::lock_guard lock(m_mutex);
    return m_byID.size();
}

} // namespace tarq::providers
