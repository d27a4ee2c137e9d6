// The one path by which a run reaches a tool: tool steps and notify steps
// pass through the dry-run rules, the tool-call budget and a run-wide slot.

#include "workflow/engine/WorkflowRun.h"

#include "workflow/engine/WorkflowEngine.h"
#include "workflow/expression/WorkflowExpression.h"

#include "core/UUID.h"

#include <fmt/format.h>

namespace tarq::workflow {

WorkflowRun::Exec WorkflowRun::callTool(const std::string& toolID, JSONValue arguments,
                                        const std::string& stepID, const std::string& key,
                                        std::stop_token stop)
{
    bool invokedDry = false;
    std::optional<std::string> exhausted;
    {
        std::lock_guard lock(m_mutex);
        if (m_options.dryRun) {
            const auto* manifest = manifestLocked(toolID);
            if (!manifest || !manifest->supportsDryRun) {
                const auto note = fmt::format("simulated: not executed ({})",
                                              !manifest ? "the tool is unknown"
                                                        : "the tool has no dry-run mode");
                addSimulationLocked(stepID, note);
                return Exec{StepStatus::simulated, {}, {}, {}, note};
            }
            invokedDry = true;
        }
        // Checked and counted under one lock, so two calls never both take
        // the last unit of the budget.
        const auto root = m_frames.find("");
        const auto budget = root == m_frames.end()
                                ? std::nullopt
                                : root->second.document->spec.budget.maxToolCalls;
        if (budget && m_usage.toolCalls >= *budget)
            exhausted = fmt::format("budget.maxToolCalls ({}) is exhausted; '{}' was not called",
                                    *budget, toolID);
        else
            m_usage.addToolCall();
    }
    if (exhausted) {
        setHalt(Halt{Halt::Reason::budget, *exhausted});
        return Exec::failure(StepStatus::budgetExceeded, std::move(*exhausted), "budget_tool_calls");
    }

    auto slot = acquireSlot(stop);
    if (!slot)
        return Exec::canceled();
    // A secret('name') placeholder reaches the tool as its name: tools take
    // secrets by name and resolve them through the executor's scoped
    // resolver, so the call, its events and the run's checkpoints carry
    // names, never values.
    const ToolCall call{randomUUIDString(), toolID,
                        WorkflowExpression::withSecretNames(std::move(arguments)), m_options.dryRun,
                        fmt::format("{}/{}", m_runID, key)};
    InvocationContext invocation;
    invocation.runID = m_runID;
    invocation.workflowID = m_workflowID;
    invocation.mode = m_options.mode;
    invocation.workingDirectory = m_options.workingDirectory;
    invocation.artifactsDirectory = m_options.artifactsDirectory;
    invocation.maxToolSeconds = m_deps.configuration.maxToolSeconds;
    // The tool layer's events join the run's stream, so the timeline reads
    // in order and they are written with the step's own. A tool layer that
    // writes to the sink itself still finds the step's events so far (its
    // start, a retry) written before its own.
    invocation.events = m_events.buffering();
    if (!m_deps.toolEventsThroughContext)
        m_events.flush();
    auto result = m_deps.tools->invoke(call, invocation, stop);
    slot.release();

    const auto status = WorkflowEngine::stepStatusFor(result.status);
    std::lock_guard lock(m_mutex);
    for (auto& artifact : result.artifacts)
        addArtifactLocked(std::move(artifact));
    if (invokedDry) {
        const auto note =
            result.status == ToolStatus::simulated
                ? fmt::format("simulated: {} was invoked with dryRun: true — {}", toolID,
                              result.summary.empty() ? "nothing was changed" : result.summary)
                : fmt::format("{}{} was invoked with dryRun: true and answered {}", kRealAnswerNote,
                              toolID, enumName(result.status));
        addSimulationLocked(stepID, note);
        if (isSuccess(status))
            return Exec{StepStatus::simulated, std::move(result.output), {}, {}, note};
    }
    if (isSuccess(status))
        return Exec{status, std::move(result.output), {}, {}, {}};
    if (result.failure)
        return Exec{status, std::move(result.output), result.failure->message, result.failure->code, {}};
    auto error = result.summary.empty()
                     ? fmt::format("{} ended with status {}", toolID, enumName(result.status))
                     : result.summary;
    return Exec{status, std::move(result.output), std::move(error),
                std::string(enumName(result.status)), {}};
}

} // namespace tarq::workflow
