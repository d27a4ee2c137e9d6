#pragma once

// What leaves an agent run: its outcome, the record of each tool call, and the
// contract through which the workflow engine starts an agent.

#include "core/AgentTypes.h"
#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"
#include "core/Permissions.h"
#include "core/RunRecord.h"
#include "core/RunStatus.h"
#include "core/ToolResult.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq {

struct AgentOutcome {
    RunStatus status = RunStatus::succeeded;
    std::string finalText; // the agent's final text to the user
    JSONValue result;      // null when the agent handed back none
    RunUsage usage;
    std::vector<Artifact> artifacts;
    std::vector<VerificationResult> verifications;
    std::optional<std::string> errorSummary; // absent when nothing went wrong

    bool operator==(const AgentOutcome&) const = default;
};
TARQ_CODABLE(AgentOutcome, status, finalText, result, usage, artifacts, verifications,
             errorSummary);

// The summary of one tool call, identified by `id`. Whoever builds it redacts
// the arguments and the summary.
struct ToolCallRecord {
    std::string id;
    std::string toolID; // "family.action"
    JSONValue arguments;
    ToolStatus status = ToolStatus::succeeded;
    std::string summary; // one line about the result
    std::int64_t durationMs = 0;
    std::optional<ApprovalTier> tier; // absent when the builder has none
    Date startedAt;

    bool operator==(const ToolCallRecord&) const = default;
};
TARQ_CODABLE(ToolCallRecord, id, toolID, arguments, status, summary, durationMs, tier, startedAt);

// Runs one agent for a workflow's agent step; the agent runtime implements it.
// Calls for different steps may run at the same time, each an independent run.
class AgentRunning {
public:
    virtual ~AgentRunning() = default;

    // Never throws: whatever goes wrong (a provider error, a refused
    // permission, an exhausted budget) comes back as the outcome's status, with
    // its description in errorSummary. A stop request ends the run as
    // canceled. Every event the agent emits carries `stepID` as its step.
    virtual AgentOutcome run(const AgentTask& task, const AgentProfile& profile,
                             const std::string& runID, const std::optional<std::string>& workflowID,
                             const std::optional<std::string>& stepID, std::stop_token stop) = 0;
};

} // namespace tarq
