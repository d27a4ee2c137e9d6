// One attempt of one step, by kind, and the few helpers the kinds share.
// Every error raised while a step works becomes a failed Exec here.

#include "workflow/engine/WorkflowRun.h"

#include "workflow/expression/WorkflowExpression.h"

#include "core/ToolError.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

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

// A dry run has no real output for the steps it does not perform, so an
// argument taken from one of them resolves to null: the call it feeds cannot
// be described either, and is simulated rather than sent as an invalid input.
// Any other null (a parameter left out, a member an executed step's output
// lacks) is sent, so the tool layer checks and judges it as in a real run.
constexpr std::string_view kUnknownArgument =
    "simulated: not executed (an argument comes from a step that was not executed in the dry run)";

bool hasUnknownArgument(const JSONValue& written, const JSONValue& resolved,
                        const std::function<bool(std::string_view)>& readsStandIn) {
    if (const auto* text = written.asString())
        return resolved.isNull() && text->find("${{") != std::string::npos && readsStandIn(*text);
    if (const auto* elements = written.asArray()) {
        const auto* values = resolved.asArray();
        if (!values || values->size() != elements->size())
            return false;
        for (std::size_t i = 0; i < elements->size(); ++i) {
            if (hasUnknownArgument((*elements)[i], (*values)[i], readsStandIn))
                return true;
        }
        return false;
    }
    if (const auto* members = written.asObject()) {
        const auto* values = resolved.asObject();
        return values && std::ranges::any_of(*members, [&](const auto& member) {
                   const auto found = values->find(member.first);
                   return found != values->end() &&
                          hasUnknownArgument(member.second, found->second, readsStandIn);
               });
    }
    return false;
}

// Body results sit under the container's key followed by one of these.
bool isBodyPrefixOf(std::string_view prefix, std::string_view key) {
    return prefix.size() > key.size() && prefix.starts_with(key) &&
           std::string_view("[(#>").find(prefix[key.size()]) != std::string_view::npos;
}

} // namespace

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
                JSONValue arguments = resolved(JSONValue(tool.arguments), scope);
                const auto readsStandInHere = [&](std::string_view text) {
                    return readsStandIn(text, false, scope);
                };
                if (m_options.dryRun &&
                    hasUnknownArgument(JSONValue(tool.arguments), arguments, readsStandInHere)) {
                    std::lock_guard lock(m_mutex);
                    addSimulationLocked(step.id, std::string(kUnknownArgument));
                    return Exec{StepStatus::simulated, {}, {}, {}, std::string(kUnknownArgument)};
                }
                return callTool(tool.tool, std::move(arguments), step.id, key, stop);
            },
            [&](const AgentStep& agent) { return runAgent(agent, step, scope, stop); },
            [&](const ConditionStep& condition) { return runCondition(condition, scope); },
            [&](const SwitchStep& choice) { return runSwitch(choice, scope); },
            [&](const ApprovalStep& approval) { return runApproval(approval, step, scope, stop); },
            [&](const DelayStep& delay) { return runDelay(delay, step, scope, stop); },
            [&](const SetStep& set) { return runSet(set, scope, key); },
            [&](const TransformStep& transform) { return runTransform(transform, scope, key); },
            [&](const VerifyStep& verify) { return runVerify(verify, step, scope); },
            [&](const SubworkflowStep& subworkflow) {
                return runSubworkflow(subworkflow, scope, key, stop);
            },
            [&](const NotifyStep& notify) { return runNotify(notify, step, scope, key, stop); },
            [&](const FailStep& failure) { return runFail(failure, scope); },
            [&](const OutputStep& output) { return runOutput(output, step, scope); },
            [&](const ForeachStep& foreach) { return runForeach(foreach, step, scope, key, stop); },
            [&](const ParallelStep& parallel) { return runParallel(parallel, scope, key, stop); },
            [&](const LoopStep& loop) { return runLoop(loop, step, scope, key, stop); },
        },
        static_cast<const WorkflowStepKind::variant&>(step.kind));
}

JSONValue WorkflowRun::resolved(const JSONValue& value, const Scope& scope) const
{
    // Resolving leaves a value without templates as it is; skipping it spares
    // building a context, which merges the views of every step in scope.
    if (!holdsTemplate(value))
        return value;
    return WorkflowExpression::resolve(value, context(scope));
}

std::string WorkflowRun::interpolatedText(std::string_view text, const Scope& scope) const
{
    if (text.find("${{") == std::string_view::npos)
        return std::string(text);
    return textOf(WorkflowExpression::interpolate(text, context(scope)));
}

std::string WorkflowRun::textOf(const JSONValue& value)
{
    if (const auto* text = value.asString())
        return *text;
    return value.serialized();
}

bool WorkflowRun::sameValue(const JSONValue& left, const JSONValue& right)
{
    const bool bothNumbers =
        (left.isInt() || left.isNumber()) && (right.isInt() || right.isNumber());
    if (bothNumbers)
        return *left.doubleValue() == *right.doubleValue();
    return left == right;
}

void WorkflowRun::addArtifactLocked(Artifact artifact)
{
    if (std::ranges::find(m_artifacts, artifact.id, &Artifact::id) == m_artifacts.end())
        m_artifacts.push_back(std::move(artifact));
}

void WorkflowRun::addSimulationLocked(const std::string& stepID, const std::string& note)
{
    m_simulations.push_back(fmt::format("{}: {}", stepID, note));
}

bool WorkflowRun::standsInLocked(const StepResult& result) const {
    if (!m_options.dryRun)
        return false;
    if (result.status == StepStatus::simulated && result.kind != "delay" &&
        !(result.note && result.note->starts_with(kRealAnswerNote)))
        return true;
    if (!isSuccess(result.status))
        return false;
    if (m_passedOnStandIns.contains(result.key))
        return true;
    for (auto body = m_standIns.upper_bound(result.key);
         body != m_standIns.end() && body->first.starts_with(result.key); ++body) {
        if (isBodyPrefixOf(body->first, result.key) && !body->second.empty())
            return true;
    }
    return false;
}

void WorkflowRun::setStandInLocked(const std::string& prefix, const std::string& stepID,
                                   bool standsIn) {
    if (standsIn) {
        m_standIns[prefix].insert(stepID);
        return;
    }
    if (const auto found = m_standIns.find(prefix); found != m_standIns.end())
        found->second.erase(stepID);
}

bool WorkflowRun::readsStandIn(std::string_view text, bool isExpressionField,
                               const Scope& scope) const {
    ExpressionReferences references;
    try {
        references = WorkflowExpression::references(text, isExpressionField);
    } catch (const WorkflowExpressionError&) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    if (const auto unknown = m_unknownVariables.find(scope.frame);
        unknown != m_unknownVariables.end() &&
        std::ranges::any_of(references.variables,
                            [&](const std::string& name) { return unknown->second.contains(name); }))
        return true;
    // The innermost prefix that has a view of the step is the one the
    // expressions read, as in contextLocked.
    return std::ranges::any_of(references.steps, [&](const std::string& stepID) {
        for (const auto& prefix : scope.chain) {
            const auto views = m_views.find(prefix);
            if (views == m_views.end() || !views->second.contains(stepID))
                continue;
            const auto standIns = m_standIns.find(prefix);
            return standIns != m_standIns.end() && standIns->second.contains(stepID);
        }
        return false;
    });
}

bool WorkflowRun::templatesReadStandIn(const JSONValue& value, const Scope& scope) const {
    if (const auto* text = value.asString())
        return text->find("${{") != std::string::npos && readsStandIn(*text, false, scope);
    if (const auto* elements = value.asArray())
        return std::ranges::any_of(
            *elements, [&](const JSONValue& element) { return templatesReadStandIn(element, scope); });
    if (const auto* members = value.asObject())
        return std::ranges::any_of(*members, [&](const auto& member) {
            return templatesReadStandIn(member.second, scope);
        });
    return false;
}

void WorkflowRun::markPassedOnLocked(const std::string& key, const std::string& frame,
                                     const std::set<std::string>& unknownVariables,
                                     bool unknownResult) {
    if (!m_options.dryRun)
        return;
    // setVariableLocked has made every variable it wrote known again.
    if (!unknownVariables.empty())
        m_unknownVariables[frame].insert(unknownVariables.begin(), unknownVariables.end());
    if (unknownResult)
        m_passedOnStandIns.insert(key);
    else
        m_passedOnStandIns.erase(key);
}

void WorkflowRun::recordVerification(VerificationResult verification, const std::string& stepID,
                                     std::string_view label, JSONValue data)
{
    const auto text = fmt::format("{} {}", verification.passed ? "PASS" : "FAIL", label);
    {
        std::lock_guard lock(m_mutex);
        m_verifications.push_back(std::move(verification));
    }
    emitEvent(RunEvent::Kind::verification, stepID, text, std::move(data));
}

} // namespace tarq::workflow
