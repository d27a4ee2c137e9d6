#include "workflow/engine/WorkflowRun.h"

#include "workflow/engine/WorkflowEngine.h"
#include "workflow/expression/WorkflowExpression.h"

#include "core/Log.h"
#include "core/PathResolver.h"
#include "core/Sleep.h"
#include "core/ToolError.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace tarq::workflow {

WorkflowRun::WorkflowRun(WorkflowDocument document, WorkflowRunOptions options,
                         EngineDependencies dependencies, std::optional<WorkflowCheckpoint> restored,
                         FinishHook onFinished)
    : m_runID(options.runID), m_workflowID(document.metadata.id),
      m_document(std::make_shared<const WorkflowDocument>(std::move(document))),
      m_options(std::move(options)), m_deps(std::move(dependencies)),
      m_restored(std::move(restored)), m_onFinished(std::move(onFinished)),
      m_startedAt(m_deps.clock->now()), m_timeZone(ExpressionHost::current().timeZone),
      m_environment(
          WorkflowExpression::defaultEnvironment(m_deps.clock->now().timePoint(), m_timeZone)),
      m_events(m_runID, m_deps.events, m_deps.clock),
      m_slots(static_cast<std::size_t>(
          std::max<std::int64_t>(m_deps.configuration.maxConcurrentSteps, 1)))
{
    m_pauseRequested = m_options.startPaused;
    m_breakpoints = m_options.breakpoints;
}

WorkflowRun::~WorkflowRun()
{
    // The root thread holds the run until its last statement, so the run dies
    // either there (which cannot join itself) or after that thread has ended.
    if (!m_root.joinable())
        return;
    if (m_root.get_id() == std::this_thread::get_id())
        m_root.detach();
    else
        m_root.join();
}

void WorkflowRun::start()
{
    std::lock_guard lock(m_mutex);
    if (m_started)
        return;
    m_started = true;
    m_events.start();
    m_root = std::thread([self = shared_from_this(), release = m_rootRelease]() mutable {
        self->execute();
        self.reset(); // may destroy the run, and detach this thread, here
        std::lock_guard releaseLock(release->mutex);
        release->released = true;
        release->cv.notify_all();
    });
}

void WorkflowRun::join()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_started)
            return;
    }
    std::unique_lock lock(m_rootRelease->mutex);
    m_rootRelease->cv.wait(lock, [this] { return m_rootRelease->released; });
}

WorkflowOutcome WorkflowRun::outcome()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_finalOutcome.has_value(); });
    return *m_finalOutcome;
}

std::optional<WorkflowOutcome> WorkflowRun::outcome(Deadline deadline)
{
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_until(lock, deadline, [this] { return m_finalOutcome.has_value(); }))
        return std::nullopt;
    return *m_finalOutcome;
}

bool WorkflowRun::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_finalOutcome.has_value();
}

void WorkflowRun::execute()
{
    try {
        executeSteps(m_stop.get_token());
    } catch (const std::exception& error) {
        // Only a bug or exhausted memory gets here; end the run rather than
        // leave its callers waiting.
        Logger("workflow").fault("run {} stopped on an unexpected error: {}", m_runID, error.what());
        bool finishing = false;
        {
            std::lock_guard lock(m_mutex);
            finishing = m_finishing;
            if (!finishing)
                m_errors.push_back(fmt::format("internal error: {}", error.what()));
        }
        if (!finishing)
            finish(runLevelFailure(fmt::format("internal error: {}", error.what())));
    }
}

void WorkflowRun::executeSteps(std::stop_token stop)
{
    std::shared_ptr<const std::vector<ToolManifest>> manifests;
    try {
        manifests = m_deps.tools->manifestSnapshot();
    } catch (const std::exception& error) {
        Logger("workflow").error("run {}: the tool manifests could not be read: {}", m_runID,
                                 error.what());
    }
    {
        std::lock_guard lock(m_mutex);
        m_manifests = std::move(manifests);
    }

    if (m_restored) {
        {
            std::lock_guard lock(m_mutex);
            setStatusLocked(RunStatus::recovering);
        }
        if (restore(*m_restored)) {
            finish(std::nullopt);
            return;
        }
    }

    const auto failRun = [this](const std::string& line) {
        {
            std::lock_guard lock(m_mutex);
            m_errors.push_back(line);
        }
        finish(runLevelFailure(line));
    };

    if (m_deps.validator) {
        std::vector<WorkflowDiagnostic> problems;
        try {
            problems = m_deps.validator->structuralErrors(*m_document);
        } catch (const std::exception& error) {
            Logger("workflow").error("run {}: the structural check failed: {}", m_runID,
                                     error.what());
        }
        if (!problems.empty()) {
            {
                std::lock_guard lock(m_mutex);
                for (const auto& problem : problems) {
                    m_errors.push_back("invalid workflow: " + problem.message);
                    m_diagnostics.push_back(problem);
                }
            }
            finish(runLevelFailure("invalid workflow: " + problems.front().message));
            return;
        }
    }

    bool hasRootFrame = false;
    {
        std::lock_guard lock(m_mutex);
        hasRootFrame = m_frames.contains("");
    }
    if (!hasRootFrame) {
        auto params = WorkflowEngine::resolveParameters(*m_document, m_options.parameters);
        if (!params) {
            failRun(params.error().message);
            return;
        }
        if (auto problem = makeFrame("", m_document, *params)) {
            failRun(*problem);
            return;
        }
    }

    {
        std::lock_guard lock(m_mutex);
        setStatusLocked(RunStatus::running);
    }
    if (const auto limit = m_document->spec.budget.durationLimitSeconds())
        startWatchdog(*limit);

    auto failure = runSteps(m_document->spec.steps, Scope::root(), stop);
    if (failure && !isHalted() && !m_document->spec.onError.empty())
        runErrorHandlers(m_document->spec.onError, Scope::root(), *failure, stop);
    finish(std::move(failure));
}

std::optional<std::string> WorkflowRun::makeFrame(const std::string& frameID,
                                                  std::shared_ptr<const WorkflowDocument> document,
                                                  const JSONValue::Object& params)
{
    std::optional<JSONValue::Object> vars;
    {
        std::lock_guard lock(m_mutex);
        if (const auto restored = m_restoredVariables.find(frameID);
            restored != m_restoredVariables.end())
            vars = restored->second;
    }
    if (!vars) {
        // Variables see the parameters and the environment, never one another.
        auto context = ExpressionContext::withEnvironment(m_environment, m_deps.clock->now().timePoint(),
                                                          m_timeZone);
        context.params = params;
        vars.emplace();
        for (const auto& [name, value] : document->spec.variables) {
            try {
                vars->insert_or_assign(name, WorkflowExpression::resolve(value, context));
            } catch (const std::exception& error) {
                return fmt::format("variable '{}': {}", name, message(error));
            }
        }
    }

    std::vector<std::string> readableRoots;
    if (!m_options.artifactsDirectory.empty()) {
        try {
            readableRoots.push_back(PathResolver::resolveSymlinks(m_options.artifactsDirectory));
        } catch (const ToolError&) {
            readableRoots.push_back(m_options.artifactsDirectory);
        }
    }
    if (m_deps.validator) {
        const auto capabilities = m_deps.validator->declaredCapabilities(
            *document, PathResolver::shared().home(), params);
        for (const auto& capability : capabilities) {
            if (capability.kind() == Capability::FileRead::kind
                || capability.kind() == Capability::FileWrite::kind
                || capability.kind() == Capability::FileDelete::kind)
                readableRoots.emplace_back(capability.scope());
        }
    }

    std::lock_guard lock(m_mutex);
    m_frames.insert_or_assign(frameID,
                              Frame{std::move(document), params, std::move(*vars),
                                    std::move(readableRoots)});
    m_changes.variables.insert(frameID);
    if (frameID.empty())
        m_changes.parameters = true;
    return std::nullopt;
}

void WorkflowRun::storeLocked(const StepResult& result)
{
    if (m_results.insert_or_assign(result.key, result).second)
        m_order.push_back(result.key);
    const auto slash = result.key.rfind('/');
    const auto prefix = slash == std::string::npos ? std::string() : result.key.substr(0, slash + 1);
    m_views[prefix].insert_or_assign(result.stepID, view(result));
    setStandInLocked(prefix, result.stepID, standsInLocked(result));
    m_changes.results.insert(result.key);
}

void WorkflowRun::setHalt(Halt halt)
{
    std::vector<std::shared_ptr<OneShot<ApprovalResponse>>> approvals;
    {
        std::lock_guard lock(m_mutex);
        if (m_halt || m_finishing)
            return;
        m_halt = halt;
        m_pauseRequested = false;
        for (auto* waiter : m_gateWaiters)
            waiter->released = true;
        m_gateWaiters.clear();
        for (auto& [key, approval] : m_pendingApprovals)
            approvals.push_back(approval);
        m_pendingApprovals.clear();
    }
    // Told before the stop reaches the steps, so the timeline says why they end.
    if (halt.reason == Halt::Reason::canceled && !halt.message.empty())
        emitEvent(RunEvent::Kind::log, std::nullopt, halt.message,
                  JSONValue::object({{"canceled", true}}));
    m_changed.notify_all();
    // Reaches every step, slot wait, sleep and tool call of the run.
    m_stop.request_stop();
    for (const auto& approval : approvals)
        approval->fulfil(ApprovalResponse::Unanswered{});
}

bool WorkflowRun::isHalted() const
{
    std::lock_guard lock(m_mutex);
    return isHaltedLocked();
}

void WorkflowRun::startWatchdog(double limitSeconds)
{
    const double wait = std::min(limitSeconds, WorkflowClock::kLongestWaitSeconds);
    m_watchdog = std::jthread([this, limitSeconds, wait](std::stop_token stop) {
        if (!sleepFor(std::chrono::duration<double>(wait), stop))
            return;
        setHalt(durationExceeded(limitSeconds));
    });
}

WorkflowRun::Halt WorkflowRun::durationExceeded(double limitSeconds)
{
    return Halt{Halt::Reason::timedOut,
                fmt::format("the workflow ran longer than budget.maxDurationSeconds ({} s)",
                            trim(limitSeconds))};
}

StepResult WorkflowRun::runLevelFailure(std::string error) const
{
    StepResult failure;
    failure.kind = "workflow";
    failure.status = StepStatus::failed;
    failure.error = std::move(error);
    return failure;
}

RunStatus WorkflowRun::finalStatusLocked(const std::optional<StepResult>& failure)
{
    if (m_halt) {
        switch (m_halt->reason) {
        case Halt::Reason::timedOut:
            m_errors.push_back(m_halt->message);
            return RunStatus::timedOut;
        case Halt::Reason::budget:
            m_errors.push_back(m_halt->message);
            return RunStatus::budgetExceeded;
        case Halt::Reason::canceled:
            if (!m_halt->message.empty())
                m_errors.push_back(m_halt->message);
            return RunStatus::canceled;
        }
        std::unreachable();
    }
    if (std::ranges::any_of(m_results, [](const auto& entry) {
            return entry.second.status == StepStatus::recoveryRequired;
        }))
        return RunStatus::recoveryRequired;
    if (!failure)
        return m_anyContinued ? RunStatus::partiallySucceeded : RunStatus::succeeded;
    if (!failure->stepID.empty())
        m_errors.push_back(fmt::format("step '{}' {}: {}", failure->stepID,
                                       rawValue(failure->status),
                                       failure->error.value_or("no detail")));
    return WorkflowEngine::runStatusForUnhandled(failure->status);
}

void WorkflowRun::finish(std::optional<StepResult> failure)
{
    if (m_watchdog.joinable()) {
        m_watchdog.request_stop();
        m_watchdog.join();
    }
    RunStatus status = RunStatus::failed;
    bool keepsRestoredCheckpoint = false;
    {
        std::lock_guard lock(m_mutex);
        m_finishing = true;
        status = finalStatusLocked(failure);
        // A run that needs recovery keeps the checkpoint it was resumed from.
        keepsRestoredCheckpoint = m_lastCheckpoint && status == RunStatus::recoveryRequired;
    }
    if (!keepsRestoredCheckpoint)
        saveCheckpoint(std::nullopt, false, true);

    WorkflowOutcome outcome;
    {
        std::lock_guard lock(m_mutex);
        setStatusLocked(status);
        outcome.runID = m_runID;
        outcome.workflowID = m_workflowID;
        outcome.status = status;
        outcome.dryRun = m_options.dryRun;
        outcome.steps.reserve(m_order.size());
        for (const auto& key : m_order)
            outcome.steps.push_back(m_results.at(key));
        if (const auto root = m_frameOutputs.find(""); root != m_frameOutputs.end())
            outcome.outputs = root->second;
        outcome.artifacts = m_artifacts;
        outcome.verifications = m_verifications;
        outcome.usage = m_usage;
        outcome.simulations = m_simulations;
        outcome.errors = m_errors;
        outcome.diagnostics = m_diagnostics;
        outcome.startedAt = m_startedAt;
        outcome.endedAt = m_deps.clock->now();
        outcome.checkpoint = std::move(m_lastCheckpoint); // not read after the end
    }
    if (status == RunStatus::succeeded && !m_options.dryRun) {
        // The end is stored before the checkpoint goes: a crash in between
        // then leaves a timeline that says the run succeeded, not a finished
        // run with nothing to resume and nothing to tell how it ended.
        m_events.flush();
        m_deps.checkpoints->remove(m_runID);
    }

    // Every event reaches the sink before anyone learns the outcome.
    m_events.finish();
    {
        std::lock_guard lock(m_mutex);
        m_finalOutcome = std::move(outcome);
        for (const auto& subscriber : m_subscribers) {
            if (const auto stream = subscriber.lock())
                stream->close();
        }
        m_subscribers.clear();
    }
    m_changed.notify_all();
    if (m_onFinished)
        m_onFinished(m_runID);
}

void WorkflowRun::emitEvent(RunEvent::Kind kind, std::optional<std::string> stepID,
                            std::string_view text, JSONValue data)
{
    m_events.emit(kind, std::move(stepID), text, std::move(data));
}

} // namespace tarq::workflow
