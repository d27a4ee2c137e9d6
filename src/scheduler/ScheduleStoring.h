#pragma once

#include "scheduler/ScheduleTypes.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarq::scheduler {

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
    // enqueue of each item in order, as one step that reads the stored keys
    // once (a backlog costs what it holds, not its square): an item whose
    // dedupKey is stored or taken by an earlier item of the batch is not
    // stored. Whether each item was stored, in order. All or nothing when it
    // throws.
    virtual std::vector<bool> enqueueAll(const std::vector<QueueItem>& items) = 0;
    virtual void updateQueueItem(const QueueItem& item) = 0;
    virtual void removeQueueItem(const std::string& id) = 0;
    // Marks running and answers the pending item due at or before `now` that
    // `eligible` accepts, earliest dueAt first, then earliest enqueuedAt; no
    // item is ever handed out twice. The claimed item records `claimer` as its
    // claimedBy (left as it was when absent). `eligible` must not call the store.
    virtual std::optional<QueueItem>
    claimNext(Date now, const std::function<bool(const QueueItem&)>& eligible,
              const std::optional<std::string>& claimer) = 0;
    // Takes a free or expired lease, or renews the caller's (the expiry becomes
    // the store's now + ttl); false while another owner's lease is unexpired.
    virtual bool acquireLease(const std::string& name, const std::string& owner,
                              double ttlSeconds) = 0;
    // Removes the lease when `owner` holds it, expired or not.
    virtual void releaseLease(const std::string& name, const std::string& owner) = 0;
    // The holder of the unexpired lease.
    virtual std::optional<std::string> leaseOwner(const std::string& name) = 0;
    // When the unexpired lease runs out unless its holder renews it; nothing
    // without one, or when the store cannot tell.
    virtual std::optional<Date> leaseExpiry(const std::string& /*name*/) { return std::nullopt; }

    std::optional<QueueItem> claimNext(Date now,
                                       const std::function<bool(const QueueItem&)>& eligible) {
        return claimNext(now, eligible, std::nullopt);
    }
    // claimNext accepting every item.
    std::optional<QueueItem> claimNext(Date now) {
        return claimNext(now, [](const QueueItem&) { return true; }, std::nullopt);
    }
};

} // namespace tarq::scheduler
