#pragma once

#include "agent/AgentServices.h"

#include "core/AgentOutcome.h"
#include "core/AgentTypes.h"
#include "core/Coding.h"
#include "core/Date.h"
#include "core/LLMMessages.h"
#include "core/RunRecord.h"
#include "core/ToolContracts.h"
#include "core/ToolManifest.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarq::agent {

// The snapshot of an agent run from which it can be resumed, stored per run id
// (the latest replaces the earlier). Written after every turn that ran tool
// calls, and before every call that changes something; then `inFlightCall` is
// that call and `messages` end with the results the turn already produced.
struct AgentCheckpoint {
    std::string runID;
    AgentTask task;
    AgentProfile profile;
    std::vector<LLMMessage> messages; // without the system prompt
    RunUsage usage;
    std::optional<AgentPlan> plan;
    std::vector<ToolCallRecord> toolCalls;
    std::int64_t turn = 0;
    std::optional<ToolCall> inFlightCall;
    Date savedAt;
    std::int64_t modelVersion = 1; // of this layout

    // Whether the plan had passed review; a plan sent back stays unapproved
    // after a resume. Absent in older checkpoints: then a plan counts as
    // approved.
    std::optional<bool> planApproved;
    // Signatures of consequential calls that already succeeded, so a resumed
    // run does not repeat them. Absent counts as none.
    std::optional<std::vector<std::string>> succeededConsequential;

    bool operator==(const AgentCheckpoint&) const = default;
};
TARQ_CODABLE(AgentCheckpoint, runID, task, profile, messages, usage, plan, toolCalls, turn,
             inFlightCall, savedAt, modelVersion, planApproved, succeededConsequential);

// Checkpoints in memory only, for runs without a persistent store and tests.
class InMemoryCheckpointStore final : public AgentCheckpointStoring {
public:
    void save(const AgentCheckpoint& checkpoint) override;
    std::optional<AgentCheckpoint> load(const std::string& runID) override;
    // An unknown run is ignored.
    void clear(const std::string& runID) override;

private:
    std::mutex m_mutex; // guards m_items
    std::map<std::string, AgentCheckpoint> m_items;
};

} // namespace tarq::agent
