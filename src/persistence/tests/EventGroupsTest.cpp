#include "persistence/TARQStore.h"

#include "persistence/tests/StoreFixture.h"

#include "platform/InMemorySignal.h"

#include "core/UUID.h"

#include "tests/support/TempDir.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarq::persistence {
namespace {

RunEvent logEvent(const std::string& runID, int n) {
    return RunEvent{.id = randomUUIDString(),
                    .runID = runID,
                    .timestamp = Date::now(),
                    .kind = RunEvent::Kind::log,
                    .text = std::to_string(n)};
}

// Writers of several runs emit at once: each returns only once its event can
// be read back, and every run's events are numbered 1, 2, 3 … in its own
// order.
TEST(EventGroupsTest, ConcurrentEmitsAreStoredBeforeTheyReturn) {
    tarq::test::TempDir temp;
    auto signal = std::make_shared<platform::InMemorySignal>();
    TARQStore store(temp / "tarq.sqlite", signal);
    TARQStore reader(temp / "tarq.sqlite", signal);
    constexpr int kRuns = 6;
    constexpr int kEach = 120;
    std::atomic<int> unseen = 0;
    {
        std::vector<std::jthread> writers;
        for (int run = 0; run < kRuns; ++run) {
            writers.emplace_back([&, run] {
                const std::string runID = "run-" + std::to_string(run);
                for (int n = 1; n <= kEach; ++n) {
                    const auto event = logEvent(runID, n);
                    store.emit(event);
                    const auto stored = reader.events(runID, n - 1, 1);
                    if (stored.size() != 1 || stored[0].id != event.id)
                        ++unseen;
                }
            });
        }
    }
    EXPECT_EQ(unseen, 0);
    for (int run = 0; run < kRuns; ++run) {
        const auto events = store.events("run-" + std::to_string(run), 0, 1000);
        ASSERT_EQ(events.size(), std::size_t(kEach));
        for (int n = 0; n < kEach; ++n) {
            EXPECT_EQ(events[n].seq, n + 1);
            EXPECT_EQ(events[n].text, std::to_string(n + 1));
        }
    }
}

TEST(EventGroupsTest, AppendAllNumbersEachRunInOrder) {
    auto store = TARQStore::inMemory();
    store->append(logEvent("a", 0));
    const auto stored = store->appendAll({logEvent("a", 1), logEvent("b", 1), logEvent("a", 2)});
    EXPECT_EQ(stored[0].seq, 2);
    EXPECT_EQ(stored[1].seq, 1);
    EXPECT_EQ(stored[2].seq, 3);
    EXPECT_EQ(store->eventCount("a"), 3);
}

// A run's batch (the event pump's) is one commit, however many events and
// runs it holds, and keeps its order; a run's consecutive events share one
// inserting statement; an empty batch writes nothing.
TEST(EventGroupsTest, ABatchIsOneCommitInItsOrder) {
    auto store = TARQStore::inMemory();
    store->emit(logEvent("a", 1));
    const auto before = store->writeCounts();
    store->emitAll({logEvent("a", 2), logEvent("b", 1), logEvent("a", 3), logEvent("a", 4)});
    const auto after = store->writeCounts();
    EXPECT_EQ(after.commits - before.commits, 1u);
    EXPECT_EQ(after.statements - before.statements, 3u); // a, b, then a's last two
    const auto events = store->events("a", 0, 10);
    ASSERT_EQ(events.size(), 4u);
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(events[n].seq, n + 1);
        EXPECT_EQ(events[n].text, std::to_string(n + 1));
    }
    EXPECT_EQ(store->eventCount("b"), 1);
    store->emitAll({});
    EXPECT_EQ(store->writeCounts().commits, after.commits);
}

// Run rows, receipts and checkpoint journals written by several runs at once
// join the group commits of their steps: each write is stored, or thrown to
// its own caller, before it returns, and one the database refuses costs the
// others in its group nothing.
class GroupedWritesTest : public test::StoreFixture {};

TEST_F(GroupedWritesTest, RunRowsReceiptsAndJournalsOfRunsAtOnceFailAlone) {
    constexpr int kRuns = 5;
    constexpr int kEach = 30;
    const auto runID = [](int run) { return run < kRuns ? fmt::format("run-{}", run) : "bad"; };
    inspect().exec("CREATE TRIGGER refuse BEFORE INSERT ON runs "
                   "WHEN NEW.id = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const TARQStore::JournalAddress journal{"states", "state-changes", "", "sequence"};
    std::atomic<int> refused = 0;
    std::atomic<int> wrong = 0;
    {
        std::vector<std::jthread> writers;
        for (int run = 0; run <= kRuns; ++run) {
            writers.emplace_back([&, run] {
                RunRecord record;
                record.id = runID(run);
                record.kind = "workflow";
                record.queuedAt = Date::fromReferenceSeconds(1);
                auto address = journal;
                address.id = record.id;
                for (int n = 1; n <= kEach; ++n) {
                    record.title = fmt::format("{} {}", record.id, n);
                    const auto base = JSONValue::object({{"sequence", n}});
                    try {
                        store().saveRun(record);
                        if (run == kRuns)
                            ++wrong; // the refused row came back as stored
                    } catch (const SQLiteError&) {
                        ++refused;
                    }
                    RunReceipt receipt;
                    receipt.runID = record.id;
                    receipt.title = record.title;
                    store().saveReceipt(receipt);
                    if (!store().putJournalBase(base, address))
                        ++wrong;
                    if (n % 10 == 0 && !store().removeJournal(address))
                        ++wrong;
                    store().emit(RunEvent{.id = randomUUIDString(), .runID = record.id,
                                          .timestamp = Date::now(), .kind = RunEvent::Kind::log,
                                          .text = std::to_string(n)});
                }
            });
        }
    }
    EXPECT_EQ(refused, kEach);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(store().run("bad"), std::nullopt);
    for (int run = 0; run <= kRuns; ++run) {
        const auto id = runID(run);
        if (run < kRuns) {
            const auto record = store().run(id);
            ASSERT_TRUE(record) << id;
            EXPECT_EQ(record->title, fmt::format("{} {}", id, kEach));
        }
        const auto receipt = store().receipt(id);
        ASSERT_TRUE(receipt) << id;
        EXPECT_EQ(receipt->title, fmt::format("{} {}", id, kEach));
        EXPECT_EQ(store().eventCount(id), kEach) << id;
    }
    EXPECT_EQ(store().count("states"), 0) << "every journal was removed last";
}

} // namespace
} // namespace tarq::persistence
