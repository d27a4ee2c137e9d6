#pragma once

#include "persistence/TARQStore.h"
#include "scheduler/ScheduleStoring.h"

#include <cstdint>

namespace tarq::services {

using scheduler::QueueItem;
using scheduler::Schedule;

// The scheduler's storage in the store, shared by the application and the
// background agent through the database: schedules in "schedules", queue
// items in "schedule-queue" (each under its id), leases in the lease table.
// Caches nothing. Enqueue and claim each read and write in one transaction,
// so no two items share a key and no item is claimed twice, whichever
// process asks. Callable from any thread; the protocol's operations throw the
// store's errors (a document that does not decode is left out of listings
// and never claimed).
class StoreScheduleStore final : public scheduler::ScheduleStoring {
public:
    explicit StoreScheduleStore(persistence::TARQStore& store) : m_store(store) {}

    // Stable by createdAt: equal instants keep the store's newest-first order.
    std::vector<Schedule> schedules() override;
    std::optional<Schedule> schedule(const std::string& id) override;
    void saveSchedule(const Schedule& schedule) override;
    void removeSchedule(const std::string& id) override;
    // Most recently updated first.
    std::vector<QueueItem> queueItems() override;
    std::optional<QueueItem> queueItem(const std::string& id) override;
    std::optional<QueueItem> queueItemByDedupKey(const std::string& dedupKey) override;
    bool enqueue(const QueueItem& item) override;
    // One transaction, whatever the number of items.
    std::vector<bool> enqueueAll(const std::vector<QueueItem>& items) override;
    void updateQueueItem(const QueueItem& item) override;
    void removeQueueItem(const std::string& id) override;
    // Ties of dueAt and enqueuedAt keep the store's newest-first order.
    std::optional<QueueItem>
    claimNext(Date now, const std::function<bool(const QueueItem&)>& eligible,
              const std::optional<std::string>& claimer) override;
    using ScheduleStoring::claimNext;
    bool acquireLease(const std::string& name, const std::string& owner,
                      double ttlSeconds) override;
    void releaseLease(const std::string& name, const std::string& owner) override;
    std::optional<std::string> leaseOwner(const std::string& name) override;
    std::optional<Date> leaseExpiry(const std::string& name) override;

    // Removes settled items (succeeded, failed, skipped, canceled) enqueued
    // more than `days` × 86,400 seconds before `now`. Never throws: a failing
    // read removes nothing, a failing removal skips that item.
    void prune(std::int64_t days, Date now = Date::now());

private:
    persistence::TARQStore& m_store;
};

} // namespace tarq::services
