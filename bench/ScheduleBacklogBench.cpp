// One scheduler evaluation of a schedule that missed 10,000 firings with the
// policy "run all", queued through the store adapter into a new database file,
// against 10,000 plain inserts of the same items into the same table in one
// transaction (the limit). For scale, queueing 1,000 firings one enqueue at a
// time, each reading the queue to check its key.
#include "services/StoreScheduleStore.h"

#include "scheduler/SchedulerEngine.h"

#include "persistence/TARQStore.h"

#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace tarq;
using namespace tarq::scheduler;

constexpr int kBacklog = 10'000;
const Date kNow = *Date::fromISO8601("2025-03-01T10:00:30Z");

// Every minute, last looked at `missed` minutes (and the late tolerance) ago.
Schedule backlogged(int missed) {
    Schedule s;
    s.id = "backlog";
    s.workflowID = "flow";
    s.trigger = TriggerCases::Interval{60};
    s.missedRunPolicy = MissedRunCases::RunAll{missed};
    s.concurrency = ConcurrencyCases::Queue{};
    s.createdAt = kNow.addingSeconds(-60.0 * (missed + 3));
    s.lastEvaluatedAt = s.createdAt;
    return s;
}

// The items an evaluation of the backlog queues.
std::vector<QueueItem> backlogItems(int count) {
    const Schedule s = backlogged(count);
    std::vector<QueueItem> items;
    for (int i = 1; i <= count; ++i) {
        const Date firing = s.createdAt.addingSeconds(60.0 * i);
        items.push_back(newQueueItem(s, firing, kNow, QueueItem::dedupKeyFor(s.id, firing),
                                     "catch-up: scheduled for " + firing.iso8601() +
                                         ", missed while the scheduler was not running"));
    }
    return items;
}

void BM_EvaluateBacklogOf10000(benchmark::State& state) {
    std::int64_t queued = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tarq::test::TempDir folder;
        persistence::TARQStore database(folder / "tarq.sqlite", nullptr);
        services::StoreScheduleStore store(database);
        store.saveSchedule(backlogged(kBacklog));
        ManualSchedulerClock clock(kNow);
        SchedulerConfiguration configuration;
        configuration.observesSystemWake = false;
        configuration.maxConcurrentRuns = 0; // evaluation only
        SchedulerEngine engine(
            store, clock,
            [](const QueueItem&, const Schedule&, std::stop_token) {
                return RunLaunchResult(RunLaunchCases::Succeeded{});
            },
            "bench", configuration);
        state.ResumeTiming();
        const auto summary = engine.tick();
        state.PauseTiming();
        if (summary.error || summary.enqueued < kBacklog)
            state.SkipWithError("the backlog was not queued");
        queued = summary.enqueued;
        state.ResumeTiming();
    }
    state.counters["queued"] = double(queued);
    state.SetItemsProcessed(state.iterations() * kBacklog);
}
BENCHMARK(BM_EvaluateBacklogOf10000)->Unit(benchmark::kMillisecond);

void BM_PlainInsertsOf10000(benchmark::State& state) {
    const auto items = backlogItems(kBacklog);
    for (auto _ : state) {
        state.PauseTiming();
        tarq::test::TempDir folder;
        persistence::TARQStore database(folder / "tarq.sqlite", nullptr);
        state.ResumeTiming();
        database.updateDocuments("schedule-queue", [&](const auto&) {
            std::vector<persistence::TARQStore::CollectionDocument> writes;
            writes.reserve(items.size());
            for (const auto& item : items)
                writes.push_back({item.id, persistence::TARQStore::encode(item)});
            return writes;
        });
    }
    state.SetItemsProcessed(state.iterations() * kBacklog);
}
BENCHMARK(BM_PlainInsertsOf10000)->Unit(benchmark::kMillisecond);

void BM_OneEnqueueAtATimeOf1000(benchmark::State& state) {
    const auto items = backlogItems(1000);
    for (auto _ : state) {
        state.PauseTiming();
        tarq::test::TempDir folder;
        persistence::TARQStore database(folder / "tarq.sqlite", nullptr);
        services::StoreScheduleStore store(database);
        state.ResumeTiming();
        for (const auto& item : items)
            store.enqueue(item);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_OneEnqueueAtATimeOf1000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
