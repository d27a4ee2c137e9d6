#pragma once

#include "services/ScheduleTypes.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarq::services {

// The scheduler's storage: schedules, the queue of due firings and the lease
// that makes one process the dispatcher. Implementations are shared by
// concurrent callers; every operation may throw the implementation's error.
class ScheduleStoring {
public:
    virtual ~ScheduleStoring() = default;

    // Oldest createdAt first.
    virtual std::vector<Schedule> schedules() = 0;
    virtual std::optional<Schedule> schedule(const std::string& id) = 0;
    virtual void saveSchedule(const Schedule& schedule) = 0;
    // Leaves the schedule's queue items alone.
    virtual void removeSchedule(const std::string& id) = 0;
    virtual std::vector<QueueItem> queueItems() = 0;
    virtual std::optional<QueueItem> queueItem(const std::string& id) = 0;
    virtual std::optional<QueueItem> queueItemByDedupKey(const std::string& dedupKey) = 0;
    // Stores the item unless a stored item (of any status) has its dedupKey;
    // true when stored.
    virtual bool enqueue(const QueueItem& item) = 0;
    virtual void updateQueueItem(const QueueItem& item) = 0;
    virtual void removeQueueItem(const std::string& id) = 0;
    // Marks running and answers the pending item due at or before `now` that
    // `eligible` accepts, earliest dueAt first, then earliest enqueuedAt; no
    // item is ever handed out twice. `eligible` must not call the store.
    virtual std::optional<QueueItem>
    claimNext(Date now, const std::function<bool(const QueueItem&)>& eligible) = 0;
    virtual bool acquireLease(const std::string& name, const std::string& owner,
                              double ttlSeconds) = 0;
    virtual void releaseLease(const std::string& name, const std::string& owner) = 0;

    // claimNext accepting every item.
    std::optional<QueueItem> claimNext(Date now) {
        return claimNext(now, [](const QueueItem&) { return true; });
    }
};

} // namespace tarq::services
