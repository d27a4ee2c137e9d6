#pragma once

#include "services/StoreScheduleStore.h"
#include "services/WorkflowService.h"

#include "core/JSONValue.h"
#include "core/RunRecord.h"
#include "persistence/TARQStore.h"
#include "scheduler/SchedulerClock.h"
#include "scheduler/SchedulerEngine.h"
#include "scheduler/TriggerMonitor.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarq::platform {
class AppLaunchMonitor;
class BusConnection;
class CrossProcessSignal;
class NetworkMonitor;
class PowerMonitor;
class SystemWake;
} // namespace tarq::platform

namespace tarq::workflow {
struct WorkflowDocument;
}

namespace tarq::services {

// What the scheduler asks of the workflow runs: a scheduled run of a saved
// workflow's current version. The workflow service answers it with startRun
// (and its acceptance check) and the run manager.
struct ScheduledRunRequest {
    std::string workflowID;
    std::map<std::string, JSONValue> parameters; // the schedule's own values
    std::string trigger;                         // the trigger's kind
    bool operator==(const ScheduledRunRequest&) const = default;
};

class ScheduledRunStarting {
public:
    virtual ~ScheduledRunStarting() = default;
    // The started run's id; throws with the user-facing text when the run is
    // refused (a changed acceptance, a missing workflow …).
    virtual std::string startRun(const ScheduledRunRequest& request) = 0;
    // The run's final record once it ended; nothing when there is none.
    virtual std::optional<RunRecord> wait(const std::string& runID) = 0;
    virtual void cancel(const std::string& runID) = 0;
    // Marks the unfinished runs of processes that have gone since as
    // interrupted; called every kOwnerWatch while the scheduler is hosted.
    // Never throws.
    virtual void recoverRunsOfGoneOwners() {}
};

// Scheduled runs as the workflow service starts them: mode scheduled, the
// current version, the acceptance check of startRun; waiting and cancelling
// through the run manager.
class ServiceScheduledRuns final : public ScheduledRunStarting {
public:
    ServiceScheduledRuns(WorkflowService& workflows, RunManager& runs)
        : m_workflows(workflows), m_runs(runs) {}
    std::string startRun(const ScheduledRunRequest& request) override;
    std::optional<RunRecord> wait(const std::string& runID) override;
    void cancel(const std::string& runID) override;
    // The workflow service's recovery, sparing owners whose process still runs.
    void recoverRunsOfGoneOwners() override;

private:
    WorkflowService& m_workflows;
    RunManager& m_runs;
};

// The operating-system sources the hosted scheduler follows; absent ones are
// not followed (tests, a machine without them).
struct SchedulerSystem {
    std::function<std::optional<Date>()> loginDate;
    std::shared_ptr<platform::SystemWake> wake;
    std::shared_ptr<platform::PowerMonitor> power;
    std::shared_ptr<platform::NetworkMonitor> network;
    std::shared_ptr<platform::AppLaunchMonitor> appLaunches;
    // The real ones: logind and UPower on the system bus when it is there,
    // power_supply, rtnetlink, the launched-application scan.
    static SchedulerSystem real();
};

// The workflow service's schedules: schedules derived from workflow
// triggers, schedule management, and the hosting of this process's scheduler
// (engine, trigger monitor, cross-process wake-ups, daily pruning, the watch
// for runs whose process has gone) with the
// launcher that turns queue items into scheduled workflow runs. Callable from
// any thread; never calls out while holding its lock.
class WorkflowScheduling final : public WorkflowScheduleHooks {
public:
    struct Options {
        scheduler::SchedulerConfiguration configuration; // the service's values by default
        std::shared_ptr<scheduler::SchedulerClock> clock; // the wall clock when absent
        SchedulerSystem system;
        // Deliveries of the store's change signal; the system's when absent.
        platform::CrossProcessSignal* changeSignal = nullptr;
        std::function<std::int64_t()> retentionDays = [] { return std::int64_t(90); };

        // The service's values with the real system sources: what the app and
        // the background agent use.
        static Options forThisComputer();
    };

    WorkflowScheduling(persistence::TARQStore& store, ScheduledRunStarting& runs, Options options);
    // With Options::forThisComputer().
    WorkflowScheduling(persistence::TARQStore& store, ScheduledRunStarting& runs)
        : WorkflowScheduling(store, runs, Options::forThisComputer()) {}
    // Stops the scheduler.
    ~WorkflowScheduling() override;
    WorkflowScheduling(const WorkflowScheduling&) = delete;
    WorkflowScheduling& operator=(const WorkflowScheduling&) = delete;

    // "app-<pid>" or "agent-<pid>": the lease owner of this process.
    static std::string ownerName(bool backgroundAgent);
    // How often a hosted scheduler looks for runs whose process has gone
    // (a window or an agent killed): they are marked interrupted by whichever
    // process lives, without waiting for a start or for the lease.
    static constexpr std::chrono::seconds kOwnerWatch{3};

    // Keeps the schedules derived from the workflow's triggers ("<id>#<n>")
    // equal to the document's trigger list. Never throws; when the stored
    // schedules cannot be read nothing changes and the failure is logged.
    void syncSchedules(const std::string& workflowID, const workflow::WorkflowDocument& document) override;
    // The stored schedules changed elsewhere (a workflow deleted with its schedules).
    void storeDidChange() override;
    void stop() override { stopScheduler(); }

    std::vector<scheduler::Schedule> schedules();       // oldest first; empty on a read failure
    std::vector<scheduler::QueueItem> queue();          // newest enqueuedAt first
    // Throws RunError::invalid with the problems joined by "; ". A change of
    // `enabled` acts as the engine's enable/disable (pending items cancelled,
    // the off time not caught up), with or without a running engine.
    void saveSchedule(const scheduler::Schedule& schedule);
    void removeSchedule(const std::string& id);
    // Throws RunError::notFound("Schedule").
    void setSchedule(const std::string& id, bool enabled);
    // Pauses or resumes the stored schedule through the engine (a
    // non-ticking one when none runs here), which reads the record afresh:
    // firings of the paused time are neither run nor reported, and a resume
    // restarts evaluation from now. Throws RunError::notFound("Schedule").
    void setPaused(const std::string& id, bool paused);
    // The editor's save of an existing schedule: copies workflow, name,
    // trigger, enabled, the policies, the retries and the parameter values onto the stored record
    // in one store transaction, keeping lastFiredAt, lastEvaluatedAt, paused
    // and createdAt as the engine left them; nextFireAt too unless the
    // trigger changed, when it is recomputed from lastEvaluatedAt. A change
    // of `enabled` acts as in saveSchedule. Throws RunError::invalid (the
    // problems joined by "; ") and RunError::notFound("Schedule"), nothing
    // written then, and the store's errors.
    void updateSchedule(const scheduler::Schedule& edited);
    std::vector<std::pair<scheduler::Schedule, Date>> upcoming(std::int64_t limit);
    // Whether this session's login time can be read: without it a login
    // trigger never fires here. Asks the system; call it off the UI thread.
    bool canTellLogin() const;

    // Builds and starts the engine, the monitor, the store-change listener and
    // the daily pruning; does nothing when started or starting.
    void startScheduler(const std::string& owner);
    // Takes all of it down; the listener ends too.
    void stopScheduler();
    bool schedulerIsActive();
    // Who fires the schedules of this data folder, as the scheduler's lease
    // tells: this process, the background agent, another window, a holder
    // whose process ended (its lease not run out yet; the scheduler this
    // process runs, or starts once its boot has marked the runs the holder
    // left, takes over then), or nobody. Reads the store; off the UI thread.
    enum class Firing { here, backgroundAgent, anotherWindow, endedHolder, nobody };
    Firing firing();
    // When the scheduler's lease runs out unless its holder renews it: when
    // this process may take over from an ended holder. Nothing without a
    // lease or when it cannot be read.
    std::optional<Date> leaseRunsOut();
    // The engine while started (for its queue operations).
    std::shared_ptr<scheduler::SchedulerEngine> engine();

    // The launcher's work for one claimed item; never throws.
    scheduler::RunLaunchResult launch(const scheduler::QueueItem& item,
                                      const scheduler::Schedule& schedule, std::stop_token stop);

private:
    struct Hosted;
    void refreshMonitor();
    // Gives the monitor the stored schedules; with m_refreshMutex held, so
    // that an older read never lands after a newer one.
    void updateMonitor(scheduler::TriggerMonitor& monitor);
    // Applies an enabled switch as the engine's enable/disable would.
    void switchEnabled(const scheduler::Schedule& schedule);
    // The running engine, or one that never ticks: its operations touch only
    // the schedules and their queue items, not the lease.
    std::shared_ptr<scheduler::SchedulerEngine> operatingEngine();

    persistence::TARQStore& m_store;
    ScheduledRunStarting& m_runs;
    Options m_options;
    StoreScheduleStore m_scheduleStore;
    std::shared_ptr<scheduler::SchedulerClock> m_clock;

    std::mutex m_refreshMutex;        // orders the monitor's refreshes
    std::mutex m_mutex;               // guards the two below
    std::shared_ptr<Hosted> m_hosted; // published once complete
    bool m_starting = false;          // a start is building; a second start returns
};

} // namespace tarq::services
