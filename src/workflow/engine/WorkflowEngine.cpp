#include "workflow/engine/WorkflowEngine.h"

#include "workflow/expression/WorkflowExpression.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ranges>
#include <set>
#include <utility>

namespace tarq::workflow {

WorkflowEngine::WorkflowEngine(EngineDependencies dependencies)
    : m_dependencies(std::move(dependencies))
{
}

std::shared_ptr<WorkflowRun> WorkflowEngine::create(const WorkflowDocument& document,
                                                    const WorkflowRunOptions& options,
                                                    std::optional<WorkflowCheckpoint> restored)
{
    // Leaves the table only once finished, so a newer run registered under
    // the same id stays.
    auto hook = [weakRegistry = std::weak_ptr<Registry>(m_registry)](const std::string& runID) {
        const auto registry = weakRegistry.lock();
        if (!registry)
            return;
        std::shared_ptr<WorkflowRun> leaving;
        std::lock_guard lock(registry->mutex);
        const auto entry = registry->active.find(runID);
        if (entry != registry->active.end() && entry->second->isFinished()) {
            leaving = std::move(entry->second);
            registry->active.erase(entry);
        }
    };
    auto run = std::make_shared<WorkflowRun>(document, options, m_dependencies, std::move(restored),
                                             std::move(hook));
    {
        std::lock_guard lock(m_registry->mutex);
        m_registry->active.insert_or_assign(options.runID, run);
    }
    run->start();
    return run;
}

std::shared_ptr<WorkflowRun> WorkflowEngine::start(const WorkflowDocument& document,
                                                   const WorkflowRunOptions& options)
{
    return create(document, options, std::nullopt);
}

WorkflowOutcome WorkflowEngine::run(const WorkflowDocument& document,
                                    const WorkflowRunOptions& options)
{
    const auto started = start(document, options);
    auto outcome = started->outcome();
    started->join(); // nothing of the run outlives the call
    return outcome;
}

std::shared_ptr<WorkflowRun> WorkflowEngine::resume(const WorkflowCheckpoint& checkpoint,
                                                    WorkflowRunOptions options)
{
    options.runID = checkpoint.runID;
    options.parameters = checkpoint.parameters;
    options.dryRun = checkpoint.dryRun;
    return create(checkpoint.document, options, checkpoint);
}

std::shared_ptr<WorkflowRun> WorkflowEngine::run(std::string_view runID) const
{
    std::lock_guard lock(m_registry->mutex);
    const auto entry = m_registry->active.find(std::string(runID));
    return entry == m_registry->active.end() ? nullptr : entry->second;
}

std::vector<std::string> WorkflowEngine::activeRunIDs() const
{
    std::lock_guard lock(m_registry->mutex);
    const auto ids = m_registry->active | std::views::keys;
    return {ids.begin(), ids.end()};
}

void WorkflowEngine::cancelAll()
{
    std::vector<std::shared_ptr<WorkflowRun>> runs;
    {
        std::lock_guard lock(m_registry->mutex);
        for (const auto& run : m_registry->active | std::views::values)
            runs.push_back(run);
    }
    for (const auto& run : runs)
        run->cancel();
}

RunStatus WorkflowEngine::runStatusForUnhandled(StepStatus status)
{
    switch (status) {
    case StepStatus::pending:
    case StepStatus::running:
    case StepStatus::succeeded:
    case StepStatus::simulated:
    case StepStatus::skipped:
    case StepStatus::failed:
    case StepStatus::notApproved:
        return RunStatus::failed;
    case StepStatus::timedOut:
        return RunStatus::timedOut;
    case StepStatus::canceled:
        return RunStatus::canceled;
    case StepStatus::blockedPermission:
        return RunStatus::blockedPermission;
    case StepStatus::budgetExceeded:
        return RunStatus::budgetExceeded;
    case StepStatus::recoveryRequired:
        return RunStatus::recoveryRequired;
    }
    std::unreachable();
}

StepStatus WorkflowEngine::stepStatusFor(ToolStatus status)
{
    switch (status) {
    case ToolStatus::succeeded:
        return StepStatus::succeeded;
    case ToolStatus::failed:
    case ToolStatus::denied:
    case ToolStatus::invalidInput:
    case ToolStatus::unsupported:
        return StepStatus::failed;
    case ToolStatus::notApproved:
        return StepStatus::notApproved;
    case ToolStatus::blockedPermission:
        return StepStatus::blockedPermission;
    case ToolStatus::timedOut:
        return StepStatus::timedOut;
    case ToolStatus::canceled:
        return StepStatus::canceled;
    case ToolStatus::simulated:
        return StepStatus::simulated;
    }
    std::unreachable();
}

std::expected<JSONValue::Object, WorkflowExpressionError>
WorkflowEngine::resolveParameters(const WorkflowDocument& document, const JSONValue::Object& provided)
{
    const auto refuse = [](std::string message) {
        return std::unexpected(WorkflowExpressionError(std::move(message), 0));
    };
    std::set<std::string, std::less<>> declared;
    for (const auto& parameter : document.spec.parameters)
        declared.insert(parameter.name);
    // Provided names come sorted, so the smallest unknown one is reported.
    for (const auto& name : provided | std::views::keys) {
        if (!declared.contains(name))
            return refuse(fmt::format("unknown parameter '{}'", name));
    }

    JSONValue::Object resolved;
    for (const auto& parameter : document.spec.parameters) {
        const auto given = provided.find(parameter.name);
        if (given != provided.end() && !given->second.isNull()) {
            if (!matchesParameterType(given->second, parameter.type))
                return refuse(fmt::format("parameter '{}' must be of type {}", parameter.name,
                                          rawValue(parameter.type)));
            resolved.insert_or_assign(parameter.name, given->second);
            continue;
        }
        // A null default gives nothing a required parameter could run with.
        if (!parameter.defaultValue || parameter.defaultValue->isNull()) {
            if (parameter.required)
                return refuse(fmt::format("missing required parameter '{}'", parameter.name));
            resolved.insert_or_assign(parameter.name, JSONValue());
            continue;
        }
        // A default sees the parameters declared before it and nothing of a run.
        const auto now = std::chrono::system_clock::now();
        const auto& zone = ExpressionHost::current().timeZone;
        auto context = ExpressionContext::withDefaultEnvironment(now, zone);
        context.params = resolved;
        try {
            resolved.insert_or_assign(parameter.name,
                                      WorkflowExpression::resolve(*parameter.defaultValue, context));
        } catch (const std::exception& error) {
            return refuse(fmt::format("default of parameter '{}': {}", parameter.name,
                                      WorkflowRun::message(error)));
        }
    }
    return resolved;
}

} // namespace tarq::workflow
