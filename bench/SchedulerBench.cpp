// One scheduler tick over 10,000 cron schedules with nothing due, against a
// plain loop of 10,000 next-firing searches of the same triggers.
#include "scheduler/InMemoryScheduleStore.h"
#include "scheduler/SchedulerEngine.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

namespace {

using namespace tarq;
using namespace tarq::scheduler;

constexpr int kSchedules = 10'000;
const Date kNow = *Date::fromISO8601("2025-03-01T10:00:30Z");

std::vector<Schedule> cronSchedules() {
    const char* expressions[] = {"0 3 * * *", "*/15 9-17 * * 1-5", "30 6 1 * *", "0 */2 * * *"};
    std::vector<Schedule> schedules;
    for (int i = 0; i < kSchedules; ++i) {
        Schedule s;
        s.id = fmt::format("s{}", i);
        s.workflowID = "flow";
        s.trigger = TriggerCases::Cron{expressions[i % 4], "UTC"};
        s.createdAt = kNow.addingSeconds(-86'400);
        s.lastEvaluatedAt = kNow.addingSeconds(-1);
        s.nextFireAt = nextFireDate(s.trigger, kNow, s.createdAt);
        schedules.push_back(std::move(s));
    }
    return schedules;
}

void BM_TickOverIdleCronSchedules(benchmark::State& state) {
    ManualSchedulerClock clock(kNow);
    InMemoryScheduleStore store([&] { return clock.now(); });
    for (const auto& s : cronSchedules())
        store.saveSchedule(s);
    SchedulerEngine engine(store, clock,
                           [](const QueueItem&, const Schedule&, std::stop_token) {
                               return RunLaunchResult(RunLaunchCases::Succeeded{});
                           },
                           "bench");
    engine.tick();
    for (auto _ : state) {
        const auto summary = engine.tick();
        if (summary.enqueued != 0 || summary.error)
            state.SkipWithError("something was due");
        benchmark::DoNotOptimize(summary);
    }
    state.SetItemsProcessed(state.iterations() * kSchedules);
}
BENCHMARK(BM_TickOverIdleCronSchedules)->Unit(benchmark::kMillisecond);

void BM_NextFireDateLoop(benchmark::State& state) {
    const auto schedules = cronSchedules();
    for (auto _ : state) {
        for (const auto& s : schedules)
            benchmark::DoNotOptimize(nextFireDate(s.trigger, kNow, s.createdAt));
    }
    state.SetItemsProcessed(state.iterations() * kSchedules);
}
BENCHMARK(BM_NextFireDateLoop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
