#include "services/StoreScheduleStore.h"

#include "platform/InMemorySignal.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace tarq::services {
namespace {

using persistence::TARQStore;
using namespace scheduler;

Date at(double seconds) {
    return Date::fromReferenceSeconds(700'000'000 + seconds);
}

Schedule schedule(std::string id, Date createdAt) {
    Schedule made;
    made.id = std::move(id);
    made.workflowID = "flow";
    made.name = "Nightly";
    made.trigger = TriggerCases::Cron{"0 3 * * *", "Europe/Berlin"};
    made.missedRunPolicy = MissedRunCases::RunAll{3};
    made.concurrency = ConcurrencyCases::Queue{};
    made.createdAt = createdAt;
    return made;
}

QueueItem item(std::string id, Date dueAt, Date enqueuedAt,
               QueueItem::Status status = QueueItem::Status::pending) {
    QueueItem made;
    made.id = id;
    made.scheduleID = "s";
    made.workflowID = "flow";
    made.dueAt = dueAt;
    made.enqueuedAt = enqueuedAt;
    made.status = status;
    made.dedupKey = "key-" + id;
    made.reason = "Scheduled";
    return made;
}

TEST(StoreScheduleStoreTest, ListsSchedulesByCreationAndDeduplicatesQueueItems) {
    auto store = TARQStore::inMemory();
    StoreScheduleStore schedules(*store);
    schedules.saveSchedule(schedule("ten", at(10)));
    schedules.saveSchedule(schedule("nine", at(9)));
    schedules.saveSchedule(schedule("eleven", at(11)));
    std::vector<std::string> ids;
    for (const auto& s : schedules.schedules())
        ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"nine", "ten", "eleven"}));
    EXPECT_EQ(schedules.schedule("ten"), schedule("ten", at(10)));

    auto old = item("old", at(0), at(0), QueueItem::Status::succeeded);
    ASSERT_TRUE(schedules.enqueue(old));
    auto again = item("new", at(1), at(1));
    again.dedupKey = old.dedupKey;
    EXPECT_FALSE(schedules.enqueue(again));
    EXPECT_EQ(schedules.queueItem("new"), std::nullopt);
    EXPECT_EQ(schedules.queueItemByDedupKey(old.dedupKey), old);

    schedules.prune(7, at(8 * 86'400));
    EXPECT_TRUE(schedules.enqueue(again));
    schedules.removeSchedule("ten");
    EXPECT_EQ(schedules.schedule("ten"), std::nullopt);
    EXPECT_EQ(schedules.queueItems().size(), 1u);
}

TEST(StoreScheduleStoreTest, ClaimsTheEarliestDueEligiblePendingItem) {
    auto store = TARQStore::inMemory();
    StoreScheduleStore schedules(*store);
    const Date now = at(1000);
    schedules.enqueue(item("running", at(0), at(0), QueueItem::Status::running));
    schedules.enqueue(item("approval", at(0), at(0), QueueItem::Status::waitingApproval));
    schedules.enqueue(item("later", at(1001), at(0)));
    schedules.enqueue(item("second", now, at(5)));
    schedules.enqueue(item("first", now, at(4)));
    schedules.enqueue(item("refused", at(10), at(0)));

    const auto notRefused = [](const QueueItem& i) { return i.id != "refused"; };
    auto claimed = schedules.claimNext(now, notRefused);
    ASSERT_TRUE(claimed);
    auto expected = item("first", now, at(4), QueueItem::Status::running);
    EXPECT_EQ(*claimed, expected);
    EXPECT_EQ(schedules.queueItem("first"), expected);
    EXPECT_EQ(schedules.claimNext(now, notRefused)->id, "second");
    EXPECT_EQ(schedules.claimNext(now, notRefused), std::nullopt);
    EXPECT_EQ(schedules.queueItem("refused")->status, QueueItem::Status::pending);
    EXPECT_EQ(schedules.claimNext(now)->id, "refused");
}

TEST(StoreScheduleStoreTest, PruneRemovesOnlyOldSettledItems) {
    auto store = TARQStore::inMemory();
    StoreScheduleStore schedules(*store);
    const Date now = at(100 * 86'400);
    schedules.enqueue(item("eightDays", at(0), at(92 * 86'400), QueueItem::Status::failed));
    schedules.enqueue(item("sixDays", at(0), at(94 * 86'400), QueueItem::Status::failed));
    schedules.enqueue(item("month", at(0), at(70 * 86'400), QueueItem::Status::pending));
    schedules.prune(7, now);
    EXPECT_EQ(schedules.queueItem("eightDays"), std::nullopt);
    EXPECT_TRUE(schedules.queueItem("sixDays"));
    EXPECT_TRUE(schedules.queueItem("month"));
    schedules.prune(0, now);
    EXPECT_EQ(schedules.queueItem("sixDays"), std::nullopt);
    EXPECT_TRUE(schedules.queueItem("month"));
}

// A backlog's batch is one transaction on the file: all of it or none.
TEST(StoreScheduleStoreTest, ABatchIsOneTransaction) {
    test::TempDir temp;
    auto signal = std::make_shared<platform::InMemorySignal>();
    TARQStore first(temp / "tarq.sqlite", signal);
    TARQStore second(temp / "tarq.sqlite", signal);
    StoreScheduleStore writer(first), reader(second);
    ASSERT_TRUE(writer.enqueue(item("queued", at(0), at(0))));

    auto notices = first.changes();
    std::vector<QueueItem> batch;
    for (int i = 0; i < 50; ++i)
        batch.push_back(item(std::to_string(i), at(i), at(0)));
    batch.push_back(item("queued again", at(0), at(0)));
    batch.back().dedupKey = "key-queued";
    const auto stored = writer.enqueueAll(batch);
    EXPECT_EQ(std::ranges::count(stored, true), 50);
    EXPECT_FALSE(stored.back());
    std::size_t writes = 0;
    while (const auto notice = notices.tryNext())
        writes += *notice == persistence::StoreChange::collection("schedule-queue");
    EXPECT_EQ(writes, 1u);
    EXPECT_EQ(reader.queueItems().size(), 51u);

    // The last item cannot be stored: nothing before it is either.
    EXPECT_THROW(writer.enqueueAll({item("kept out", at(0), at(0)), item("", at(0), at(0))}),
                 persistence::StoreError);
    EXPECT_EQ(reader.queueItem("kept out"), std::nullopt);
    EXPECT_EQ(reader.queueItems().size(), 51u);
}

// Two processes' stores over one file, each with writers of its own: no key
// is enqueued twice and no item claimed twice.
TEST(StoreScheduleStoreTest, EnqueueAndClaimHoldAcrossStoresOfOneFile) {
    test::TempDir temp;
    auto signal = std::make_shared<platform::InMemorySignal>();
    TARQStore first(temp / "tarq.sqlite", signal);
    TARQStore second(temp / "tarq.sqlite", signal);
    StoreScheduleStore a(first), b(second);
    constexpr int kItems = 24;

    std::atomic<int> added = 0;
    {
        std::vector<std::jthread> writers;
        for (int writer = 0; writer < 4; ++writer) {
            writers.emplace_back([&, writer] {
                auto& target = writer % 2 ? a : b;
                for (int i = 0; i < kItems; ++i) {
                    auto made = item(std::to_string(writer) + "-" + std::to_string(i), at(i), at(i));
                    made.dedupKey = "k" + std::to_string(i);
                    if (target.enqueue(made))
                        ++added;
                }
            });
        }
    }
    EXPECT_EQ(added, kItems);

    std::mutex mutex;
    std::multiset<std::string> claimed;
    {
        std::vector<std::jthread> claimers;
        for (int claimer = 0; claimer < 4; ++claimer) {
            claimers.emplace_back([&, claimer] {
                auto& source = claimer % 2 ? a : b;
                while (auto next = source.claimNext(at(kItems))) {
                    std::lock_guard lock(mutex);
                    claimed.insert(next->dedupKey);
                }
            });
        }
    }
    EXPECT_EQ(claimed.size(), std::size_t(kItems));
    EXPECT_EQ(std::set<std::string>(claimed.begin(), claimed.end()).size(), std::size_t(kItems));
}

} // namespace
} // namespace tarq::services
