// Following, controlling, resuming and stopping runs.
#include "services/RunManager.h"

#include "services/Collections.h"

#include "core/Log.h"
#include "core/NumberText.h"
#include "core/UUID.h"

#include <fmt/format.h>

namespace tarq::services {
namespace {

Logger logger() {
    return Logger("services");
}

// The statuses a run passes through before its end.
bool isUnderway(RunStatus status) {
    return !isTerminal(status);
}

constexpr const char* kExecutingText = "This run is still executing and cannot be resumed.";
constexpr const char* kInterruptedText =
    "Interrupted: the process running it stopped before its progress was saved, so it cannot be "
    "resumed. Check what it did and run it again.";

} // namespace

agent::AgentObserver RunManager::makeObserver(const std::string& runID) {
    agent::AgentObserver observer;
    LiveHub* live = &m_live;
    observer.onTextDelta = [live, runID](const std::string& delta) {
        live->publish(runID, LiveUpdateCases::Text{delta});
    };
    observer.onReasoningDelta = [live, runID](const std::string& delta) {
        live->publish(runID, LiveUpdateCases::Reasoning{delta});
    };
    observer.onToolStarted = [live, runID](const ToolCall& call) {
        live->publish(runID, LiveUpdateCases::ToolStarted{call});
    };
    observer.onToolFinished = [live, runID](const ToolCall& call, const ToolResult& result) {
        live->publish(runID, LiveUpdateCases::ToolFinished{call, result});
    };
    observer.onToolProgress = [live, runID](const std::string& callID, const ToolProgress& progress) {
        live->publish(runID, LiveUpdateCases::ToolProgressed{callID, progress});
    };
    observer.onPlan = [live, runID](const AgentPlan& plan) {
        live->publish(runID, LiveUpdateCases::Plan{plan});
    };
    // The note goes to the store on the manager's queue, one at a time and in
    // order, so the runtime never waits for it.
    observer.onStatus = [this, runID](RunStatus status) {
        m_live.publish(runID, LiveUpdateCases::Status{status});
        m_statusNotes.after({}, [this, runID, status] { noteStatus(runID, status); });
    };
    observer.onUsage = [live, runID](const RunUsage& usage) {
        live->publish(runID, LiveUpdateCases::Usage{usage});
    };
    return observer;
}

void RunManager::noteStatus(const std::string& runID, RunStatus status) {
    if (!isUnderway(status) || !isActive(runID))
        return;
    try {
        auto record = m_services.store.run(runID);
        if (!record || !isUnderway(record->status))
            return;
        record->status = status;
        m_services.store.advanceRun(*record);
    } catch (const std::exception& error) {
        logger().error("status {} of run {} was not stored: {}", enumName(status), runID,
                       error.what());
    }
}

void RunManager::registerRun(const std::string& runID, std::shared_future<RunRecord> task,
                             std::function<void(const std::string&)> cancel) {
    std::lock_guard lock(m_mutex);
    m_active.insert_or_assign(runID, Active{nullptr, std::move(cancel), std::move(task), 0});
}

std::vector<std::string> RunManager::activeRunIDs() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> ids;
    for (const auto& [id, active] : m_active)
        ids.push_back(id);
    return ids;
}

bool RunManager::isActive(const std::string& runID) const {
    std::lock_guard lock(m_mutex);
    return m_active.contains(runID);
}

void RunManager::stopRun(const std::string& runID, const std::string& reason) {
    std::shared_ptr<agent::RunControl> control;
    std::function<void(const std::string&)> canceler;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_active.find(runID); found != m_active.end()) {
            control = found->second.control;
            canceler = found->second.cancel;
        }
    }
    if (control)
        control->cancel(reason);
    if (canceler)
        canceler(reason);
}

void RunManager::cancel(const std::string& runID, const std::string& reason) {
    // Before the run stops its calls: a call waiting for approval says the
    // stop ended it, as nobody refused it.
    m_services.executor.noteStopReason(runID, reason.empty() ? kStoppedReason : reason);
    stopRun(runID, reason);
    m_services.executor.cancel(runID);
    m_services.approvals.denyAll(runID, "The run was canceled.");
}

namespace {

template <class Action>
void withControl(std::mutex& mutex, const auto& active, const std::string& runID, Action action) {
    std::shared_ptr<agent::RunControl> control;
    {
        std::lock_guard lock(mutex);
        if (auto found = active.find(runID); found != active.end())
            control = found->second.control;
    }
    if (control)
        action(*control);
}

} // namespace

void RunManager::pause(const std::string& runID) {
    withControl(m_mutex, m_active, runID, [](agent::RunControl& control) { control.pause(); });
}

void RunManager::resume(const std::string& runID) {
    withControl(m_mutex, m_active, runID, [](agent::RunControl& control) { control.resume(); });
}

void RunManager::steer(const std::string& runID, const std::string& instruction,
                       const std::string& instructionID) {
    withControl(m_mutex, m_active, runID,
                [&](agent::RunControl& control) { control.steer(instruction, instructionID); });
}

std::optional<RunRecord> RunManager::wait(const std::string& runID) {
    std::optional<std::shared_future<RunRecord>> task;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_active.find(runID); found != m_active.end())
            task = found->second.task;
    }
    if (task && task->valid())
        return task->get();
    try {
        return m_services.store.run(runID);
    } catch (const std::exception& error) {
        logger().error("run {} could not be read: {}", runID, error.what());
        return std::nullopt;
    }
}

void RunManager::resumeAgentRun(const std::string& runID, agent::InFlightResolution resolution) {
    std::lock_guard resuming(m_resumeMutex);
    if (isActive(runID))
        throw RunError::invalid(kExecutingText);
    auto checkpoint = m_checkpoints.load(runID);
    if (!checkpoint) {
        if (settleAgentRun(runID) == Settling::executing)
            throw RunError::invalid(kExecutingText);
        throw RunError::notFound("A checkpoint for this run");
    }
    auto record = m_services.store.run(runID);
    if (!record)
        throw RunError::notFound("A checkpoint for this run");
    if (isTerminal(record->status) && record->status != RunStatus::recoveryRequired)
        throw RunError::invalid("This run has finished and cannot be resumed.");

    const AppSettings settings = this->settings();
    std::unique_lock spend(m_spendMutex);
    AgentTask task = checkpoint->task;
    task.budget.maxCostUSD = reserveSpend(settings, task.budget.maxCostUSD);
    // The run keeps the grants it was started with: checks only, no new grant.
    grantWorkspace(WorkspaceAccess::none, task.workingDirectory, runID);
    // Makes this store the run's owner, unless another that is alive has it
    // (this store's own claim is let go first: the run is not active here).
    m_services.store.releaseRun(runID);
    if (!m_services.store.claimRun(runID))
        throw RunError::invalid(kExecutingText);

    record->status = RunStatus::recovering;
    record->endedAt.reset();
    // The interruption is behind it now; its end writes its own error, if any.
    record->errorSummary.reset();
    m_services.store.saveRun(*record);

    Launch made;
    made.request.task = std::move(task);
    made.request.profile = checkpoint->profile;
    made.request.runID = runID;
    made.request.resumeFrom = std::move(*checkpoint);
    made.request.inFlight = resolution;
    made.record = std::move(*record);
    launch(std::move(made));
}

RunManager::Settling RunManager::settleAgentRun(const std::string& runID) {
    return settleUnfinished(
        runID, "agent", [&] { return m_checkpoints.load(runID).has_value(); },
        [](const RunEvent& event) -> std::optional<RunStatus> {
            // The runtime clears a finished run's checkpoint after its
            // receipt is stored and before its last status is.
            if (event.kind != RunEvent::Kind::statusChanged &&
                event.kind != RunEvent::Kind::receipt)
                return std::nullopt;
            const auto* status = event.data.find("status");
            return status && status->isString() ? enumFromName<RunStatus>(*status->stringValue())
                                                : std::nullopt;
        });
}

RunManager::Settling RunManager::settleUnfinished(const std::string& runID, const std::string& kind,
                                                  const std::function<bool()>& hasCheckpoint,
                                                  const EndReading& endOf) {
    try {
        auto record = m_services.store.run(runID);
        if (!record || record->kind != kind || record->endedAt ||
            (isTerminal(record->status) && record->status != RunStatus::recoveryRequired))
            return Settling::kept;
        if (isActive(runID))
            return Settling::executing;
        m_services.store.releaseRun(runID);
        if (!m_services.store.claimRun(runID))
            return Settling::executing;
        if (hasCheckpoint()) {
            m_services.store.releaseRun(runID);
            return Settling::kept;
        }
        std::optional<RunStatus> ended;
        constexpr std::int64_t kPage = 5000;
        for (std::int64_t after = 0;;) {
            const auto events = m_services.store.events(runID, after, kPage);
            for (const auto& event : events) {
                const auto status = endOf(event);
                if (status && isTerminal(*status) && *status != RunStatus::recoveryRequired)
                    ended = status;
            }
            if (std::int64_t(events.size()) < kPage)
                break;
            after = events.back().seq;
        }
        record->status = ended.value_or(RunStatus::failed);
        if (!ended)
            record->errorSummary = kInterruptedText;
        else if (*ended == RunStatus::succeeded)
            record->errorSummary.reset();
        record->endedAt = Date::now();
        m_services.store.saveRun(*record);
        m_services.store.releaseRun(runID);
        m_live.publish(runID, LiveUpdateCases::Finished{record->status});
        m_live.finish(runID);
        return Settling::settled;
    } catch (const std::exception& error) {
        logger().error("run {} could not be settled: {}", runID, error.what());
        return Settling::kept;
    }
}

void RunManager::emergencyStop() {
    ++m_emergencyStops;
    const auto ids = activeRunIDs();
    JSONValue::Array runs;
    for (const auto& id : ids)
        runs.emplace_back(id);
    m_services.audit.record(AuditEntry{
        randomUUIDString(), Date::now(), AuditEntry::Kind::emergencyStop, std::nullopt,
        std::nullopt, std::nullopt,
        "Emergency stop: " + counted(static_cast<std::int64_t>(ids.size()), "run", "runs") +
            " stopped",
        JSONValue::object({{"runs", JSONValue(std::move(runs))}})});
    // Before the runs stop their calls: a call waiting for approval says the stop ended it.
    m_services.executor.noteStopReason(kEmergencyStopReason);
    for (const auto& id : ids)
        stopRun(id, kEmergencyStopReason);
    m_services.executor.cancelAll();
    m_services.runner.killAll();
    m_services.approvals.denyAll("Emergency stop");
    m_services.interaction.cancelAll();
    m_services.browser.closeAll();
}

void RunManager::revokeAllGrants() {
    m_services.policy.revokeAll();
}

std::vector<RunRecord> RunManager::recoverInterrupted(
    Date startedAt, persistence::TARQStore::ExpiredOwners expired) {
    std::vector<RunRecord> marked;
    try {
        marked = m_services.store.markInterruptedRuns(startedAt, expired);
    } catch (const std::exception& error) {
        logger().error("interrupted runs could not be marked: {}", error.what());
        return {};
    }
    std::lock_guard resuming(m_resumeMutex);
    std::erase_if(marked, [&](const RunRecord& record) {
        return record.kind == "agent" && !m_checkpoints.load(record.id) &&
               settleAgentRun(record.id) == Settling::settled;
    });
    return marked;
}

} // namespace tarq::services
