#include "workflow/engine/InMemoryCheckpointStore.h"

namespace tarq::workflow {

void InMemoryCheckpointStore::save(const WorkflowCheckpoint& checkpoint)
{
    std::lock_guard lock(m_mutex);
    if (m_keepHistory)
        m_history.push_back(checkpoint);
    const auto held = m_latestByRun.find(checkpoint.runID);
    if (held == m_latestByRun.end()) {
        m_latestByRun.emplace(checkpoint.runID, checkpoint);
        return;
    }
    if (held->second.sequence <= checkpoint.sequence)
        held->second = checkpoint;
}

bool InMemoryCheckpointStore::saveChange(const WorkflowCheckpointChange& change)
{
    std::lock_guard lock(m_mutex);
    const auto held = m_latestByRun.find(change.runID);
    if (held == m_latestByRun.end() || !change.applyTo(held->second))
        return false;
    if (m_keepHistory)
        m_history.push_back(held->second);
    return true;
}

std::optional<WorkflowCheckpoint> InMemoryCheckpointStore::latest(const std::string& runID)
{
    std::lock_guard lock(m_mutex);
    const auto held = m_latestByRun.find(runID);
    if (held == m_latestByRun.end())
        return std::nullopt;
    return held->second;
}

void InMemoryCheckpointStore::remove(const std::string& runID)
{
    std::lock_guard lock(m_mutex);
    m_latestByRun.erase(runID);
}

std::vector<WorkflowCheckpoint> InMemoryCheckpointStore::history() const
{
    std::lock_guard lock(m_mutex);
    return m_history;
}

} // namespace tarq::workflow
