// The kinds a run computes itself: condition, switch, delay, set, transform,
// notify (a tool call in the end), fail and output.

#include "workflow/engine/WorkflowRun.h"

#include "workflow/expression/WorkflowExpression.h"

#include "core/PathResolver.h"
#include "core/UUID.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <system_error>

namespace tarq::workflow {

namespace {

JSONValue stringList(const std::vector<std::string>& strings)
{
    JSONValue::Array list;
    list.reserve(strings.size());
    for (const auto& string : strings)
        list.emplace_back(string);
    return list;
}

// The size in bytes of a regular file, 0 for anything else; nullopt when
// nothing is at the path.
std::optional<std::int64_t> declaredSize(const std::string& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        return std::nullopt;
    if (!std::filesystem::is_regular_file(status))
        return 0;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

} // namespace

WorkflowRun::Exec WorkflowRun::runCondition(const ConditionStep& condition, const Scope& scope)
{
    const bool truth =
        WorkflowExpression::evaluateField(condition.condition, context(scope)).isTruthy();
    return Exec::success(JSONValue::object({{"result", truth}, {"branch", truth ? "then" : "else"}}));
}

WorkflowRun::Exec WorkflowRun::runSwitch(const SwitchStep& choice, const Scope& scope)
{
    const auto evaluationContext = context(scope);
    auto value = WorkflowExpression::evaluateField(choice.on, evaluationContext);
    for (std::size_t index = 0; index < choice.cases.size(); ++index) {
        const auto& candidate = choice.cases[index];
        if (sameValue(WorkflowExpression::resolve(candidate.value, evaluationContext), value))
            return Exec::success(JSONValue::object(
                {{"value", value}, {"matched", index}, {"steps", stringList(candidate.steps)}}));
    }
    if (!choice.defaultSteps.empty())
        return Exec::success(JSONValue::object(
            {{"value", value}, {"matched", "default"}, {"steps", stringList(choice.defaultSteps)}}));
    return Exec::success(
        JSONValue::object({{"value", value}, {"matched", nullptr}, {"steps", JSONValue::array()}}));
}

WorkflowRun::Exec WorkflowRun::runDelay(const DelayStep& delay, const WorkflowStep& step,
                                        const Scope& scope, std::stop_token stop)
{
    auto value = delay.seconds;
    if (const auto* text = value.asString())
        value = WorkflowExpression::evaluateField(*text, context(scope));
    const bool isNumber = value.isInt() || value.isNumber();
    const double seconds = isNumber ? *value.doubleValue() : 0;
    // -0.0 passes: it is not below zero.
    if (!isNumber || !std::isfinite(seconds) || seconds < 0)
        return Exec::failure(StepStatus::failed,
                             "delay needs a non-negative number of seconds, got " + value.serialized(),
                             "invalid_input");
    const auto output = JSONValue::object({{"seconds", seconds}});
    if (m_options.dryRun) {
        const auto note = fmt::format("simulated: the {} s delay was not waited", trim(seconds));
        {
            std::lock_guard lock(m_mutex);
            addSimulationLocked(step.id, note);
        }
        return Exec{StepStatus::simulated, output, {}, {}, note};
    }
    // Throws CancellationError when stopped, which dispatch reports as canceled.
    m_deps.clock->sleep(seconds, std::move(stop));
    return Exec::success(output);
}

WorkflowRun::Exec WorkflowRun::runSet(const SetStep& set, const Scope& scope,
                                      const std::string& key)
{
    // Everything is resolved before anything is written: all or nothing.
    auto values = resolved(JSONValue(set.values), scope);
    std::set<std::string> unknown;
    if (m_options.dryRun) {
        for (const auto& [name, written] : set.values) {
            if (templatesReadStandIn(written, scope))
                unknown.insert(name);
        }
    }
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [name, value] : *values.asObject())
            setVariableLocked(scope.frame, name, value);
        markPassedOnLocked(key, scope.frame, unknown, !unknown.empty());
    }
    return Exec::success(std::move(values));
}

WorkflowRun::Exec WorkflowRun::runTransform(const TransformStep& transform, const Scope& scope,
                                            const std::string& key)
{
    auto value = WorkflowExpression::evaluateField(transform.expression, context(scope));
    const bool unknown = m_options.dryRun && readsStandIn(transform.expression, true, scope);
    std::lock_guard lock(m_mutex);
    if (transform.into)
        setVariableLocked(scope.frame, *transform.into, value);
    markPassedOnLocked(key, scope.frame,
                       unknown && transform.into ? std::set<std::string>{*transform.into}
                                                 : std::set<std::string>{},
                       unknown);
    return Exec::success(std::move(value));
}

WorkflowRun::Exec WorkflowRun::runNotify(const NotifyStep& notify, const WorkflowStep& step,
                                         const Scope& scope, const std::string& key,
                                         std::stop_token stop)
{
    std::string title;
    if (notify.title) {
        title = interpolatedText(*notify.title, scope);
    } else {
        std::lock_guard lock(m_mutex);
        const auto frame = m_frames.find(scope.frame);
        title = frame == m_frames.end() ? "TARQ" : frame->second.document->metadata.name;
    }
    auto arguments =
        JSONValue::object({{"title", title}, {"body", interpolatedText(notify.message, scope)}});
    return callTool("notifications.post", std::move(arguments), step.id, key, std::move(stop));
}

WorkflowRun::Exec WorkflowRun::runFail(const FailStep& failure, const Scope& scope)
{
    return Exec::failure(StepStatus::failed, interpolatedText(failure.message, scope), "fail");
}

WorkflowRun::Exec WorkflowRun::runOutput(const OutputStep& output, const WorkflowStep& step,
                                         const Scope& scope)
{
    auto values = resolved(JSONValue(output.values), scope);
    {
        // Written before the artifact paths are looked at: a bad path later
        // leaves these values (and earlier artifacts) in place.
        std::lock_guard lock(m_mutex);
        for (const auto& [name, value] : *values.asObject())
            setFrameOutputLocked(scope.frame, name, value);
    }
    const std::filesystem::path base = m_options.workingDirectory.empty()
                                           ? std::filesystem::current_path()
                                           : std::filesystem::path(m_options.workingDirectory);
    JSONValue::Array paths;
    for (const auto& pathTemplate : output.artifacts) {
        // Throws ToolError for a path that cannot be made canonical.
        auto path = PathResolver::shared().canonical(interpolatedText(pathTemplate, scope), base);
        const auto size = declaredSize(path);
        const auto note = size ? fmt::format("declared by '{}'", step.id)
                               : fmt::format("declared by '{}'; the file does not exist", step.id);
        {
            std::lock_guard lock(m_mutex);
            if (std::ranges::find(m_artifacts, path, &Artifact::path) == m_artifacts.end())
                m_artifacts.push_back(Artifact{randomUUIDString(), path, "file", size.value_or(0),
                                               std::nullopt, m_deps.clock->now(), note});
        }
        paths.emplace_back(std::move(path));
    }
    return Exec::success(
        JSONValue::object({{"values", std::move(values)}, {"artifacts", std::move(paths)}}));
}

} // namespace tarq::workflow
