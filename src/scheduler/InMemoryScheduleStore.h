#pragma once

#include "scheduler/ScheduleStoring.h"

#include <functional>
#include <map>
#include <mutex>

namespace tarq::scheduler {

// The schedule store kept in maps, for tests and for a scheduler that needs
// no durability. Every operation runs under one mutex, so each is atomic
// (`eligible` runs inside the claim and must not call back). Never throws:
// unknown ids are no error, an update of an unknown item is ignored, and
// enqueue also refuses an id that is already stored. Lists sort by
// (createdAt, id) and (dueAt, enqueuedAt, id). Callable from any thread.
class InMemoryScheduleStore final : public ScheduleStoring {
public:
    // `now` is read only by the lease operations.
    explicit InMemoryScheduleStore(std::function<Date()> now = [] { return Date::now(); });

    std::vector<Schedule> schedules() override;
    std::optional<Schedule> schedule(const std::string& id) override;
    void saveSchedule(const Schedule& schedule) override;
    void removeSchedule(const std::string& id) override;
    std::vector<QueueItem> queueItems() override;
    std::optional<QueueItem> queueItem(const std::string& id) override;
    std::optional<QueueItem> queueItemByDedupKey(const std::string& dedupKey) override;
    bool enqueue(const QueueItem& item) override;
    std::vector<bool> enqueueAll(const std::vector<QueueItem>& items) override;
    void updateQueueItem(const QueueItem& item) override;
    void removeQueueItem(const std::string& id) override;
    std::optional<QueueItem> claimNext(Date now,
                                       const std::function<bool(const QueueItem&)>& eligible,
                                       const std::optional<std::string>& claimer) override;
    using ScheduleStoring::claimNext;
    bool acquireLease(const std::string& name, const std::string& owner,
                      double ttlSeconds) override;
    void releaseLease(const std::string& name, const std::string& owner) override;
    std::optional<std::string> leaseOwner(const std::string& name) override;
    std::optional<Date> leaseExpiry(const std::string& name) override;

private:
    bool enqueueLocked(const QueueItem& item);

    struct Lease {
        std::string owner;
        Date expiresAt;
    };

    const std::function<Date()> m_now;
    std::mutex m_mutex; // guards the maps below
    std::map<std::string, Schedule> m_schedules;
    std::map<std::string, QueueItem> m_queue;
    std::map<std::string, std::string> m_keys; // dedupKey → item id
    std::map<std::string, Lease> m_leases;
};

} // namespace tarq::scheduler
