// One attempt of one step, by kind, and the one path by which a run reaches
// a tool. Every error raised while a step works becomes a failed Exec here.

#include "workflow/WorkflowRun.h"

#include "workflow/WorkflowEngine.h"
#include "workflow/WorkflowExpression.h"

#include "core/ToolError.h"
#include "core/UUID.h"

#include <fmt/format.h>

#include <algorithm>

namespace tarq::workflow {

namespace {

template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};

bool holdsTemplate(const JSONValue& value)
{
    if (const auto* text = value.asString())
        return text->find("${{") != std::string::npos;
    if (const auto* elements = value.asArray())
        return std::ranges::any_of(*elements, holdsTemplate);
    if (const auto* members = value.asObject())
        return std::ranges::any_of(*members, [](const auto& member) { return holdsTemplate(member.second); });
    return false;
}

// A string as it is, any other value as compact JSON.
std::string textOf(const JSONValue& value)
{
    if (const auto* text = value.asString())
        return *text;
    return value.serialized();
}

bool switchMatches(const JSONValue& caseValue, const JSONValue& value)
{
    const bool bothNumbers = (caseValue.isInt() || caseValue.isNumber())
                             && (value.isInt() || value.isNumber());
    if (bothNumbers)
        return *caseValue.doubleValue() == *value.doubleValue();
    return caseValue == value;
}

JSONValue stringList(const std::vector<std::string>& strings)
{
    JSONValue::Array list;
    list.reserve(strings.size());
    for (const auto& string : strings)
        list.emplace_back(string);
    return list;
}

} // namespace

JSONValue WorkflowRun::resolved(const JSONValue& value, const Scope& scope) const
{
    // Resolving leaves a value without templates as it is; skipping it spares
    // building a context, which merges the views of every step in scope.
    if (!holdsTemplate(value))
        return value;
    return WorkflowExpression::resolve(value, context(scope));
}

WorkflowRun::Exec WorkflowRun::dispatch(const WorkflowStep& step, const Scope& scope,
                                        const std::string& key, std::int64_t /*attempt*/,
                                        std::stop_token stop)
{
    if (isHalted())
        return Exec::canceled();
    try {
        return dispatchKind(step, scope, key, std::move(stop));
    } catch (const WorkflowExpressionError& error) {
        return expressionFailure(error, step, step.kind.name());
    } catch (const ToolError& error) {
        return Exec::failure(StepStatus::failed, error.failure().message, error.failure().code);
    } catch (const CancellationError&) {
        return Exec::canceled();
    } catch (const std::exception& error) {
        return Exec::failure(StepStatus::failed, message(error), "internal");
    }
}

WorkflowRun::Exec WorkflowRun::dispatchKind(const WorkflowStep& step, const Scope& scope,
                                            const std::string& key, std::stop_token stop)
{
    return std::visit(
        Overloaded{
            [&](const ToolStep& tool) {
                return callTool(tool.tool, resolved(JSONValue(tool.arguments), scope), step.id,
                                key, stop);
            },
            [&](const ConditionStep& condition) {
                const bool truth =
                    WorkflowExpression::evaluateField(condition.condition, context(scope)).isTruthy();
                return Exec::success(JSONValue::object(
                    {{"result", truth}, {"branch", truth ? "then" : "else"}}));
            },
            [&](const SwitchStep& choice) {
                const auto evaluationContext = context(scope);
                auto value = WorkflowExpression::evaluateField(choice.on, evaluationContext);
                for (std::size_t index = 0; index < choice.cases.size(); ++index) {
                    const auto& candidate = choice.cases[index];
                    if (switchMatches(WorkflowExpression::resolve(candidate.value, evaluationContext),
                                      value))
                        return Exec::success(JSONValue::object(
                            {{"value", value}, {"matched", index}, {"steps", stringList(candidate.steps)}}));
                }
                if (!choice.defaultSteps.empty())
                    return Exec::success(JSONValue::object({{"value", value},
                                                            {"matched", "default"},
                                                            {"steps", stringList(choice.defaultSteps)}}));
                return Exec::success(JSONValue::object(
                    {{"value", value}, {"matched", nullptr}, {"steps", JSONValue::array()}}));
            },
            [&](const ForeachStep& foreach) { return runForeach(foreach, step, scope, key, stop); },
            [&](const ParallelStep& parallel) { return runParallel(parallel, scope, key, stop); },
            [&](const LoopStep& loop) { return runLoop(loop, step, scope, key, stop); },
            [&](const FailStep& failure) {
                const auto text = textOf(WorkflowExpression::interpolate(failure.message, context(scope)));
                return Exec::failure(StepStatus::failed, text, "fail");
            },
            [&](const auto&) {
                // The other kinds plug in here as their runners arrive.
                return Exec::failure(StepStatus::failed,
                                     fmt::format("'{}' steps cannot run in this version", step.kind.name()),
                                     "unsupported");
            },
        },
        static_cast<const WorkflowStepKind::variant&>(step.kind));
}

WorkflowRun::Exec WorkflowRun::callTool(const std::string& toolID, JSONValue arguments,
                                        const std::string& stepID, const std::string& key,
                                        std::stop_token stop)
{
    bool invokedDry = false;
    std::optional<std::string> exhausted;
    {
        std::lock_guard lock(m_mutex);
        if (m_options.dryRun) {
            const auto manifest = m_manifests.find(toolID);
            if (manifest == m_manifests.end() || !manifest->second.supportsDryRun) {
                const auto note = fmt::format("simulated: not executed ({})",
                                              manifest == m_manifests.end()
                                                  ? "the tool is unknown"
                                                  : "the tool has no dry-run mode");
                m_simulations.push_back(fmt::format("{}: {}", stepID, note));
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
    const ToolCall call{randomUUIDString(), toolID, std::move(arguments), m_options.dryRun,
                        fmt::format("{}/{}", m_runID, key)};
    InvocationContext invocation;
    invocation.runID = m_runID;
    invocation.workflowID = m_workflowID;
    invocation.mode = m_options.mode;
    invocation.workingDirectory = m_options.workingDirectory;
    invocation.artifactsDirectory = m_options.artifactsDirectory;
    invocation.maxToolSeconds = m_deps.configuration.maxToolSeconds;
    auto result = m_deps.tools->invoke(call, invocation, stop);
    slot.release();

    const auto status = WorkflowEngine::stepStatusFor(result.status);
    std::lock_guard lock(m_mutex);
    for (auto& artifact : result.artifacts) {
        if (std::ranges::find(m_artifacts, artifact.id, &Artifact::id) == m_artifacts.end())
            m_artifacts.push_back(std::move(artifact));
    }
    if (invokedDry) {
        const auto note =
            result.status == ToolStatus::simulated
                ? fmt::format("simulated: {} was invoked with dryRun: true — {}", toolID,
                              result.summary.empty() ? "nothing was changed" : result.summary)
                : fmt::format("dry run: {} was invoked with dryRun: true and answered {}", toolID,
                              enumName(result.status));
        m_simulations.push_back(fmt::format("{}: {}", stepID, note));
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
