// Sub-workflow steps: another document run inside this run as a nested list
// with a frame of its own, sharing the run's results, usage, slots, halt and
// budgets.

#include "workflow/engine/WorkflowRun.h"

#include "workflow/engine/WorkflowEngine.h"

#include "core/Log.h"

#include <fmt/format.h>

namespace tarq::workflow {

WorkflowRun::Exec WorkflowRun::runSubworkflow(const SubworkflowStep& subworkflow,
                                              const Scope& scope, const std::string& key,
                                              std::stop_token stop)
{
    const auto& reference = subworkflow.workflow;
    const auto depthLimit = m_deps.configuration.maxSubworkflowDepth;
    if (scope.depth >= depthLimit)
        return Exec::failure(
            StepStatus::failed,
            fmt::format("subworkflows are nested deeper than {} levels (recursion?)", depthLimit),
            "invalid_input");
    if (!m_deps.loader)
        return Exec::failure(StepStatus::failed,
                             "no subworkflow loader is configured for this engine", "unsupported");

    std::shared_ptr<const WorkflowDocument> loaded;
    try {
        loaded = std::make_shared<const WorkflowDocument>(m_deps.loader->loadWorkflow(reference));
    } catch (const std::exception& error) {
        return Exec::failure(StepStatus::failed,
                             fmt::format("could not load workflow '{}': {}", reference, message(error)),
                             "not_found");
    }
    if (m_deps.validator) {
        std::vector<WorkflowDiagnostic> problems;
        try {
            problems = m_deps.validator->structuralErrors(*loaded);
        } catch (const std::exception& error) {
            Logger("workflow").error("run {}: the structural check of '{}' failed: {}", m_runID,
                                     reference, error.what());
        }
        if (!problems.empty())
            return Exec::failure(StepStatus::failed,
                                 fmt::format("workflow '{}' is invalid: {}", reference,
                                             problems.front().message),
                                 "invalid_input");
    }
    // Expression errors of the inputs go to dispatch.
    const auto inputs = resolved(JSONValue(subworkflow.inputs), scope);

    // An earlier attempt of this step instance made the frame: it stays as it
    // is, with the document its steps already ran from.
    const auto frameID = key + ">";
    std::shared_ptr<const WorkflowDocument> document;
    {
        std::lock_guard lock(m_mutex);
        if (const auto frame = m_frames.find(frameID); frame != m_frames.end())
            document = frame->second.document;
    }
    if (!document) {
        const auto params = WorkflowEngine::resolveParameters(*loaded, *inputs.asObject());
        if (!params)
            return Exec::failure(StepStatus::failed,
                                 fmt::format("workflow '{}': {}", reference, params.error().message),
                                 "invalid_input");
        if (const auto problem = makeFrame(frameID, loaded, *params))
            return Exec::failure(StepStatus::failed,
                                 fmt::format("workflow '{}': {}", reference, *problem), "expression");
        document = std::move(loaded);
    }

    const auto prefix = frameID + "/";
    const Scope child{prefix, {prefix}, frameID, {}, scope.depth + 1};
    const auto failure = runSteps(document->spec.steps, child, stop);
    if (!failure) {
        std::lock_guard lock(m_mutex);
        if (isHaltedLocked())
            return Exec::canceled();
        const auto outputs = m_frameOutputs.find(frameID);
        return Exec::success(outputs == m_frameOutputs.end() ? JSONValue::object()
                                                             : JSONValue(outputs->second));
    }
    if (!isHalted() && !document->spec.onError.empty())
        runErrorHandlers(document->spec.onError, child, *failure, stop);
    return containerFailure(*failure, fmt::format("workflow '{}': ", reference));
}

} // namespace tarq::workflow
