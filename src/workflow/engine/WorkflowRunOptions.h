#pragma once

// What callers fix for a run and for an engine, what an approval step asks,
// and the live snapshot that observers of a run follow. Plain values, never
// stored.

#include "workflow/engine/StepResult.h"

#include "core/JSONValue.h"
#include "core/ModelTypes.h"
#include "core/Permissions.h"
#include "core/RunStatus.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarq::workflow {

struct WorkflowRunOptions {
    std::string runID; // key of the engine's active runs and of the run's checkpoints
    JSONValue::Object parameters; // checked and completed against the document's declarations
    ExecutionMode mode = ExecutionMode::guided; // handed to tool calls and agent runs
    bool dryRun = false;                        // actions are described, not performed
    std::string workingDirectory;               // absolute; of tool calls
    std::string artifactsDirectory;             // absolute; where the run's artifacts go
    std::set<std::string> breakpoints;          // step ids
    bool startPaused = false;                   // pause before the first step
    // Decisions for steps that were in flight when an earlier process stopped.
    std::map<std::string, InFlightResolution> inFlightResolutions;
};

// Limits shared by every run of one engine. The defaults are the application's.
struct WorkflowEngineConfiguration {
    std::int64_t maxConcurrentSteps = 4; // run-wide slots for tool calls and agent runs; at least 1
    std::int64_t maxSubworkflowDepth = 8;
    double maxToolSeconds = 600;          // cap handed to every tool call
    std::optional<ModelRef> defaultModel; // for agent steps whose agent names none
    std::int64_t maxForeachItems = 10'000;

    WorkflowEngineConfiguration() = default;
    // maxConcurrentSteps is raised to at least 1; the rest is kept unchecked.
    WorkflowEngineConfiguration(std::int64_t maxConcurrentSteps, std::int64_t maxSubworkflowDepth,
                                double maxToolSeconds, std::optional<ModelRef> defaultModel,
                                std::int64_t maxForeachItems)
        : maxConcurrentSteps(std::max<std::int64_t>(maxConcurrentSteps, 1)),
          maxSubworkflowDepth(maxSubworkflowDepth), maxToolSeconds(maxToolSeconds),
          defaultModel(std::move(defaultModel)), maxForeachItems(maxForeachItems)
    {
    }
};

// The question an approval step puts to the engine's approval function.
struct WorkflowApprovalPrompt {
    std::string id;
    std::string runID;
    std::string workflowID;
    std::string stepID;
    std::string message;

    friend bool operator==(const WorkflowApprovalPrompt&, const WorkflowApprovalPrompt&) = default;
};

// Where a step runs inside a foreach: the item's index (from 0) and how many
// items the list has.
struct WorkflowListItem {
    std::int64_t index = 0;
    std::int64_t count = 0;

    friend bool operator==(const WorkflowListItem&, const WorkflowListItem&) = default;
};

// A snapshot of a live run. Two snapshots with different sequences are never
// equal, so an observer can drop one equal to the one it holds.
struct WorkflowRunState {
    std::string runID;
    RunStatus status = RunStatus::queued;
    bool pauseRequested = false;
    std::vector<std::string> pausedAt; // step ids waiting at the debugger gate, in arrival order
    // For each of pausedAt, the foreach items it waits in, outermost first.
    std::vector<std::vector<WorkflowListItem>> pausedItems;
    std::vector<std::string> running;  // result keys in flight, ascending
    std::map<std::string, StepStatus> steps; // every recorded key, and in-flight keys as running
    std::set<std::string> breakpoints;
    std::int64_t sequence = 0; // one higher with every publication

    friend bool operator==(const WorkflowRunState&, const WorkflowRunState&) = default;
};

} // namespace tarq::workflow
