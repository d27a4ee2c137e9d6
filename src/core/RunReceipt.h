#pragma once

#include "core/AgentOutcome.h"
#include "core/AgentTypes.h"
#include "core/Coding.h"
#include "core/Date.h"
#include "core/ModelTypes.h"
#include "core/RunRecord.h"
#include "core/RunStatus.h"
#include "core/ToolResult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarq {

// The record every run ends with: what it was asked, what it did, what the
// runtime itself verified, what it was allowed and what it cost. One per run.
struct RunReceipt {
    std::string runID;
    std::string title;
    RunStatus status = RunStatus::succeeded;
    std::string objective;
    std::optional<ModelRef> model; // absent when the run used none
    Date startedAt;
    Date endedAt;
    RunUsage usage;
    std::vector<ToolCallRecord> toolCalls; // in the order made
    std::vector<std::string> approvals;    // a line per approval given or refused
    std::vector<std::string> permissionsUsed;
    std::vector<Artifact> artifacts;
    std::vector<VerificationResult> verifications; // made by the runtime itself
    std::string agentSummary; // the agent's own closing statement; "" when none
    std::vector<std::string> limitations;
    std::vector<std::string> errors;
    std::int64_t modelVersion = 1; // of the record layout

    // The receipt for a reader who must tell evidence from claims: the
    // runtime's verification first, the agent's own words last and marked as
    // a claim. Texts go in unescaped. Never fails.
    std::string markdown() const;

    bool operator==(const RunReceipt&) const = default;
};
TARQ_CODABLE(RunReceipt, runID, title, status, objective, model, startedAt, endedAt, usage,
             toolCalls, approvals, permissionsUsed, artifacts, verifications, agentSummary,
             limitations, errors, modelVersion);

} // namespace tarq
