// Step lists as dependency graphs, the recording of finished steps and the
// run-wide slots of tool calls and agent runs.

#include "workflow/engine/WorkflowRun.h"

#include "core/Log.h"
#include "core/Redactor.h"
#include "core/TaskGroup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarq::workflow {

namespace {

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

bool WorkflowRun::stopsList(const StepResult& result)
{
    return !isSuccess(result.status) && result.status != StepStatus::skipped && !result.continued;
}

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
    // A pending step's readiness changes only when a result it reads (a need
    // or a gate) is recorded, so only those steps are looked at again: a scan
    // costs what changed, not the length of the list.
    std::map<std::string, std::vector<std::size_t>, std::less<>> readers;
    for (std::size_t index = 0; index < steps.size(); ++index) {
        for (const auto& need : steps[index].needs)
            readers[need].push_back(index);
        for (const auto* gate : gatesOf(steps[index]))
            readers[gate->id].push_back(index);
    }

    std::vector<bool> pending(steps.size(), false);
    std::set<std::size_t> toCheck; // pending steps to look at, in list order
    bool blockedFromStart = false;
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t index = 0; index < steps.size(); ++index) {
            const auto& step = steps[index];
            if (!handlerIDs.contains(step.id) && !m_results.contains(scope.prefix + step.id)) {
                pending[index] = true;
                toCheck.insert(index);
            }
        }
        // Later, only this call's own steps can record a failure that blocks
        // the list; complete() marks the list stopped in the same breath as it
        // records one, so no step starts after a sibling's failure is visible,
        // even before that sibling's thread has reported back.
        blockedFromStart = blocksListLocked(steps, scope, handlerIDs);
        m_stoppedLists.erase(scope.prefix);
    }
    const auto recorded = [&](std::string_view id) {
        if (const auto found = readers.find(id); found != readers.end()) {
            for (const auto index : found->second) {
                if (pending[index])
                    toCheck.insert(index);
            }
        }
    };

    std::optional<StepResult> firstFailure;
    const auto finished = [&](const WorkflowStep& step, std::optional<StepResult> result) {
        recorded(step.id);
        // The handlers its failure was routed to recorded results too.
        std::set<std::string> seen;
        for (const auto* current = &step; current->onError && seen.insert(*current->onError).second;) {
            recorded(*current->onError);
            const auto next = std::ranges::find(steps, *current->onError, &WorkflowStep::id);
            if (next == steps.end())
                break;
            current = &*next;
        }
        if (result && stopsList(*result) && !firstFailure)
            firstFailure = std::move(result);
    };

    using Finished = std::pair<const WorkflowStep*, std::optional<StepResult>>;
    const auto done = std::make_shared<Channel<Finished>>();
    std::optional<TaskGroup> children;
    std::size_t running = 0;
    for (;;) {
        if (children && running == 0)
            children->wait(); // reaps the threads of children that have ended
        std::vector<const WorkflowStep*> ready;
        std::unique_lock lock(m_mutex);
        const bool mayStart = !firstFailure && !m_halt && !blockedFromStart
                              && !m_stoppedLists.contains(scope.prefix);
        std::size_t position = 0;
        bool skippedInPass = false;
        while (mayStart) {
            const auto next = toCheck.lower_bound(position);
            if (next == toCheck.end()) {
                // A skip can make an earlier step skippable: scan again.
                if (!skippedInPass || toCheck.empty())
                    break;
                position = 0;
                skippedInPass = false;
                continue;
            }
            const auto index = *next;
            toCheck.erase(next);
            position = index + 1;
            const auto& step = steps[index];
            const auto readiness = readinessLocked(step, scope, gatesOf(step));
            if (readiness.waiting)
                continue;
            pending[index] = false;
            if (!readiness.skipReason) {
                ready.push_back(&step);
                continue;
            }
            skippedInPass = true;
            StepResult skipped{scope.prefix + step.id, step.id, std::string(step.kind.name()),
                               StepStatus::skipped, {}, 0, {}, m_deps.clock->now(), {}, {}, {},
                               false, "skipped: " + *readiness.skipReason};
            lock.unlock();
            complete(skipped);
            lock.lock();
            recorded(step.id);
        }
        lock.unlock();

        if (ready.size() == 1 && running == 0) {
            // Nothing else of this list can finish meanwhile, so the lone
            // ready step runs here rather than on a worker.
            finished(*ready.front(), executeStep(*ready.front(), scope, steps, std::nullopt, {}, stop));
            continue;
        }
        for (const auto* step : ready) {
            if (!children)
                children.emplace(stop, TaskGroupOptions{.cancelOnFailure = false,
                                                        .maxConcurrent = stepWorkers()});
            ++running;
            children->spawn([this, step, &scope, &steps, done](std::stop_token childStop) {
                std::optional<StepResult> result;
                try {
                    result = executeStep(*step, scope, steps, std::nullopt, {}, childStop);
                } catch (const std::exception& error) {
                    Logger("workflow").fault("run {}: step '{}' stopped on an unexpected error: {}",
                                             m_runID, step->id, error.what());
                }
                done->send(Finished{step, std::move(result)});
            });
        }
        if (running == 0)
            return firstFailure;
        // Children are awaited whatever happens, so no token here.
        auto next = done->next(std::stop_token{});
        for (; next; next = done->tryNext()) {
            --running;
            finished(*next->first, std::move(next->second));
        }
    }
}

std::size_t WorkflowRun::stepWorkers() const
{
    return static_cast<std::size_t>(m_slots.capacity()) * kStepWorkersPerSlot;
}

void WorkflowRun::complete(const StepResult& result, const std::string* stoppedList)
{
    {
        std::lock_guard lock(m_mutex);
        storeLocked(result);
        if (stoppedList)
            m_stoppedLists.insert(*stoppedList);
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
