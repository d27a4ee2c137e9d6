// Step lists as dependency graphs, the recording of finished steps and the
// run-wide slots of tool calls and agent runs.

#include "workflow/WorkflowRun.h"

#include "core/Log.h"
#include "core/Redactor.h"
#include "core/TaskGroup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarq::workflow {

namespace {

bool stopsList(const StepResult& result)
{
    return !isSuccess(result.status) && result.status != StepStatus::skipped && !result.continued;
}

// The condition and switch steps of a list whose branches name each step id,
// once per mention.
std::map<std::string, std::vector<const WorkflowStep*>, std::less<>>
gateMap(const std::vector<WorkflowStep>& steps)
{
    std::map<std::string, std::vector<const WorkflowStep*>, std::less<>> gates;
    for (const auto& step : steps) {
        if (!std::holds_alternative<ConditionStep>(step.kind)
            && !std::holds_alternative<SwitchStep>(step.kind))
            continue;
        for (const auto& id : step.gatedStepIDs())
            gates[id].push_back(&step);
    }
    return gates;
}

bool containsString(const JSONValue& list, std::string_view text)
{
    const auto* elements = list.asArray();
    return elements && std::ranges::any_of(*elements, [&](const JSONValue& element) {
               const auto* string = element.asString();
               return string && *string == text;
           });
}

} // namespace

WorkflowRun::Readiness WorkflowRun::readinessLocked(const WorkflowStep& step, const Scope& scope,
                                                    std::span<const WorkflowStep* const> gates) const
{
    for (const auto& need : step.needs) {
        const auto found = m_results.find(scope.prefix + need);
        if (found == m_results.end())
            return {.waiting = true, .skipReason = std::nullopt};
        const auto& result = found->second;
        if (isSuccess(result.status))
            continue;
        if (result.status == StepStatus::skipped)
            return {.skipReason = fmt::format("'{}' was skipped", need)};
        if (!result.continued)
            return {.skipReason = fmt::format("'{}' did not succeed", need)};
    }
    for (const auto* gate : gates) {
        const auto found = m_results.find(scope.prefix + gate->id);
        if (found == m_results.end())
            return {.waiting = true, .skipReason = std::nullopt};
        const auto& result = found->second;
        if (!isSuccess(result.status))
            return {.skipReason = fmt::format("'{}' did not run", gate->id)};
        if (std::holds_alternative<SwitchStep>(gate->kind)) {
            const auto* chosen = result.output.find("steps");
            if (!chosen || !containsString(*chosen, step.id))
                return {.skipReason = fmt::format("the switch '{}' selected another case", gate->id)};
            continue;
        }
        const auto& condition = std::get<ConditionStep>(gate->kind);
        const auto* branchValue = result.output.find("branch");
        const auto* branch = branchValue ? branchValue->asString() : nullptr;
        const auto& taken = branch && *branch == "then" ? condition.then : condition.otherwise;
        if (std::ranges::find(taken, step.id) == taken.end())
            return {.skipReason = fmt::format("the condition '{}' took the '{}' branch", gate->id,
                                              branch ? *branch : std::string("?"))};
    }
    return {};
}

bool WorkflowRun::blocksListLocked(const std::vector<WorkflowStep>& steps, const Scope& scope,
                                   const std::set<std::string>& handlerIDs) const
{
    // A handler's own failure does not block the list: the step it was routed
    // from carries the verdict (and says so when the handler failed).
    return std::ranges::any_of(steps, [&](const WorkflowStep& step) {
        if (handlerIDs.contains(step.id))
            return false;
        const auto found = m_results.find(scope.prefix + step.id);
        return found != m_results.end() && stopsList(found->second);
    });
}

std::optional<StepResult> WorkflowRun::runSteps(const std::vector<WorkflowStep>& steps,
                                                const Scope& scope, std::stop_token stop)
{
    std::set<std::string> handlerIDs;
    for (const auto& step : steps) {
        if (step.onError)
            handlerIDs.insert(*step.onError);
    }
    const auto gates = gateMap(steps);
    const auto gatesOf = [&gates](const WorkflowStep& step) -> std::span<const WorkflowStep* const> {
        const auto found = gates.find(step.id);
        if (found == gates.end())
            return {};
        return found->second;
    };

    std::vector<const WorkflowStep*> pending;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& step : steps) {
            if (!handlerIDs.contains(step.id) && !m_results.contains(scope.prefix + step.id))
                pending.push_back(&step);
        }
    }

    std::optional<StepResult> firstFailure;
    const auto finished = [&firstFailure](std::optional<StepResult> result) {
        if (result && stopsList(*result) && !firstFailure)
            firstFailure = std::move(result);
    };
    std::size_t running = 0;
    const auto done = std::make_shared<Channel<std::optional<StepResult>>>();
    std::optional<TaskGroup> children;

    for (;;) {
        std::vector<const WorkflowStep*> ready;
        std::size_t index = 0;
        bool skippedInPass = false;
        std::unique_lock lock(m_mutex);
        const bool mayStart =
            !firstFailure && !m_halt && !blocksListLocked(steps, scope, handlerIDs);
        while (mayStart) {
            if (index == pending.size()) {
                // A skip can make an earlier step skippable: scan again.
                if (!skippedInPass || pending.empty())
                    break;
                index = 0;
                skippedInPass = false;
                continue;
            }
            const auto* step = pending[index];
            const auto readiness = readinessLocked(*step, scope, gatesOf(*step));
            if (readiness.waiting) {
                ++index;
                continue;
            }
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));
            if (!readiness.skipReason) {
                ready.push_back(step);
                continue;
            }
            skippedInPass = true;
            StepResult skipped{scope.prefix + step->id, step->id, std::string(step->kind.name()),
                               StepStatus::skipped, {}, 0, {}, m_deps.clock->now(), {}, {}, {},
                               false, "skipped: " + *readiness.skipReason};
            lock.unlock();
            complete(skipped);
            lock.lock();
        }
        lock.unlock();

        if (ready.size() == 1 && running == 0) {
            // Nothing else of this list can finish meanwhile, so the lone
            // ready step runs here rather than on a thread of its own.
            finished(executeStep(*ready.front(), scope, steps, std::nullopt, {}, stop));
            continue;
        }
        for (const auto* step : ready) {
            if (!children)
                children.emplace(stop);
            ++running;
            children->spawn([this, step, &scope, &steps, done](std::stop_token childStop) {
                std::optional<StepResult> result;
                try {
                    result = executeStep(*step, scope, steps, std::nullopt, {}, childStop);
                } catch (const std::exception& error) {
                    Logger("workflow").fault("run {}: step '{}' stopped on an unexpected error: {}",
                                             m_runID, step->id, error.what());
                }
                done->send(std::move(result));
            });
        }
        if (running == 0)
            return firstFailure;
        // Children are awaited whatever happens, so no token here.
        auto result = done->next(std::stop_token{});
        --running;
        finished(std::move(*result));
    }
}

void WorkflowRun::complete(const StepResult& result)
{
    {
        std::lock_guard lock(m_mutex);
        storeLocked(result);
        clearInFlightLocked(result.key);
        if (result.continued)
            m_anyContinued = true;

        auto data = JSONValue::object({{"key", result.key},
                                       {"status", rawValue(result.status)},
                                       {"attempts", result.attempts},
                                       {"kind", result.kind}});
        if (const auto seconds = result.durationSeconds()) {
            // Truncated; dates far apart cannot overflow the integer.
            const double milliseconds =
                std::clamp(std::trunc(*seconds * 1000), -9.0e15, 9.0e15);
            data.set("durationMs", static_cast<std::int64_t>(milliseconds));
        }
        if (result.error)
            data.set("error", Redactor::shared().redact(*result.error));
        if (result.errorCode)
            data.set("code", *result.errorCode);
        if (result.handledBy)
            data.set("handledBy", *result.handledBy);
        if (result.continued)
            data.set("continued", true);
        if (result.note)
            data.set("note", *result.note);
        const auto text =
            result.note ? fmt::format("{}: {} ({})", result.stepID, rawValue(result.status), *result.note)
                        : fmt::format("{}: {}", result.stepID, rawValue(result.status));
        emitEvent(RunEvent::Kind::stepFinished, result.stepID, text, std::move(data));
        publishLocked();
    }
    saveCheckpoint(result.stepID, true);
}

FifoSlots::Slot WorkflowRun::acquireSlot(std::stop_token stop)
{
    if (isHalted())
        return {};
    try {
        return m_slots.acquire(std::move(stop));
    } catch (const CancellationError&) {
        return {};
    }
}

} // namespace tarq::workflow
