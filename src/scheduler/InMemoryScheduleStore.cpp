#include "scheduler/InMemoryScheduleStore.h"

#include <algorithm>
#include <tuple>

namespace tarq::scheduler {
namespace {

bool itemBefore(const QueueItem& a, const QueueItem& b) {
    if (a.dueAt != b.dueAt)
        return a.dueAt < b.dueAt;
    if (a.enqueuedAt != b.enqueuedAt)
        return a.enqueuedAt < b.enqueuedAt;
    return a.id < b.id;
}

} // namespace

InMemoryScheduleStore::InMemoryScheduleStore(std::function<Date()> now) : m_now(std::move(now)) {}

std::vector<Schedule> InMemoryScheduleStore::schedules() {
    std::lock_guard lock(m_mutex);
    std::vector<Schedule> all;
    all.reserve(m_schedules.size());
    for (const auto& [id, schedule] : m_schedules)
        all.push_back(schedule);
    std::ranges::stable_sort(all, [](const Schedule& a, const Schedule& b) {
        if (a.createdAt != b.createdAt)
            return a.createdAt < b.createdAt;
        return a.id < b.id;
    });
    return all;
}

std::optional<Schedule> InMemoryScheduleStore::schedule(const std::string& id) {
    std::lock_guard lock(m_mutex);
    if (auto found = m_schedules.find(id); found != m_schedules.end())
        return found->second;
    return std::nullopt;
}

void InMemoryScheduleStore::saveSchedule(const Schedule& schedule) {
    std::lock_guard lock(m_mutex);
    m_schedules.insert_or_assign(schedule.id, schedule);
}

void InMemoryScheduleStore::removeSchedule(const std::string& id) {
    std::lock_guard lock(m_mutex);
    m_schedules.erase(id);
}

std::vector<QueueItem> InMemoryScheduleStore::queueItems() {
    std::lock_guard lock(m_mutex);
    std::vector<QueueItem> all;
    all.reserve(m_queue.size());
    for (const auto& [id, item] : m_queue)
        all.push_back(item);
    std::ranges::stable_sort(all, itemBefore);
    return all;
}

std::optional<QueueItem> InMemoryScheduleStore::queueItem(const std::string& id) {
    std::lock_guard lock(m_mutex);
    if (auto found = m_queue.find(id); found != m_queue.end())
        return found->second;
    return std::nullopt;
}

std::optional<QueueItem> InMemoryScheduleStore::queueItemByDedupKey(const std::string& dedupKey) {
    std::lock_guard lock(m_mutex);
    const auto key = m_keys.find(dedupKey);
    if (key == m_keys.end())
        return std::nullopt;
    return m_queue.at(key->second);
}

bool InMemoryScheduleStore::enqueue(const QueueItem& item) {
    std::lock_guard lock(m_mutex);
    return enqueueLocked(item);
}

std::vector<bool> InMemoryScheduleStore::enqueueAll(const std::vector<QueueItem>& items) {
    std::lock_guard lock(m_mutex);
    std::vector<bool> stored;
    stored.reserve(items.size());
    for (const auto& item : items)
        stored.push_back(enqueueLocked(item));
    return stored;
}

bool InMemoryScheduleStore::enqueueLocked(const QueueItem& item) {
    if (m_keys.contains(item.dedupKey) || m_queue.contains(item.id))
        return false;
    m_queue.emplace(item.id, item);
    m_keys.emplace(item.dedupKey, item.id);
    return true;
}

void InMemoryScheduleStore::updateQueueItem(const QueueItem& item) {
    std::lock_guard lock(m_mutex);
    const auto stored = m_queue.find(item.id);
    if (stored == m_queue.end())
        return;
    if (stored->second.dedupKey != item.dedupKey) {
        m_keys.erase(stored->second.dedupKey);
        m_keys.insert_or_assign(item.dedupKey, item.id);
    }
    stored->second = item;
}

void InMemoryScheduleStore::removeQueueItem(const std::string& id) {
    std::lock_guard lock(m_mutex);
    const auto stored = m_queue.find(id);
    if (stored == m_queue.end())
        return;
    m_keys.erase(stored->second.dedupKey);
    m_queue.erase(stored);
}

std::optional<QueueItem>
InMemoryScheduleStore::claimNext(Date now, const std::function<bool(const QueueItem&)>& eligible,
                                 const std::optional<std::string>& claimer) {
    std::lock_guard lock(m_mutex);
    QueueItem* best = nullptr;
    for (auto& [id, item] : m_queue) {
        if (item.status != QueueItem::Status::pending || item.dueAt > now || !eligible(item))
            continue;
        if (!best || itemBefore(item, *best))
            best = &item;
    }
    if (!best)
        return std::nullopt;
    best->status = QueueItem::Status::running;
    if (claimer)
        best->claimedBy = claimer;
    return *best;
}

bool InMemoryScheduleStore::acquireLease(const std::string& name, const std::string& owner,
                                         double ttlSeconds) {
    std::lock_guard lock(m_mutex);
    const Date t = m_now();
    if (auto held = m_leases.find(name);
        held != m_leases.end() && held->second.owner != owner && held->second.expiresAt > t)
        return false;
    m_leases.insert_or_assign(name, Lease{owner, t.addingSeconds(ttlSeconds)});
    return true;
}

void InMemoryScheduleStore::releaseLease(const std::string& name, const std::string& owner) {
    std::lock_guard lock(m_mutex);
    if (auto held = m_leases.find(name); held != m_leases.end() && held->second.owner == owner)
        m_leases.erase(held);
}

std::optional<std::string> InMemoryScheduleStore::leaseOwner(const std::string& name) {
    std::lock_guard lock(m_mutex);
    if (auto held = m_leases.find(name); held != m_leases.end() && held->second.expiresAt > m_now())
        return held->second.owner;
    return std::nullopt;
}

std::optional<Date> InMemoryScheduleStore::leaseExpiry(const std::string& name) {
    std::lock_guard lock(m_mutex);
    if (auto held = m_leases.find(name); held != m_leases.end() && held->second.expiresAt > m_now())
        return held->second.expiresAt;
    return std::nullopt;
}

} // namespace tarq::scheduler
