#include "features/runs/RetryPlan.h"

#include "services/StoreCheckpoints.h"
#include "services/StoreWorkflowCheckpoints.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "agent/AgentCheckpoint.h"
#include "persistence/TARQStore.h"
#include "workflow/engine/WorkflowCheckpoint.h"

#include "core/PathResolver.h"

#include <fmt/format.h>

namespace tarq::features::runs {

namespace {

constexpr std::int64_t kFirstEvents = 40;

// Ended normally or abnormally; a run needing recovery is the recovery sheet's.
bool hasEnded(RunStatus status) {
    return isTerminal(status) && status != RunStatus::recoveryRequired;
}

ExecutionMode retryMode(ExecutionMode mode) {
    return mode == ExecutionMode::scheduled ? ExecutionMode::guided : mode;
}

std::optional<RetryPlan> workflowPlan(const RunRecord& run, persistence::TARQStore& store,
                                      services::WorkflowService& workflows) {
    if (!run.workflowID)
        return std::nullopt;
    std::optional<workflow::WorkflowDocument> document;
    try {
        document = workflows.document(*run.workflowID, run.workflowVersion);
    } catch (...) {
        return std::nullopt;
    }
    // The services' reader: the stored checkpoint with the changes written since.
    const auto checkpoint = services::StoreWorkflowCheckpoints(store).latest(run.id);
    services::WorkflowRunRequest request(*run.workflowID);
    request.version = run.workflowVersion;
    request.mode = retryMode(run.mode);
    // Retry is pressed by the person on the run's page, who answers what the run asks.
    request.canAsk = true;
    const std::int64_t version = run.workflowVersion.value_or(0);
    if (checkpoint) {
        request.dryRun = checkpoint->dryRun;
        request.parameters = checkpoint->parameters;
        return RetryPlan{RetryPlan::Workflow{
            std::move(request),
            fmt::format("Runs version {} of the workflow again with the same parameters. Steps "
                        "that already changed something will run again.",
                        version)}};
    }
    request.dryRun = run.title.ends_with(" (dry run)");
    if (!document->spec.parameters.empty())
        return std::nullopt;
    return RetryPlan{RetryPlan::Workflow{
        std::move(request),
        fmt::format("Runs version {} of the workflow again. It takes no parameters. Steps that "
                    "already changed something will run again.",
                    version)}};
}

std::optional<RetryPlan> agentPlan(const RunRecord& run, persistence::TARQStore& store,
                                   const std::string& defaultWorkspace) {
    const auto checkpoint = services::StoreCheckpoints(store).load(run.id);
    std::vector<RunEvent> events;
    try {
        events = store.events(run.id, 0, kFirstEvents);
    } catch (...) {
    }
    std::string objective;
    if (checkpoint) {
        objective = checkpoint->task.objective;
    } else {
        for (const auto& event : events) {
            if (event.kind == RunEvent::Kind::userMessage) {
                objective = event.text;
                break;
            }
        }
    }
    if (objective.empty())
        return std::nullopt;
    const std::string folder = checkpoint ? checkpoint->task.workingDirectory : defaultWorkspace;
    auto request = services::AgentRunRequest::make(std::move(objective), folder);
    request.model = run.model;
    request.mode = retryMode(run.mode);
    request.title = run.title;
    request.workspaceAccess = services::WorkspaceAccess::read;
    const PathResolver resolver(PathResolver::Options::fromEnvironment());
    return RetryPlan{RetryPlan::Agent{
        std::move(request),
        fmt::format("Sends the same objective to the agent as a new run, with read access to {}. "
                    "Anything else will be asked for again.",
                    resolver.display(folder))}};
}

} // namespace

const std::string& RetryPlan::note() const {
    return std::visit([](const auto& plan) -> const std::string& { return plan.note; }, value);
}

std::optional<RetryPlan> RetryPlan::recover(const RunRecord& run, persistence::TARQStore& store,
                                            services::WorkflowService& workflows,
                                            const std::string& defaultWorkspace) {
    if (!hasEnded(run.status))
        return std::nullopt;
    if (run.kind == "workflow")
        return workflowPlan(run, store, workflows);
    if (run.kind == "agent")
        return agentPlan(run, store, defaultWorkspace);
    return std::nullopt;
}

std::optional<RetryPlan> RetryPlan::recover(const RunRecord& run, services::TARQServices& services,
                                            const std::string& defaultWorkspace) {
    return recover(run, services.store(), services.workflows(), defaultWorkspace);
}

} // namespace tarq::features::runs
