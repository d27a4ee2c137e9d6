#include "scheduler/SchedulerEngine.h"

#include "core/UUID.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tarq::scheduler {
namespace {

std::optional<Date> nextAfter(const Schedule& schedule, Date after) {
    return nextFireDate(schedule.trigger, after, schedule.createdAt);
}

bool firesByTime(const Schedule& schedule) {
    return schedule.enabled && !schedule.paused && isTimeBased(schedule.trigger);
}

} // namespace

Schedule SchedulerEngine::loadSchedule(const std::string& scheduleID) {
    auto schedule = m_store.schedule(scheduleID);
    if (!schedule)
        throw SchedulerError::unknownSchedule(scheduleID);
    return std::move(*schedule);
}

void SchedulerEngine::writeBack(const std::string& scheduleID,
                                const std::function<void(Schedule&)>& change) {
    auto stored = m_store.schedule(scheduleID);
    if (!stored)
        return;
    change(*stored);
    m_store.saveSchedule(*stored);
}

Schedule SchedulerEngine::save(const Schedule& schedule) {
    if (auto problems = schedule.problems(); !problems.empty())
        throw SchedulerError::invalidSchedule(std::move(problems));
    Schedule copy = schedule;
    {
        std::lock_guard lock(m_mutex);
        const Date now = m_clock.now();
        if (!copy.lastEvaluatedAt)
            copy.lastEvaluatedAt = now;
        copy.nextFireAt = firesByTime(copy) ? nextAfter(copy, std::max(*copy.lastEvaluatedAt, now))
                                            : std::nullopt;
        m_store.saveSchedule(copy);
    }
    m_wake.signal();
    return copy;
}

void SchedulerEngine::remove(const std::string& scheduleID) {
    {
        std::lock_guard lock(m_mutex);
        m_store.removeSchedule(scheduleID);
        cancelPending(scheduleID, "schedule removed");
    }
    m_wake.signal();
}

void SchedulerEngine::cancelPending(const std::string& scheduleID, const std::string& reason) {
    for (auto item : m_store.queueItems()) {
        if (item.scheduleID != scheduleID || item.status != QueueItem::Status::pending)
            continue;
        item.status = QueueItem::Status::canceled;
        item.reason = reason;
        m_store.updateQueueItem(item);
    }
}

std::vector<Schedule> SchedulerEngine::schedules() {
    std::lock_guard lock(m_mutex);
    return m_store.schedules();
}

std::optional<Schedule> SchedulerEngine::schedule(const std::string& id) {
    std::lock_guard lock(m_mutex);
    return m_store.schedule(id);
}

std::vector<QueueItem> SchedulerEngine::queue(std::optional<QueueItem::Status> status) {
    std::lock_guard lock(m_mutex);
    auto items = m_store.queueItems();
    if (status)
        std::erase_if(items, [&](const QueueItem& item) { return item.status != *status; });
    return items;
}

void SchedulerEngine::pause(const std::string& scheduleID) {
    {
        std::lock_guard lock(m_mutex);
        auto schedule = loadSchedule(scheduleID);
        schedule.paused = true;
        schedule.nextFireAt = std::nullopt;
        m_store.saveSchedule(schedule);
    }
    m_wake.signal();
}

void SchedulerEngine::resume(const std::string& scheduleID) {
    {
        std::lock_guard lock(m_mutex);
        auto schedule = loadSchedule(scheduleID);
        const Date now = m_clock.now();
        schedule.paused = false;
        schedule.lastEvaluatedAt = now;
        schedule.nextFireAt = schedule.enabled ? nextAfter(schedule, now) : std::nullopt;
        m_store.saveSchedule(schedule);
    }
    m_wake.signal();
}

void SchedulerEngine::disable(const std::string& scheduleID) {
    Lock lock(m_mutex);
    auto schedule = loadSchedule(scheduleID);
    schedule.enabled = false;
    schedule.nextFireAt = std::nullopt;
    m_store.saveSchedule(schedule);
    m_wake.signal();
    cancelPending(scheduleID, "schedule disabled");
}

void SchedulerEngine::enable(const std::string& scheduleID) {
    {
        std::lock_guard lock(m_mutex);
        auto schedule = loadSchedule(scheduleID);
        const Date now = m_clock.now();
        schedule.enabled = true;
        schedule.lastEvaluatedAt = now;
        schedule.nextFireAt = schedule.paused ? std::nullopt : nextAfter(schedule, now);
        m_store.saveSchedule(schedule);
    }
    m_wake.signal();
}

QueueItem SchedulerEngine::runNow(const std::string& scheduleID) {
    QueueItem item;
    {
        std::lock_guard lock(m_mutex);
        const auto schedule = loadSchedule(scheduleID);
        const Date now = m_clock.now();
        item = newQueueItem(schedule, now, now, fmt::format("{}@manual-{}", schedule.id, randomUUIDString()),
                        "manual: run now");
        m_store.enqueue(item);
        writeBack(scheduleID, [&](Schedule& stored) { stored.lastFiredAt = now; });
    }
    m_wake.signal();
    return item;
}

std::optional<QueueItem> SchedulerEngine::fire(const std::string& scheduleID,
                                               const std::string& reason,
                                               const std::optional<std::string>& dedupKey) {
    QueueItem item;
    {
        std::lock_guard lock(m_mutex);
        const auto schedule = m_store.schedule(scheduleID);
        if (!schedule || !schedule->enabled || schedule->paused)
            return std::nullopt;
        const Date now = m_clock.now();
        std::string key = dedupKey.value_or(fmt::format(
            "{}@event-{}-{}", schedule->id,
            static_cast<std::int64_t>(std::round(now.unixMilliseconds())),
            randomUUIDString().substr(0, 8)));
        item = newQueueItem(*schedule, now, now, std::move(key), reason);
        if (!m_store.enqueue(item))
            return std::nullopt;
        writeBack(scheduleID, [&](Schedule& stored) { stored.lastFiredAt = now; });
    }
    m_wake.signal();
    return item;
}

void SchedulerEngine::cancel(const std::string& queueItemID) {
    {
        std::lock_guard lock(m_mutex);
        auto item = m_store.queueItem(queueItemID);
        if (!item)
            throw SchedulerError::unknownQueueItem(queueItemID);
        switch (item->status) {
        case QueueItem::Status::succeeded:
        case QueueItem::Status::failed:
        case QueueItem::Status::skipped:
        case QueueItem::Status::canceled:
            return;
        case QueueItem::Status::running:
            if (auto task = m_inFlight.find(item->id); task != m_inFlight.end())
                task->second->request_stop();
            break;
        case QueueItem::Status::pending:
        case QueueItem::Status::waitingApproval:
            break;
        }
        item->status = QueueItem::Status::canceled;
        item->reason = item->reason.empty() ? "canceled" : item->reason + " \u2014 canceled";
        m_store.updateQueueItem(*item);
    }
    m_wake.signal();
}

void SchedulerEngine::resolveApproval(const std::string& queueItemID,
                                      const RunLaunchResult& result) {
    {
        std::lock_guard lock(m_mutex);
        const auto item = m_store.queueItem(queueItemID);
        if (!item)
            throw SchedulerError::unknownQueueItem(queueItemID);
        if (item->status != QueueItem::Status::waitingApproval)
            throw SchedulerError::notWaitingApproval(queueItemID);
        apply(result, *item);
    }
    m_wake.signal();
}

std::vector<std::pair<Schedule, Date>> SchedulerEngine::upcoming(std::int64_t limit) {
    if (limit < 1)
        return {};
    std::vector<std::pair<Schedule, Date>> pairs;
    {
        std::lock_guard lock(m_mutex);
        const Date now = m_clock.now();
        for (const auto& schedule : m_store.schedules()) {
            if (!firesByTime(schedule))
                continue;
            Date cursor = now;
            for (std::int64_t i = 0; i < limit; ++i) {
                const auto t = nextAfter(schedule, cursor);
                if (!t)
                    break;
                pairs.emplace_back(schedule, *t);
                cursor = *t;
            }
        }
    }
    std::ranges::stable_sort(pairs, [](const auto& a, const auto& b) {
        if (a.second != b.second)
            return a.second < b.second;
        return a.first.id < b.first.id;
    });
    if (std::int64_t(pairs.size()) > limit)
        pairs.resize(std::size_t(limit));
    return pairs;
}

} // namespace tarq::scheduler
