#include "persistence/TARQStore.h"

#include "platform/InMemorySignal.h"

#include "core/UUID.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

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
    test::TempDir temp;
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
// runs it holds, and keeps its order; an empty one writes nothing.
TEST(EventGroupsTest, ABatchIsOneCommitInItsOrder) {
    auto store = TARQStore::inMemory();
    store->emit(logEvent("a", 1));
    const auto before = store->writeCounts();
    store->emitAll({logEvent("a", 2), logEvent("b", 1), logEvent("a", 3), logEvent("a", 4)});
    const auto after = store->writeCounts();
    EXPECT_EQ(after.commits - before.commits, 1u);
    EXPECT_EQ(after.statements - before.statements, 4u);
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

} // namespace
} // namespace tarq::persistence
