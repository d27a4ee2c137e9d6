#include "scheduler/SchedulerEngine.h"

#include "core/Log.h"
#include "platform/SystemWake.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace tarq::scheduler {

SchedulerError::SchedulerError(Case kind, std::string id, std::vector<std::string> problems)
    : m_case(kind), m_id(std::move(id)), m_problems(std::move(problems)) {
    switch (m_case) {
    case Case::unknownSchedule:
        m_text = fmt::format("No schedule with id {}.", m_id);
        return;
    case Case::unknownQueueItem:
        m_text = fmt::format("No queue item with id {}.", m_id);
        return;
    case Case::invalidSchedule:
        m_text = fmt::format("The schedule is not valid: {}", fmt::join(m_problems, "; "));
        return;
    case Case::notWaitingApproval:
        m_text = fmt::format("Queue item {} is not waiting for approval.", m_id);
        return;
    }
    std::unreachable();
}

SchedulerError SchedulerError::unknownSchedule(std::string id) {
    return {Case::unknownSchedule, std::move(id), {}};
}
SchedulerError SchedulerError::unknownQueueItem(std::string id) {
    return {Case::unknownQueueItem, std::move(id), {}};
}
SchedulerError SchedulerError::invalidSchedule(std::vector<std::string> problems) {
    return {Case::invalidSchedule, {}, std::move(problems)};
}
SchedulerError SchedulerError::notWaitingApproval(std::string id) {
    return {Case::notWaitingApproval, std::move(id), {}};
}

SchedulerEngine::SchedulerEngine(ScheduleStoring& store, SchedulerClock& clock,
                                 RunLauncher launcher, std::string owner,
                                 SchedulerConfiguration configuration, SchedulerHooks hooks)
    : m_store(store), m_clock(clock), m_launcher(std::move(launcher)), m_owner(std::move(owner)),
      m_configuration(std::move(configuration)), m_hooks(std::move(hooks)) {}

SchedulerEngine::~SchedulerEngine() {
    m_stopped = true;
    std::vector<Task> tasks;
    // Launched items finish (and write back) before their threads are joined;
    // a finish may launch more, so keep going until no task is left.
    while (true) {
        {
            std::lock_guard lock(m_mutex);
            for (auto& [id, stop] : m_inFlight)
                stop->request_stop();
            tasks = std::move(m_tasks);
            m_tasks.clear();
        }
        if (tasks.empty())
            return;
        tasks.clear(); // joins
    }
}

TickSummary SchedulerEngine::tick() {
    TickSummary summary;
    std::lock_guard lock(m_mutex);
    try {
        if (!m_store.acquireLease(m_configuration.leaseName, m_owner,
                                  m_configuration.leaseTTLSeconds)) {
            m_isActive = false;
            return summary;
        }
        summary.active = true;
        if (!m_isActive.exchange(true))
            recoverInterruptedRuns();
        const Date now = m_clock.now();
        for (const auto& schedule : m_store.schedules()) {
            if (schedule.enabled && !schedule.paused && isTimeBased(schedule.trigger))
                evaluate(schedule, now, summary);
        }
        dispatch(summary);
    } catch (const std::exception& error) {
        summary.error = error.what();
        Logger("scheduler").error("a scheduler tick ended early: {}", error.what());
    }
    return summary;
}

void SchedulerEngine::settle() {
    Lock lock(m_mutex);
    m_settled.wait(lock, [&] { return m_unsettled == 0; });
}

void SchedulerEngine::run(std::stop_token stop) {
    m_stopped = false;
    std::shared_ptr<void> observer;
    if (m_configuration.observesSystemWake && m_hooks.systemWake)
        observer = m_hooks.systemWake->observe([this] { m_wake.signal(); });
    while (!stop.stop_requested() && !m_stopped) {
        const Date tickedAt = m_clock.now();
        tick();
        const Date now = m_clock.now();
        Date deadline = now.addingSeconds(m_configuration.heartbeatSeconds);
        if (m_isActive) {
            try {
                std::lock_guard lock(m_mutex);
                // Due dates are looked for from the tick's instant: one that fell
                // due while the tick ran makes the loop tick again at once.
                if (auto due = nextDueDate(tickedAt); due && *due < deadline)
                    deadline = std::max(*due, now);
            } catch (const std::exception&) {
                // Nothing counts as due; the heartbeat stands.
            }
        }
        m_wake.waitUntil(deadline, m_clock, stop);
    }
}

void SchedulerEngine::stop() {
    m_stopped = true;
    m_isActive = false;
    try {
        std::lock_guard lock(m_mutex);
        m_store.releaseLease(m_configuration.leaseName, m_owner);
    } catch (const std::exception&) {
        // The lease then expires after its time to live.
    }
    m_wake.signal();
}

std::optional<Date> SchedulerEngine::nextDueDate(Date now) {
    std::optional<Date> result;
    const auto consider = [&](Date date) {
        if (date > now && (!result || date < *result))
            result = date;
    };
    for (const auto& schedule : m_store.schedules()) {
        if (schedule.enabled && !schedule.paused && isTimeBased(schedule.trigger) &&
            schedule.nextFireAt)
            consider(*schedule.nextFireAt);
    }
    for (const auto& item : m_store.queueItems()) {
        if (item.status == QueueItem::Status::pending)
            consider(item.dueAt);
    }
    return result;
}

} // namespace tarq::scheduler
