#pragma once

#include "agent/AgentCheckpoint.h"
#include "agent/AgentDependencies.h"

#include "core/AgentTypes.h"
#include "core/LLMMessages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarq::agent {

// What one agent run is asked to do, and where it stands: the task under a
// profile, the run and (for a workflow's step) the workflow and step it
// belongs to, the conversation so far, and, for a resumed run, the checkpoint
// it continues from.
struct AgentRunRequest {
    AgentTask task;
    AgentProfile profile;
    std::string runID;
    std::optional<std::string> workflowID;
    std::optional<std::string> stepID; // copied into every event of the run
    // Goes before the new request; ignored when resuming.
    std::vector<LLMMessage> history;
    // Continues this checkpoint instead of starting afresh.
    std::optional<AgentCheckpoint> resumeFrom;
    // Decides about the call the checkpoint records as running.
    InFlightResolution inFlight = InFlightResolution::requireReview;
    std::int64_t depth = 0; // 0 for a top-level run; a delegated run is one deeper
};

} // namespace tarq::agent
