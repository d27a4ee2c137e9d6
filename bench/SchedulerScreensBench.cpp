// Schedule wording against parsing the same cron texts (per-call ICU set-up
// would show as a large factor), and the seven-day agenda of 50 every-minute
// schedules.

#include "features/scheduler/AgendaBuilder.h"
#include "features/scheduler/TriggerDescriber.h"

#include "core/CronExpression.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace {

using namespace tarq;
using namespace tarq::features::scheduler;

std::vector<std::string> varied() {
    const std::vector<std::string> shapes{
        "{} {} * * *",    "*/{} * * * *",     "{} {} * * 1-5",  "{} {} * * 1,3,5", "{} {} 1,15 * *",
        "{} */{} * * *",  "{} 8-17 * * *",    "{} {} 1 1 *",    "{} {} * */3 *",   "*/{} 9-17 * * 1-5",
    };
    std::vector<std::string> texts;
    for (int i = 0; texts.size() < 10000; ++i) {
        const int minute = i % 60;
        const int hour = 1 + i % 23;
        texts.push_back(fmt::format(fmt::runtime(shapes[static_cast<std::size_t>(i) % shapes.size()]),
                                    minute == 0 ? 5 : minute, hour));
    }
    return texts;
}

void BM_DescribeCron(benchmark::State& state) {
    const auto texts = varied();
    const icu::Locale locale = TriggerDescriber::appLocale();
    for (auto _ : state)
        for (const auto& text : texts)
            benchmark::DoNotOptimize(TriggerDescriber::describeCron(text, locale));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_DescribeCron)->Unit(benchmark::kMillisecond);

void BM_ParseCron(benchmark::State& state) {
    const auto texts = varied();
    for (auto _ : state)
        for (const auto& text : texts)
            benchmark::DoNotOptimize(CronExpression::parse(text));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_ParseCron)->Unit(benchmark::kMillisecond);

void BM_AgendaOfFiftyEveryMinuteSchedules(benchmark::State& state) {
    std::vector<Schedule> schedules;
    for (int i = 0; i < 50; ++i) {
        Schedule schedule;
        schedule.id = fmt::format("S{}", i);
        schedule.workflowID = "wf";
        schedule.name = fmt::format("Schedule {}", i);
        schedule.trigger = TriggerCases::Cron{"* * * * *", std::nullopt};
        schedules.push_back(schedule);
    }
    const TimeZone zone = *TimeZone::named("Europe/Berlin");
    const Date from = Date::fromUnixSeconds(1705314600);
    for (auto _ : state)
        benchmark::DoNotOptimize(AgendaBuilder::build(schedules, from, 7, zone));
}
BENCHMARK(BM_AgendaOfFiftyEveryMinuteSchedules)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
