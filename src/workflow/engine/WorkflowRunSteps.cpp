// One step from its condition to its recorded result: the gate, the in-flight
// mark, attempts with time limits and retries, and the routing of failures.

#include "workflow/engine/WorkflowRun.h"

#include "workflow/expression/WorkflowExpression.h"

#include "core/NumberText.h"
#include "core/Sleep.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

namespace tarq::workflow {

namespace {

bool isContainerKind(const WorkflowStep& step)
{
    return std::holds_alternative<ForeachStep>(step.kind)
           || std::holds_alternative<ParallelStep>(step.kind)
           || std::holds_alternative<LoopStep>(step.kind)
           || std::holds_alternative<SubworkflowStep>(step.kind);
}

// Seconds clamped into [0, a year]; NaN gives 0. Keeps delays and limits
// finite whatever a document says.
double clampedSeconds(double seconds)
{
    if (std::isnan(seconds))
        return 0;
    return std::clamp(seconds, 0.0, WorkflowClock::kLongestWaitSeconds);
}

} // namespace

std::optional<double> WorkflowRun::attemptTimeLimit(const WorkflowStep& step)
{
    if (!step.timeoutSeconds || !std::isfinite(*step.timeoutSeconds) || !(*step.timeoutSeconds > 0))
        return std::nullopt;
    return clampedSeconds(*step.timeoutSeconds);
}

const std::set<std::string, std::less<>>& WorkflowRun::nonRetryableCodes()
{
    static const std::set<std::string, std::less<>> codes{
        "invalid_input", "unsupported", "permission_denied", "expression",
        "approval_denied", "loop_bound", "fail", "not_found_tool"};
    return codes;
}

std::optional<StepResult> WorkflowRun::executeStep(const WorkflowStep& step, const Scope& scope,
                                                   const std::vector<WorkflowStep>& siblings,
                                                   std::optional<std::string> handlerKey,
                                                   std::span<const std::string> handling,
                                                   std::stop_token stop)
{
    const bool isHandler = handlerKey.has_value();
    StepResult result;
    result.key = handlerKey ? std::move(*handlerKey) : scope.prefix + step.id;
    result.stepID = step.id;
    result.kind = std::string(step.kind.name());
    result.status = StepStatus::running;

    std::optional<Exec> whenFailure;
    if (step.when) {
        try {
            const auto value = WorkflowExpression::evaluateField(*step.when, context(scope));
            if (!value.isTruthy()) {
                result.status = StepStatus::skipped;
                result.endedAt = m_deps.clock->now();
                result.note = "skipped: 'when' evaluated to false";
                complete(result);
                return result;
            }
        } catch (const WorkflowExpressionError& error) {
            whenFailure = expressionFailure(error, step, "when");
        }
    }

    const bool container = isContainerKind(step);
    if (whenFailure) {
        result.startedAt = m_deps.clock->now();
        result.endedAt = m_deps.clock->now();
        result.status = whenFailure->status;
        result.output = whenFailure->output;
        result.error = whenFailure->error;
        result.errorCode = whenFailure->code;
        result.note = whenFailure->note;
    } else {
        gate(step.id, result.key);
        std::optional<double> exceededBudget;
        bool writeAhead = true;
        {
            std::lock_guard lock(m_mutex);
            if (m_halt)
                return std::nullopt;
            const double budget = durationBudgetLocked();
            if (m_deps.clock->now().secondsSince(m_startedAt) > budget) {
                exceededBudget = budget;
            } else {
                result.startedAt = m_deps.clock->now();
                const auto [idempotent, reason] = idempotencyLocked(step);
                writeAhead = writesAheadLocked(idempotent, container);
                setInFlightLocked(InFlightStep{result.key, step.id, result.kind, idempotent, container});
                if (!container)
                    ++m_busyLeaves;
                emitEvent(RunEvent::Kind::stepStarted, step.id,
                          fmt::format("{} started", step.name.value_or(step.id)),
                          JSONValue::object({{"key", result.key}, {"kind", result.kind}}));
                refreshStatusLocked();
            }
        }
        if (exceededBudget) {
            setHalt(durationExceeded(*exceededBudget));
            return std::nullopt;
        }
        if (writeAhead)
            saveCheckpoint(step.id, false);
        else
            skipCheckpoint();

        auto [exec, attempts] = runWithPolicies(step, scope, result.key, stop);
        {
            std::lock_guard lock(m_mutex);
            if (!container)
                --m_busyLeaves;
        }
        result.attempts = attempts;
        result.status = exec.status;
        result.output = std::move(exec.output);
        result.error = std::move(exec.error);
        result.errorCode = std::move(exec.code);
        result.note = std::move(exec.note);
        result.endedAt = m_deps.clock->now();
    }

    if (!isSuccess(result.status) && !isHalted())
        routeFailure(result, step, scope, siblings, handling, stop);

    // A handler's own failure never stops its list: the routed step's verdict does.
    const bool stopsItsList = !isHandler && stopsList(result);
    complete(result, stopsItsList ? &scope.prefix : nullptr);
    {
        std::lock_guard lock(m_mutex);
        refreshStatusLocked();
    }
    return result;
}

double WorkflowRun::durationBudgetLocked() const
{
    const auto root = m_frames.find("");
    if (root == m_frames.end())
        return std::numeric_limits<double>::infinity();
    const auto limit = root->second.document->spec.budget.durationLimitSeconds();
    return limit.value_or(std::numeric_limits<double>::infinity());
}

void WorkflowRun::routeFailure(StepResult& result, const WorkflowStep& step, const Scope& scope,
                               const std::vector<WorkflowStep>& siblings,
                               std::span<const std::string> handling, std::stop_token stop)
{
    const WorkflowStep* handler = nullptr;
    if (step.onError) {
        const auto found = std::ranges::find(siblings, *step.onError, &WorkflowStep::id);
        // A handler never handles a failure of its own making, which would loop.
        if (found != siblings.end() && found->id != step.id
            && std::ranges::find(handling, found->id) == handling.end())
            handler = &*found;
    }
    if (handler) {
        Scope handlerScope = scope;
        handlerScope.locals.insert_or_assign("error", errorValue(result));
        std::string handlerKey;
        {
            std::lock_guard lock(m_mutex);
            m_views[scope.prefix].insert_or_assign(step.id, view(result));
            setStandInLocked(scope.prefix, step.id, false);
            // The first free key; one taken by a routing still under way counts
            // as used, so concurrent failures never share a key.
            handlerKey = scope.prefix + handler->id;
            for (int number = 2; m_results.contains(handlerKey) || m_handlerKeysTaken.contains(handlerKey);
                 ++number)
                handlerKey = fmt::format("{}{}~{}", scope.prefix, handler->id, number);
            m_handlerKeysTaken.insert(handlerKey);
        }
        emitEvent(RunEvent::Kind::log, step.id,
                  fmt::format("routing the failure of '{}' to its onError step '{}'", step.id,
                              handler->id));
        std::vector<std::string> nowHandling(handling.begin(), handling.end());
        nowHandling.push_back(step.id);
        const auto handled =
            executeStep(*handler, handlerScope, siblings, handlerKey, nowHandling, stop);
        if (handled && isSuccess(handled->status)) {
            result.handledBy = handler->id;
            result.continued = true;
        } else if (handled && !step.continueOnError && !isHalted()) {
            // The failure stops the list; say that its handler failed too.
            result.error = fmt::format("{}; its onError step '{}' {}: {}",
                                       result.error.value_or("no detail"), handler->id,
                                       rawValue(handled->status), handled->error.value_or("no detail"));
        }
    }
    if (step.continueOnError && !isHalted())
        result.continued = true;
}

std::pair<WorkflowRun::Exec, std::int64_t>
WorkflowRun::runWithPolicies(const WorkflowStep& step, const Scope& scope, const std::string& key,
                             std::stop_token stop)
{
    for (std::int64_t attempt = 1;; ++attempt) {
        Exec exec;
        if (const auto limit = attemptTimeLimit(step)) {
            auto raced = race(
                *limit,
                [&](std::stop_token attemptStop) {
                    return dispatch(step, scope, key, attempt, std::move(attemptStop));
                },
                stop);
            exec = raced ? std::move(*raced)
                         : Exec::failure(StepStatus::timedOut,
                                         fmt::format("step timed out after {} s", trim(*limit)),
                                         "timeout");
        } else {
            exec = dispatch(step, scope, key, attempt, stop);
        }

        const bool halted = isHalted();
        if (halted && exec.status != StepStatus::budgetExceeded && !isSuccess(exec.status))
            exec = Exec::canceled();
        const bool retryable = exec.status == StepStatus::failed
                               || exec.status == StepStatus::timedOut;
        if (!retryable || !step.retry || attempt >= step.retry->maxAttempts || halted
            || nonRetryableCodes().contains(exec.code.value_or("")))
            return {std::move(exec), attempt};

        bool idempotent = false;
        std::string reason;
        {
            std::lock_guard lock(m_mutex);
            std::tie(idempotent, reason) = idempotencyLocked(step);
        }
        if (!idempotent && !step.retry->force) {
            emitEvent(RunEvent::Kind::retry, step.id,
                      fmt::format("'{}' failed and was not retried: {} and retry.force is not set "
                                  "(a blind retry could repeat its side effects)",
                                  step.id, reason),
                      JSONValue::object(
                          {{"retried", false}, {"attempt", attempt}, {"reason", reason}}));
            return {std::move(exec), attempt};
        }

        // Clamped, so a large multiplier or attempt count never reaches infinity.
        const double delay = clampedSeconds(
            step.retry->backoffSeconds
            * std::pow(step.retry->backoffMultiplier, static_cast<double>(attempt - 1)));
        auto text = fmt::format("'{}' attempt {} of {} failed ({}); retrying in {} s", step.id,
                                attempt, step.retry->maxAttempts,
                                exec.error.value_or(std::string(rawValue(exec.status))),
                                trim(delay));
        auto data = JSONValue::object({{"retried", true},
                                       {"attempt", attempt},
                                       {"maxAttempts", step.retry->maxAttempts},
                                       {"delaySeconds", delay}});
        if (!idempotent) {
            text += " (forced: the step is not idempotent)";
            data.set("forced", true);
        }
        emitEvent(RunEvent::Kind::retry, step.id, text, std::move(data));
        if (delay > 0) {
            try {
                m_deps.clock->sleep(delay, stop);
            } catch (const CancellationError&) {
                return {Exec::canceled(), attempt};
            }
        }
        if (isHalted())
            return {Exec::canceled(), attempt};
    }
}

std::optional<WorkflowRun::Exec> WorkflowRun::race(double seconds,
                                                   const std::function<Exec(std::stop_token)>& operation,
                                                   std::stop_token stop)
{
    std::stop_source attempt;
    const StopLink link(stop, StopForwarder{attempt});
    std::atomic<bool> limitPassed = false;
    std::jthread sleeper([&attempt, &limitPassed, seconds](std::stop_token sleeperStop) {
        const auto limit = std::chrono::duration<double>(clampedSeconds(seconds));
        if (sleepFor(limit, sleeperStop)) {
            limitPassed = true;
            attempt.request_stop();
        }
    });
    auto exec = operation(attempt.get_token());
    sleeper.request_stop();
    sleeper.join();
    if (limitPassed)
        return std::nullopt;
    return exec;
}

std::pair<bool, std::string> WorkflowRun::idempotencyLocked(const WorkflowStep& step) const
{
    if (const auto* tool = std::get_if<ToolStep>(&step.kind)) {
        const auto* manifest = manifestLocked(tool->tool);
        if (!manifest)
            return {false, fmt::format("'{}' is unknown", tool->tool)};
        return {manifest->idempotent, fmt::format("'{}' is not idempotent", tool->tool)};
    }
    if (std::holds_alternative<AgentStep>(step.kind))
        return {false, "agent steps are not idempotent"};
    if (isContainerKind(step))
        return {false, "container steps are not retried as a whole"};
    if (std::holds_alternative<NotifyStep>(step.kind)) {
        const auto* manifest = manifestLocked("notifications.post");
        return {manifest && manifest->idempotent, "posting a notification is not idempotent"};
    }
    return {true, ""};
}

const ToolManifest* WorkflowRun::manifestLocked(std::string_view toolID) const
{
    if (!m_manifests)
        return nullptr;
    const auto found = std::ranges::lower_bound(*m_manifests, toolID, {}, &ToolManifest::identifier);
    return found != m_manifests->end() && found->identifier == toolID ? &*found : nullptr;
}

WorkflowRun::Exec WorkflowRun::expressionFailure(const WorkflowExpressionError& error,
                                                 const WorkflowStep& step, std::string_view field)
{
    auto text = fmt::format("expression error in '{}': {}", field, message(error));
    {
        std::lock_guard lock(m_mutex);
        m_diagnostics.push_back(WorkflowDiagnostic{WorkflowDiagnostic::Severity::error,
                                                   "expression-evaluation", text, 0, 0, step.id,
                                                   std::string(field)});
    }
    return Exec::failure(StepStatus::failed, std::move(text), "expression");
}

void WorkflowRun::runErrorHandlers(const std::vector<WorkflowStep>& handlers, const Scope& outer,
                                   const StepResult& failure, std::stop_token stop)
{
    Scope scope = outer;
    scope.prefix = outer.prefix + "!onError/";
    scope.chain.insert(scope.chain.begin(), scope.prefix);
    scope.locals.insert_or_assign("error", errorValue(failure));
    emitEvent(RunEvent::Kind::log, std::nullopt,
              fmt::format("running {} after the failure of '{}'",
                          counted(static_cast<std::int64_t>(handlers.size()),
                                  "workflow-level onError step", "workflow-level onError steps"),
                          failure.stepID));
    if (const auto handlerFailure = runSteps(handlers, scope, stop)) {
        std::lock_guard lock(m_mutex);
        m_errors.push_back(fmt::format("onError step '{}' {}: {}", handlerFailure->stepID,
                                       rawValue(handlerFailure->status),
                                       handlerFailure->error.value_or("no detail")));
    }
}

JSONValue WorkflowRun::view(const StepResult& result)
{
    return JSONValue::object({{"status", rawValue(result.status)},
                              {"output", result.output},
                              {"error", result.error ? JSONValue(*result.error) : JSONValue()},
                              {"attempts", result.attempts}});
}

JSONValue WorkflowRun::errorValue(const StepResult& result)
{
    return JSONValue::object({{"stepID", result.stepID},
                              {"message", result.error.value_or("")},
                              {"status", rawValue(result.status)},
                              {"code", result.errorCode ? JSONValue(*result.errorCode) : JSONValue()}});
}

std::string WorkflowRun::message(const std::exception& error)
{
    // The expression error's what() is its message; every error of ours
    // carries its user-facing description there.
    return error.what();
}

std::string WorkflowRun::trim(double seconds)
{
    const double whole = std::round(seconds);
    if (whole == seconds && std::abs(whole) < 1e15)
        return fmt::format("{}", static_cast<std::int64_t>(whole));
    return shortestDouble(seconds);
}

WorkflowRun::Exec WorkflowRun::containerFailure(const StepResult& inner, std::string_view context)
{
    Exec exec;
    exec.status = inner.status;
    exec.error = fmt::format("{}step '{}' {}: {}", context, inner.stepID, rawValue(inner.status),
                             inner.error.value_or("no detail"));
    exec.code = inner.errorCode;
    return exec;
}

} // namespace tarq::workflow
