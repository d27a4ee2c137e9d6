#pragma once

#include "agent/AgentDependencies.h"
#include "agent/AgentObserver.h"
#include "agent/AgentRunRequest.h"
#include "agent/RunControl.h"

#include "core/AgentOutcome.h"
#include "core/AgentTypes.h"

#include <optional>
#include <stop_token>
#include <string>

namespace tarq::agent {

// Runs agent tasks: each run is a loop of model turns with tool calls, budget
// checks, checkpoints and compaction, ended by verification on disk and a
// receipt (AgentLoop does the work). Holds no per-run state: one runtime
// serves any number of concurrent runs, from any thread. Never throws: every
// ending, failures included, is a result.
class AgentRuntime final : public AgentRunning {
public:
    AgentRuntime(AgentDependencies deps, AgentRunOptions options = {});

    const AgentDependencies& deps() const noexcept { return m_deps; }
    const AgentRunOptions& options() const noexcept { return m_options; }

    // A workflow's agent step: execute with no history, a control nobody else
    // holds, no observer, no checkpoint, at depth 0; only the outcome.
    AgentOutcome run(const AgentTask& task, const AgentProfile& profile, const std::string& runID,
                     const std::optional<std::string>& workflowID,
                     const std::optional<std::string>& stepID, std::stop_token stop) override;

    // Runs the request's task on the calling thread, under a stop source of
    // its own that `control`, the wall-clock watchdog
    // (task.budget.maxWallSeconds, at least 0.01 s; none when the budget is
    // not a finite number) and `stop` all cancel. `control` and `observer`
    // outlive the call.
    AgentRunResult execute(AgentRunRequest request, RunControl& control,
                           const AgentObserver& observer, std::stop_token stop) const;

private:
    AgentDependencies m_deps;
    AgentRunOptions m_options;
};

} // namespace tarq::agent
