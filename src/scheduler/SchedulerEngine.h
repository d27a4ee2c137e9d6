#pragma once

#include "scheduler/ScheduleStoring.h"
#include "scheduler/SchedulerClock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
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
class SystemWake;
}

namespace tarq::scheduler {

struct SchedulerConfiguration {
    std::string leaseName = "tarq.scheduler";
    double leaseTTLSeconds = 30;
    double lateToleranceSeconds = 120;
    std::int64_t maxConcurrentRuns = 4; // launched items in flight in this engine
    double maxBackoffSeconds = 3600;
    double heartbeatSeconds = 10; // longest sleep between ticks
    bool observesSystemWake = true;
    std::int64_t missedCountCap = 10000;
    bool operator==(const SchedulerConfiguration&) const = default;
};

struct TickSummary {
    bool active = false;
    std::int64_t enqueued = 0;
    std::int64_t skipped = 0;
    std::int64_t launched = 0;
    std::optional<std::string> error; // what ended the tick early
    bool operator==(const TickSummary&) const = default;
};

class SchedulerError : public std::exception {
public:
    enum class Case { unknownSchedule, unknownQueueItem, invalidSchedule, notWaitingApproval };
    static SchedulerError unknownSchedule(std::string id);
    static SchedulerError unknownQueueItem(std::string id);
    static SchedulerError invalidSchedule(std::vector<std::string> problems);
    static SchedulerError notWaitingApproval(std::string id);

    Case kind() const { return m_case; }
    const std::string& id() const { return m_id; }
    const std::vector<std::string>& problems() const { return m_problems; }
    const char* what() const noexcept override { return m_text.c_str(); }
    bool operator==(const SchedulerError& other) const {
        return m_case == other.m_case && m_id == other.m_id && m_problems == other.m_problems;
    }

private:
    SchedulerError(Case kind, std::string id, std::vector<std::string> problems);
    Case m_case;
    std::string m_id;
    std::vector<std::string> m_problems;
    std::string m_text;
};

// Runs one claimed item and answers when its run has ended or waits for an
// approval. Called on a thread of the engine's own; `stop` is requested when
// the item is canceled or the engine goes away.
using RunLauncher =
    std::function<RunLaunchResult(const QueueItem& item, const Schedule& schedule, std::stop_token)>;

// Optional seams of the engine.
struct SchedulerHooks {
    // True when the process of a lease owner ("app-<pid>") has ended. Recovery
    // fails a running item claimed by another owner only when this says so;
    // without it every other claimer counts as gone.
    std::function<bool(const std::string& owner)> claimerIsGone;
    // The wake source the loop observes while it runs (with observesSystemWake).
    platform::SystemWake* systemWake = nullptr;
};

// Turns stored schedules into workflow runs. Of the processes sharing one
// store, only the holder of the lease `leaseName` evaluates and dispatches;
// each tick takes or renews it. Every operation holds the engine's one mutex
// across its store calls, so operations, ticks and the finishing of launched
// items never interleave within a process. Callable from any thread.
// Operations throw SchedulerError and pass store errors on; tick, run and stop
// never throw. Launched items run on threads of the engine; the destructor
// stops and joins them (their results are then still written back).
class SchedulerEngine {
public:
    SchedulerEngine(ScheduleStoring& store, SchedulerClock& clock, RunLauncher launcher,
                    std::string owner, SchedulerConfiguration configuration = {},
                    SchedulerHooks hooks = {});
    ~SchedulerEngine();
    SchedulerEngine(const SchedulerEngine&) = delete;
    SchedulerEngine& operator=(const SchedulerEngine&) = delete;

    const std::string& owner() const { return m_owner; }
    const SchedulerConfiguration& configuration() const { return m_configuration; }
    // This engine holds the lease (as of its last tick).
    bool isActive() const { return m_isActive.load(); }

    // One scheduling step: lease, recovery when newly active, evaluation of the
    // enabled, unpaused time-based schedules, and dispatch.
    TickSummary tick();
    // Waits until every item launched so far has written back its result.
    void settle();
    // Wakes the loop; callable from any thread, never blocks.
    void storeDidChange() { m_wake.signal(); }
    // Ticks until `stop` is requested or stop() is called, sleeping between
    // ticks until the next due moment, the heartbeat or a wake signal.
    void run(std::stop_token stop);
    // Ends the loop and releases the lease (a failed release is ignored).
    // Launched items are not canceled.
    void stop();

    // Checks problems(), sets lastEvaluatedAt to now when unset and recomputes
    // nextFireAt; answers the stored copy.
    Schedule save(const Schedule& schedule);
    // Deletes the schedule and cancels its pending items ("schedule removed").
    void remove(const std::string& scheduleID);
    std::vector<Schedule> schedules();
    std::optional<Schedule> schedule(const std::string& id);
    std::vector<QueueItem> queue(std::optional<QueueItem::Status> status = std::nullopt);
    void pause(const std::string& scheduleID);
    // Firings of the paused time are dropped.
    void resume(const std::string& scheduleID);
    // Cancels the pending items ("schedule disabled").
    void disable(const std::string& scheduleID);
    // Firings of the disabled time are dropped.
    void enable(const std::string& scheduleID);
    // Queues a run whatever the schedule's state.
    QueueItem runNow(const std::string& scheduleID);
    // Queues an event's run; nothing for a missing, disabled or paused
    // schedule or a duplicate key.
    std::optional<QueueItem> fire(const std::string& scheduleID, const std::string& reason,
                                  const std::optional<std::string>& dedupKey = std::nullopt);
    // A running item's launch is stopped too; a settled item is left alone.
    void cancel(const std::string& queueItemID);
    void resolveApproval(const std::string& queueItemID, const RunLaunchResult& result);
    // The next firings of enabled, unpaused time-based schedules, soonest first
    // (ties by schedule id), at most `limit`.
    std::vector<std::pair<Schedule, Date>> upcoming(std::int64_t limit);

private:
    struct Task {
        std::shared_ptr<std::atomic<bool>> exited;
        std::jthread thread;
    };
    using Lock = std::unique_lock<std::mutex>;

    std::optional<Date> nextDueDate(Date now);
    void evaluate(const Schedule& schedule, Date now, TickSummary& summary);
    void recoverInterruptedRuns();
    void dispatch(TickSummary& summary);
    void dispatchPass(TickSummary& summary);
    void launch(const QueueItem& item, const Schedule& schedule);
    void finish(const std::string& itemID, const RunLaunchResult& result);
    void apply(const RunLaunchResult& result, QueueItem item);
    void cancelPending(const std::string& scheduleID, const std::string& reason);
    Schedule loadSchedule(const std::string& scheduleID);
    // Re-reads the schedule and changes only what `change` sets; a removed
    // schedule is not written again.
    void writeBack(const std::string& scheduleID, const std::function<void(Schedule&)>& change);
    void reapExitedTasks();

    ScheduleStoring& m_store;
    SchedulerClock& m_clock;
    const RunLauncher m_launcher;
    const std::string m_owner;
    const SchedulerConfiguration m_configuration;
    const SchedulerHooks m_hooks;
    WakeSignal m_wake;
    std::atomic<bool> m_isActive = false;
    std::atomic<bool> m_stopped = false;

    std::mutex m_mutex; // guards the fields below and every store call
    std::condition_variable m_settled;
    std::map<std::string, std::shared_ptr<std::stop_source>> m_inFlight;
    std::int64_t m_unsettled = 0;
    std::vector<Task> m_tasks;
};

} // namespace tarq::scheduler
