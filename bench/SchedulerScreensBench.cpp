// Schedule wording against parsing the same cron texts (per-call ICU set-up
// would show as a large factor); the seven-day agenda of 50 every-minute
// schedules; and a reload of the scheduler screen's model over a store with
// those schedules and 200 queue items beside the raw service reads it makes.

#include "features/scheduler/AgendaBuilder.h"
#include "features/scheduler/TriggerDescriber.h"

#include "features/scheduler/SchedulerModel.h"

#include "services/TARQServices.h"

#include "platform/InMemorySignal.h"

#include "core/CronExpression.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <unistd.h>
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

std::vector<Schedule> everyMinute() {
    std::vector<Schedule> schedules;
    for (int i = 0; i < 50; ++i) {
        Schedule schedule;
        schedule.id = fmt::format("S{}", i);
        schedule.workflowID = "wf";
        schedule.name = fmt::format("Schedule {}", i);
        schedule.trigger = TriggerCases::Cron{"* * * * *", std::nullopt};
        schedule.createdAt = Date::now();
        schedules.push_back(schedule);
    }
    return schedules;
}

void BM_AgendaOfFiftyEveryMinuteSchedules(benchmark::State& state) {
    const std::vector<Schedule> schedules = everyMinute();
    const TimeZone zone = *TimeZone::named("Europe/Berlin");
    const Date from = Date::fromUnixSeconds(1705314600);
    for (auto _ : state)
        benchmark::DoNotOptimize(AgendaBuilder::build(schedules, from, 7, zone));
}
BENCHMARK(BM_AgendaOfFiftyEveryMinuteSchedules)->Unit(benchmark::kMillisecond);

// A container in a fresh data folder with the 50 schedules and 200 queue items.
struct Stored {
    std::filesystem::path folder;
    std::shared_ptr<services::TARQServices> services;
    Stored() {
        folder = std::filesystem::temp_directory_path() / fmt::format("tarq-scheduler-bench-{}", ::getpid());
        services::ServiceOptions options;
        options.keychainService = "tarq-bench";
        options.changeSignal = std::make_shared<platform::InMemorySignal>();
        services = services::TARQServices::bootstrap(services::TARQPaths{folder / "data"}, options);
        auto& store = services->workflows().scheduleStore();
        const auto schedules = everyMinute();
        for (const auto& schedule : schedules)
            store.saveSchedule(schedule);
        std::vector<QueueItem> items;
        for (int i = 0; i < 200; ++i)
            items.push_back(::tarq::scheduler::newQueueItem(schedules[static_cast<std::size_t>(i) % 50],
                                                            Date::now(), Date::now(), fmt::format("k{}", i), ""));
        store.enqueueAll(items);
    }
    ~Stored() {
        services.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

void BM_RawServiceReads(benchmark::State& state) {
    Stored stored;
    auto& scheduling = stored.services->scheduling();
    for (auto _ : state) {
        benchmark::DoNotOptimize(scheduling.schedules());
        benchmark::DoNotOptimize(scheduling.queue());
        benchmark::DoNotOptimize(scheduling.upcoming(200));
    }
}
BENCHMARK(BM_RawServiceReads)->Unit(benchmark::kMillisecond);

// A reload after the first load: the schedules and the day are unchanged, so
// the agenda is not built again.
void BM_SchedulerModelReload(benchmark::State& state) {
    Stored stored;
    SchedulerModel model(*stored.services, nullptr);
    const auto load = [&model] {
        QEventLoop loop;
        model.load([&loop] { loop.quit(); });
        loop.exec();
    };
    load();
    for (auto _ : state)
        load();
}
BENCHMARK(BM_SchedulerModelReload)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
