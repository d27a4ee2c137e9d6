// The dashboard's refresh over 10,000 stored runs of the last 30 days (so the
// 3,000-run cap is in play): the whole load beside the bare store and service
// calls it makes, and the period switch, which recomputes the figures from
// what the load holds without reading anything.

#include "features/dashboard/DashboardModel.h"

#include "persistence/TARQStore.h"
#include "platform/InMemorySignal.h"
#include "services/RunManager.h"
#include "services/TARQServices.h"
#include "services/WorkflowScheduling.h"
#include "services/WorkflowService.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include <stdlib.h>

namespace {

using tarq::Date;
using tarq::RunRecord;
using tarq::RunStatus;
using namespace tarq::features::dashboard;

constexpr int kRuns = 10'000;

// One container over kRuns runs spread over the last 30 days, kept for the
// whole process.
tarq::services::TARQServices& container() {
    static auto* made = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarq-bench-XXXXXX");
        const std::filesystem::path folder(::mkdtemp(pattern.data()));
        tarq::services::ServiceOptions options;
        options.keychainService = "tarq-bench";
        options.changeSignal = std::make_shared<tarq::platform::InMemorySignal>();
        auto services = tarq::services::TARQServices::bootstrap(tarq::services::TARQPaths{folder / "data"}, options);
        const Date now = Date::now();
        for (int i = 0; i < kRuns; ++i) {
            RunRecord run;
            run.id = fmt::format("run-{:05}", i);
            run.kind = "agent";
            run.title = fmt::format("Weekly report {}", i);
            run.trigger = "manual";
            run.status = i % 50 == 0 ? RunStatus::running : i % 7 == 0 ? RunStatus::failed : RunStatus::succeeded;
            run.queuedAt = now.addingSeconds(-29.0 * 86400 * i / kRuns);
            run.startedAt = run.queuedAt;
            if (run.status != RunStatus::running)
                run.endedAt = run.queuedAt.addingSeconds(30);
            run.usage.costUSD = 0.01;
            services->store().writeRun(run, run.queuedAt);
        }
        return services.release();
    }();
    return *made;
}

// The permissions are given, as a cached snapshot is: the probes ask the
// desktop, which is not what is measured here.
const PermissionMap kPermissions{{tarq::DesktopPermission::accessibility, tarq::desktop::PermissionStatus::granted}};

void BM_DashboardLoad(benchmark::State& state) {
    const auto sources = DashboardSources::over(container());
    for (auto _ : state) {
        auto data = DashboardLoad::read(sources, kPermissions);
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_DashboardLoad)->Unit(benchmark::kMillisecond);

// The same calls with nothing done between them: the days, the newest runs,
// the pages up to the cap, the three attention queries, the workflows, the
// firings and the active ids.
void BM_DashboardRawQueries(benchmark::State& state) {
    auto& services = container();
    auto& store = services.store();
    for (auto _ : state) {
        auto days = store.usageByDay(30);
        auto recent = store.runs(8, 0);
        std::size_t read = 0;
        for (std::int64_t offset = 0; read < DashboardLoad::kRunCap; offset += DashboardLoad::kPageSize) {
            auto page = store.runs(DashboardLoad::kPageSize, offset);
            read += page.size();
            benchmark::DoNotOptimize(page);
            if (page.size() < static_cast<std::size_t>(DashboardLoad::kPageSize))
                break;
        }
        for (const auto status : {RunStatus::recoveryRequired, RunStatus::blockedPermission, RunStatus::waitingApproval})
            benchmark::DoNotOptimize(store.runs(20, 0, status));
        benchmark::DoNotOptimize(services.workflows().list());
        benchmark::DoNotOptimize(services.scheduling().upcoming(6));
        benchmark::DoNotOptimize(services.runs().activeRunIDs());
        benchmark::DoNotOptimize(days);
        benchmark::DoNotOptimize(recent);
    }
}
BENCHMARK(BM_DashboardRawQueries)->Unit(benchmark::kMillisecond);

// A period switch: the figures of the three periods from the loaded data.
void BM_DashboardPeriodSwitch(benchmark::State& state) {
    const auto data = DashboardLoad::read(DashboardSources::over(container()), kPermissions);
    for (auto _ : state)
        for (const auto period : kDashboardPeriods)
            benchmark::DoNotOptimize(PeriodMetrics::aggregate(data.days, data.periodRuns, period));
    state.counters["periodRuns"] = static_cast<double>(data.periodRuns.size());
}
BENCHMARK(BM_DashboardPeriodSwitch)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
