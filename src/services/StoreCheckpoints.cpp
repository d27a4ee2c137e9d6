#include "services/StoreCheckpoints.h"

#include "services/Collections.h"

#include "core/Log.h"

namespace tarq::services {

void StoreCheckpoints::save(const agent::AgentCheckpoint& checkpoint) {
    try {
        m_store.put(checkpoint, Collections::agentCheckpoints, checkpoint.runID);
    } catch (const std::exception& error) {
        Logger("services").error("checkpoint of run {} was not stored: {}", checkpoint.runID,
                                 error.what());
    }
}

std::optional<agent::AgentCheckpoint> StoreCheckpoints::load(const std::string& runID) {
    try {
        return m_store.get<agent::AgentCheckpoint>(Collections::agentCheckpoints, runID);
    } catch (const std::exception& error) {
        Logger("services").error("checkpoint of run {} could not be read: {}", runID, error.what());
        return std::nullopt;
    }
}

void StoreCheckpoints::clear(const std::string& runID) {
    try {
        m_store.remove(Collections::agentCheckpoints, runID);
    } catch (const std::exception& error) {
        Logger("services").error("checkpoint of run {} was not removed: {}", runID, error.what());
    }
}

} // namespace tarq::services
