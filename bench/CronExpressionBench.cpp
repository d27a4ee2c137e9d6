// Cron searches as the scheduler and the agenda make them: the next firing of
// an ordinary schedule, a search that finds nothing in its whole window, and a
// day of every-minute firings across a daylight-saving change, where each wall
// time is resolved on its own.

#include "core/CronExpression.h"
#include "core/TimeZone.h"

#include <benchmark/benchmark.h>

namespace {

using tarq::CronExpression;
using tarq::Date;
using tarq::TimeZone;

void nextFireOfWeekdayMornings(benchmark::State& state) {
    const CronExpression cron("0 9 * * 1-5");
    const auto zone = *TimeZone::named("Europe/Berlin");
    const auto start = *Date::fromISO8601("2024-06-14T10:00:00Z");
    for (auto _ : state)
        benchmark::DoNotOptimize(cron.nextFireDate(start, zone));
}
BENCHMARK(nextFireOfWeekdayMornings);

void searchThatNeverFires(benchmark::State& state) {
    const CronExpression cron("0 0 30 2 *");
    const auto zone = *TimeZone::named("Europe/Berlin");
    const auto start = *Date::fromISO8601("2024-01-01T00:00:00Z");
    for (auto _ : state)
        benchmark::DoNotOptimize(cron.nextFireDate(start, zone));
}
BENCHMARK(searchThatNeverFires);

void everyMinuteAcrossSpringForward(benchmark::State& state) {
    const CronExpression cron("* * * * *");
    const auto zone = *TimeZone::named("Europe/Berlin");
    const auto start = *Date::fromISO8601("2024-03-30T23:00:00Z");
    const auto end = *Date::fromISO8601("2024-03-31T22:00:00Z");
    for (auto _ : state)
        benchmark::DoNotOptimize(cron.fireDates(start, end, zone, 2000));
}
BENCHMARK(everyMinuteAcrossSpringForward)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
