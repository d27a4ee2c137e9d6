#pragma once

// The state of one run at one moment, from which a later process resumes it,
// and the change between two such moments.

#include "workflow/engine/StepResult.h"
#include "workflow/document/WorkflowDocument.h"

#include "core/AgentTypes.h"
#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"
#include "core/Permissions.h"
#include "core/RunRecord.h"
#include "core/ToolResult.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarq::workflow {

// Stored with exactly these 17 keys, every one required on reading. Frame keys
// are the run's frame ids: "" for the root document, one per sub-workflow.
struct WorkflowCheckpoint {
    std::string runID;
    std::string workflowID;
    std::int64_t sequence = 0; // higher for every newer checkpoint of the run
    Date savedAt;
    WorkflowDocument document; // a resumed run executes this copy
    JSONValue::Object parameters;
    bool dryRun = false;
    ExecutionMode mode = ExecutionMode::guided;
    std::map<std::string, JSONValue::Object> variables; // by frame key
    std::map<std::string, StepResult> results;          // by result key
    JSONValue::Object containerState; // by the container's result key
    std::vector<InFlightStep> inFlight; // ascending by key
    RunUsage usage;
    std::vector<Artifact> artifacts;
    std::vector<VerificationResult> verifications;
    std::map<std::string, JSONValue::Object> outputs; // by frame key
    Date startedAt;

    friend bool operator==(const WorkflowCheckpoint&, const WorkflowCheckpoint&) = default;
};
TARQ_CODABLE(WorkflowCheckpoint, runID, workflowID, sequence, savedAt, document, parameters, dryRun,
             mode, variables, results, containerState, inFlight, usage, artifacts, verifications,
             outputs, startedAt);

// What changed in a run since its checkpoint `baseSequence`: applied to that
// checkpoint it gives checkpoint `sequence` exactly. It holds only what moved
// (the results recorded, the markers set and cleared, the frames whose
// variables or outputs changed, the artifacts and verifications added), so its
// size does not grow with the work a run has already done. The fields that
// never change during a run (document, mode, dry-run flag, start) are not in it.
struct WorkflowCheckpointChange {
    std::string runID;
    std::int64_t baseSequence = 0;
    std::int64_t sequence = 0;
    Date savedAt;
    std::optional<JSONValue::Object> parameters; // present when they changed
    std::map<std::string, JSONValue::Object> variables; // whole frames, replacing
    std::vector<StepResult> results;                     // replacing by key
    JSONValue::Object containerState;                    // entries set
    std::vector<std::string> containerStateRemoved;
    std::vector<InFlightStep> inFlightSet; // replacing by key
    std::vector<std::string> inFlightCleared;
    RunUsage usage;
    std::vector<Artifact> artifactsAdded;
    std::vector<VerificationResult> verificationsAdded;
    std::map<std::string, JSONValue::Object> outputs; // whole frames, replacing

    // Changes `checkpoint` into checkpoint `sequence`. False, leaving it as it
    // was, when it is not checkpoint `baseSequence` of the same run.
    bool applyTo(WorkflowCheckpoint& checkpoint) const;

    friend bool operator==(const WorkflowCheckpointChange&,
                           const WorkflowCheckpointChange&) = default;
};
TARQ_CODABLE(WorkflowCheckpointChange, runID, baseSequence, sequence, savedAt, parameters,
             variables, results, containerState, containerStateRemoved, inFlightSet,
             inFlightCleared, usage, artifactsAdded, verificationsAdded, outputs);

} // namespace tarq::workflow
