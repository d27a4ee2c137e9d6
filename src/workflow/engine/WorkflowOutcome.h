#pragma once

#include "workflow/engine/StepResult.h"
#include "workflow/engine/WorkflowCheckpoint.h"
#include "workflow/document/WorkflowDiagnostic.h"

#include "core/AgentTypes.h"
#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"
#include "core/RunRecord.h"
#include "core/RunStatus.h"
#include "core/ToolResult.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {

// The final result of a run, once it has ended.
struct WorkflowOutcome {
    std::string runID;
    std::string workflowID;
    RunStatus status = RunStatus::queued;
    bool dryRun = false;
    std::vector<StepResult> steps; // one per result key, in the order keys were first recorded
    JSONValue::Object outputs;     // of the root document
    std::vector<Artifact> artifacts;
    std::vector<VerificationResult> verifications;
    RunUsage usage;
    std::vector<std::string> simulations; // actions a dry run did not perform
    std::vector<std::string> errors;      // run-level error lines
    std::vector<WorkflowDiagnostic> diagnostics;
    Date startedAt;
    Date endedAt;
    std::optional<WorkflowCheckpoint> checkpoint; // the last one the run wrote

    // The last result of that step (its latest execution in a loop); absent
    // when it never ran.
    std::optional<StepResult> step(std::string_view stepID) const;
    // Every result of that step, in list order.
    std::vector<StepResult> results(std::string_view stepID) const;

    friend bool operator==(const WorkflowOutcome&, const WorkflowOutcome&) = default;
};
TARQ_CODABLE(WorkflowOutcome, runID, workflowID, status, dryRun, steps, outputs, artifacts,
             verifications, usage, simulations, errors, diagnostics, startedAt, endedAt,
             checkpoint);

} // namespace tarq::workflow
