#pragma once

#include "agent/AgentCheckpoint.h"
#include "agent/AgentServices.h"

#include "persistence/TARQStore.h"

#include <optional>
#include <string>

namespace tarq::services {

// The agent runtime's checkpoints in the store: the latest checkpoint of each
// run is its document in "agent-checkpoints", under the run id. Every text is
// redacted before it is written, so a run that stops mid-way leaves no secret
// on disk (a resumed run continues from the redacted transcript). Keeps no
// state; callable from any thread; never throws: a failure is logged and
// costs only the resume point.
class StoreCheckpoints final : public agent::AgentCheckpointStoring {
public:
    explicit StoreCheckpoints(persistence::TARQStore& store) : m_store(store) {}

    void save(const agent::AgentCheckpoint& checkpoint) override;
    // Nothing when absent, unreadable or in an older layout.
    std::optional<agent::AgentCheckpoint> load(const std::string& runID) override;
    void clear(const std::string& runID) override;

private:
    persistence::TARQStore& m_store;
};

} // namespace tarq::services
