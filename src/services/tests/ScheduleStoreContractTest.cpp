#include "services/StoreScheduleStore.h"

#include "scheduler/InMemoryScheduleStore.h"
#include "scheduler/SchedulerClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace tarq::services {
namespace {

using namespace scheduler;
using persistence::TARQStore;
using Status = QueueItem::Status;

const Date T = Date::fromReferenceSeconds(700'000'000);

// The store contract, run over the in-memory store and the database adapter.
class ScheduleStoreContract : public ::testing::TestWithParam<const char*> {
protected:
    ScheduleStoring& store() {
        if (std::string(GetParam()) == "in-memory") {
            m_memory = std::make_unique<InMemoryScheduleStore>([this] { return m_clock.now(); });
            return *m_memory;
        }
        // The database's leases follow the wall clock: expiry cases move the
        // time to live instead of the clock there.
        m_database = TARQStore::inMemory();
        m_adapter = std::make_unique<StoreScheduleStore>(*m_database);
        return *m_adapter;
    }
    bool followsManualClock() const { return std::string(GetParam()) == "in-memory"; }

    static QueueItem item(std::string id, Date dueAt, Date enqueuedAt,
                          Status status = Status::pending) {
        QueueItem made;
        made.id = id;
        made.scheduleID = "s";
        made.workflowID = "flow";
        made.dueAt = dueAt;
        made.enqueuedAt = enqueuedAt;
        made.status = status;
        made.dedupKey = "key-" + id;
        return made;
    }
    static Schedule schedule(std::string id, Date createdAt) {
        Schedule made;
        made.id = std::move(id);
        made.workflowID = "flow";
        made.trigger = TriggerCases::Manual{};
        made.createdAt = createdAt;
        return made;
    }

    ManualSchedulerClock m_clock{T};
    std::unique_ptr<InMemoryScheduleStore> m_memory;
    std::unique_ptr<TARQStore> m_database;
    std::unique_ptr<StoreScheduleStore> m_adapter;
};

TEST_P(ScheduleStoreContract, KeysStayTakenWhileTheirItemIsStored) {
    auto& s = store();
    auto first = item("a", T, T, Status::succeeded);
    ASSERT_TRUE(s.enqueue(first));
    auto second = item("b", T, T);
    second.dedupKey = first.dedupKey;
    EXPECT_FALSE(s.enqueue(second));
    EXPECT_EQ(s.queueItem("b"), std::nullopt);

    first.dedupKey = "renamed";
    s.updateQueueItem(first);
    EXPECT_EQ(s.queueItemByDedupKey("key-a"), std::nullopt);
    EXPECT_EQ(s.queueItemByDedupKey("renamed"), first);
    EXPECT_TRUE(s.enqueue(second));
    s.removeQueueItem("a");
    EXPECT_TRUE(s.enqueue(item("c", T, T)));
    EXPECT_EQ(s.queueItems().size(), 2u);
}

TEST_P(ScheduleStoreContract, ABatchQueuesEachKeyOnce) {
    auto& s = store();
    ASSERT_TRUE(s.enqueue(item("old", T, T, Status::succeeded)));
    auto takenByStored = item("a", T, T);
    takenByStored.dedupKey = "key-old";
    auto takenInBatch = item("b2", T, T);
    takenInBatch.dedupKey = "key-b";
    EXPECT_EQ(s.enqueueAll({takenByStored, item("b", T, T), takenInBatch, item("c", T, T)}),
              (std::vector<bool>{false, true, false, true}));
    std::set<std::string> ids;
    for (const auto& queued : s.queueItems())
        ids.insert(queued.id);
    EXPECT_EQ(ids, (std::set<std::string>{"old", "b", "c"}));
    EXPECT_EQ(s.queueItem("old")->status, Status::succeeded);
    EXPECT_TRUE(s.enqueueAll({}).empty());
}

TEST_P(ScheduleStoreContract, ClaimsTheEarliestDuePendingEligibleItem) {
    auto& s = store();
    s.enqueue(item("running", T, T, Status::running));
    s.enqueue(item("approval", T, T, Status::waitingApproval));
    s.enqueue(item("settled", T, T, Status::failed));
    s.enqueue(item("late", T.addingSeconds(0.001), T));
    s.enqueue(item("second", T, T.addingSeconds(2)));
    s.enqueue(item("first", T, T.addingSeconds(1)));
    s.enqueue(item("refused", T.addingSeconds(-5), T));
    const auto filter = [](const QueueItem& i) { return i.id != "refused"; };

    const auto claimed = s.claimNext(T, filter, std::string("app-1"));
    ASSERT_TRUE(claimed);
    auto expected = item("first", T, T.addingSeconds(1), Status::running);
    expected.claimedBy = "app-1";
    EXPECT_EQ(*claimed, expected);
    EXPECT_EQ(s.queueItem("first"), expected);
    EXPECT_EQ(s.claimNext(T, filter)->id, "second");
    EXPECT_EQ(s.claimNext(T, filter), std::nullopt);
    EXPECT_EQ(s.claimNext(T)->id, "refused");
}

TEST_P(ScheduleStoreContract, SchedulesListOldestFirstAndOutliveNothing) {
    auto& s = store();
    s.saveSchedule(schedule("ten", T.addingSeconds(10)));
    s.saveSchedule(schedule("nine", T.addingSeconds(9)));
    s.enqueue(item("i", T, T));
    std::vector<std::string> ids;
    for (const auto& one : s.schedules())
        ids.push_back(one.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"nine", "ten"}));
    s.removeSchedule("ten");
    s.removeSchedule("absent");
    EXPECT_EQ(s.schedule("ten"), std::nullopt);
    EXPECT_EQ(s.queueItems().size(), 1u);
}

TEST_P(ScheduleStoreContract, LeasesExcludeOtherOwnersUntilTheyExpire) {
    auto& s = store();
    ASSERT_TRUE(s.acquireLease("L", "A", 30));
    EXPECT_FALSE(s.acquireLease("L", "B", 30));
    EXPECT_EQ(s.leaseOwner("L"), "A");
    s.releaseLease("L", "B");
    EXPECT_EQ(s.leaseOwner("L"), "A");
    if (followsManualClock()) {
        m_clock.advance(10);
        ASSERT_TRUE(s.acquireLease("L", "A", 30)); // renewed until t + 40
        m_clock.advance(25);
        EXPECT_FALSE(s.acquireLease("L", "B", 30));
        m_clock.advance(5);
        EXPECT_EQ(s.leaseOwner("L"), std::nullopt);
    } else {
        ASSERT_TRUE(s.acquireLease("L", "A", 0.001)); // a renewal may shorten it
        ASSERT_TRUE(s.acquireLease("L", "A", 0.001));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (s.leaseOwner("L") && std::chrono::steady_clock::now() < until) {
        }
        EXPECT_EQ(s.leaseOwner("L"), std::nullopt);
    }
    EXPECT_TRUE(s.acquireLease("L", "B", 30));
    s.releaseLease("L", "B");
    EXPECT_TRUE(s.acquireLease("L", "A", 30));
}

INSTANTIATE_TEST_SUITE_P(BothStores, ScheduleStoreContract,
                         ::testing::Values("in-memory", "database"),
                         [](const auto& info) { return std::string(info.param) == "in-memory"
                                                           ? std::string("InMemory")
                                                           : std::string("Database"); });

} // namespace
} // namespace tarq::services
