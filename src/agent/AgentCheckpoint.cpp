#include "agent/AgentCheckpoint.h"

namespace tarq::agent {

void InMemoryCheckpointStore::save(const AgentCheckpoint& checkpoint) {
    std::lock_guard lock(m_mutex);
    m_items.insert_or_assign(checkpoint.runID, checkpoint);
}

std::optional<AgentCheckpoint> InMemoryCheckpointStore::load(const std::string& runID) {
    std::lock_guard lock(m_mutex);
    const auto found = m_items.find(runID);
    if (found == m_items.end())
        return std::nullopt;
    return found->second;
}

void InMemoryCheckpointStore::clear(const std::string& runID) {
    std::lock_guard lock(m_mutex);
    m_items.erase(runID);
}

} // namespace tarq::agent
