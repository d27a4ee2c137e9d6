#include "scheduler/SchedulerEngine.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace tarq::scheduler {
namespace {

constexpr const char* kInterrupted =
    "interrupted: the scheduler stopped while this run was in flight; it is not retried "
    "automatically";

template <class... Visitors> struct Overloaded : Visitors... {
    using Visitors::operator()...;
};

} // namespace

void SchedulerEngine::recoverInterruptedRuns() {
    for (auto item : m_store.queueItems()) {
        if (item.status != QueueItem::Status::running || m_inFlight.contains(item.id))
            continue;
        // Another live process's run is still going: its claimer writes it back.
        if (item.claimedBy && *item.claimedBy != m_owner && m_hooks.claimerIsGone &&
            !m_hooks.claimerIsGone(*item.claimedBy))
            continue;
        item.status = QueueItem::Status::failed;
        item.lastError = kInterrupted;
        m_store.updateQueueItem(item);
    }
}

void SchedulerEngine::dispatch(TickSummary& summary) {
    reapExitedTasks();
    dispatchPass(summary);
}

void SchedulerEngine::dispatchPass(TickSummary& summary) {
    while (std::int64_t(m_inFlight.size()) < m_configuration.maxConcurrentRuns) {
        const Date now = m_clock.now();
        const auto items = m_store.queueItems();
        // Nothing due: the schedules need not be read.
        if (std::ranges::none_of(items, [&](const QueueItem& item) {
                return item.status == QueueItem::Status::pending && !(item.dueAt > now);
            }))
            return;
        std::map<std::string, Schedule> schedules;
        for (auto& schedule : m_store.schedules())
            schedules.try_emplace(schedule.id, std::move(schedule));
        // One evaluation queues a schedule's catch-up runs and its on-time run
        // together (same enqueuedAt): they run one after another, so a run of
        // that batch holds the rest back rather than skipping them.
        std::map<std::string, std::int64_t> active;
        std::map<std::pair<std::string, Date>, std::int64_t> activeOfBatch;
        for (const auto& item : items) {
            if (item.status == QueueItem::Status::running ||
                item.status == QueueItem::Status::waitingApproval) {
                ++active[item.workflowID];
                ++activeOfBatch[{item.scheduleID, item.enqueuedAt}];
            }
        }

        const auto heldByPause = [](const Schedule& schedule, const QueueItem& item) {
            return schedule.paused && !item.dedupKey.starts_with(schedule.id + "@manual-");
        };

        std::set<std::string> heldBack;
        for (auto item : items) {
            if (item.status != QueueItem::Status::pending || item.dueAt > now)
                continue;
            const auto found = schedules.find(item.scheduleID);
            if (found == schedules.end()) {
                item.status = QueueItem::Status::canceled;
                item.reason = "schedule removed";
                m_store.updateQueueItem(item);
                continue;
            }
            const Schedule& schedule = found->second;
            if (heldByPause(schedule, item)) {
                heldBack.insert(item.id);
                continue;
            }
            const std::int64_t running = active.contains(item.workflowID) ? active[item.workflowID] : 0;
            if (std::holds_alternative<ConcurrencyCases::SkipIfRunning>(schedule.concurrency)) {
                const auto batch = activeOfBatch.find({item.scheduleID, item.enqueuedAt});
                const std::int64_t ofBatch = batch == activeOfBatch.end() ? 0 : batch->second;
                if (running > ofBatch) {
                    item.status = QueueItem::Status::skipped;
                    item.reason = "skipped: a previous run of this workflow was still active "
                                  "(policy skipIfRunning)";
                    m_store.updateQueueItem(item);
                    ++summary.skipped;
                } else if (ofBatch > 0) {
                    heldBack.insert(item.id);
                }
            } else if (running >= capacity(schedule.concurrency)) {
                heldBack.insert(item.id);
            }
        }

        auto claimed = m_store.claimNext(
            now, [&](const QueueItem& item) { return !heldBack.contains(item.id); }, m_owner);
        if (!claimed)
            return;
        const auto found = schedules.find(claimed->scheduleID);
        if (found == schedules.end()) {
            claimed->status = QueueItem::Status::canceled;
            claimed->reason = "schedule removed";
            m_store.updateQueueItem(*claimed);
            continue;
        }
        ++summary.launched;
        launch(*claimed, found->second);
    }
}

void SchedulerEngine::launch(const QueueItem& item, const Schedule& schedule) {
    auto stop = std::make_shared<std::stop_source>();
    auto exited = std::make_shared<std::atomic<bool>>(false);
    m_inFlight[item.id] = stop;
    ++m_unsettled;
    std::jthread thread([this, item, schedule, stop, exited](std::stop_token) {
        RunLaunchResult result = RunLaunchCases::Failed{std::nullopt, "The launcher failed", false};
        try {
            result = m_launcher(item, schedule, stop->get_token());
        } catch (const std::exception& error) {
            result = RunLaunchCases::Failed{std::nullopt, error.what(), false};
        }
        finish(item.id, result);
        *exited = true;
    });
    m_tasks.push_back(Task{std::move(exited), std::move(thread)});
}

void SchedulerEngine::finish(const std::string& itemID, const RunLaunchResult& result) {
    {
        std::lock_guard lock(m_mutex);
        m_inFlight.erase(itemID);
        try {
            const auto item = m_store.queueItem(itemID);
            if (item && item->status == QueueItem::Status::running)
                apply(result, *item);
            if (m_isActive && !m_stopped) {
                TickSummary discarded;
                dispatchPass(discarded);
            }
        } catch (const std::exception&) {
            // Left as the store has it; recovery fails it once an engine regains the lease.
        }
        --m_unsettled;
    }
    m_settled.notify_all();
    m_wake.signal();
}

void SchedulerEngine::apply(const RunLaunchResult& result, QueueItem item) {
    std::visit(Overloaded{
                   [&](const RunLaunchCases::Succeeded&) {
                       item.status = QueueItem::Status::succeeded;
                   },
                   [&](const RunLaunchCases::Canceled&) {
                       item.status = QueueItem::Status::canceled;
                   },
                   [&](const RunLaunchCases::WaitingApproval&) {
                       item.status = QueueItem::Status::waitingApproval;
                       item.reason = item.reason.empty()
                                         ? "waiting for approval"
                                         : item.reason + " \u2014 waiting for approval";
                   },
                   [&](const RunLaunchCases::Failed& failed) {
                       item.lastError = failed.error;
                       const auto schedule = m_store.schedule(item.scheduleID);
                       if (failed.retryable && schedule && schedule->maxRetries >= item.attempt) {
                           const double delay =
                               std::min(std::pow(2.0, double(item.attempt - 1)) *
                                            schedule->retryBackoffSeconds,
                                        m_configuration.maxBackoffSeconds);
                           ++item.attempt;
                           item.status = QueueItem::Status::pending;
                           item.dueAt = m_clock.now().addingSeconds(delay);
                       } else {
                           item.status = QueueItem::Status::failed;
                       }
                   },
               },
               result);
    if (const auto& runID = launchRunID(result))
        item.runID = runID;
    m_store.updateQueueItem(item);
}

void SchedulerEngine::reapExitedTasks() {
    std::erase_if(m_tasks, [](Task& task) { return task.exited->load(); });
}

} // namespace tarq::scheduler
