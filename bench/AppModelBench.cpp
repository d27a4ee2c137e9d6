// The application state while a run streams: a store file holding 10,000 runs
// (20 of them active) and one run writing 100 events per second for three
// seconds. The model runs over the real services (store, run manager, provider
// hub with an in-memory keyring, both centres), listens to the store's change
// stream and the system's cross-process signal, coalesces them, and refreshes
// the active runs and providers on a worker. Reported: refreshes per second,
// the main thread's CPU time per refresh and its busy share of the wall time
// (the aim is under 10 %).
#include "ui/AppModel.h"
#include "ui/PreviewServices.h"

#include "platform/InMemorySecretStore.h"

#include "core/UUID.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

namespace {

using namespace tarq;

constexpr int kStoredRuns = 10'000;
constexpr int kActiveRuns = 20;
constexpr auto kStreamFor = std::chrono::seconds(3);
constexpr auto kEventEvery = std::chrono::milliseconds(10);

double threadCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

RunRecord run(int i) {
    RunRecord record;
    record.id = fmt::format("run-{}", i);
    record.kind = i % 2 ? "agent" : "workflow";
    record.title = fmt::format("Run {}", i);
    record.trigger = "manual";
    record.status = i < kActiveRuns ? RunStatus::running : RunStatus::succeeded;
    record.queuedAt = Date::now().addingSeconds(-i);
    return record;
}

void appModelWhileARunStreams(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "AppModelBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);

    std::string pattern = std::filesystem::temp_directory_path() / "tarq-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    {
        auto backEnd = std::make_shared<ui::PreviewServices>(
            services::TARQPaths{folder},
            security::KeychainStore(std::make_shared<platform::InMemorySecretStore>("tarq-bench")));
        backEnd->providers.setKey("sk-ant-bench-0123456789", ProviderID::anthropic());
        persistence::TARQStore& store = backEnd->store;
        for (int i = 0; i < kStoredRuns; ++i)
            store.saveRun(run(i));

        for (auto _ : state) {
            auto model = std::make_unique<ui::AppModel>(ui::PreviewServices::share(backEnd));
            QEventLoop started;
            QObject::connect(model.get(), &ui::AppModel::started, &started, &QEventLoop::quit);
            model->start();
            started.exec();
            const std::int64_t firstRevision = model->revision();

            std::atomic<bool> writing = true;
            std::jthread writer([&] {
                int seq = 0;
                auto next = std::chrono::steady_clock::now();
                while (writing) {
                    RunEvent event;
                    event.id = randomUUIDString();
                    event.runID = "run-0";
                    event.timestamp = Date::now();
                    event.kind = RunEvent::Kind::log;
                    event.text = fmt::format("line {}", ++seq);
                    store.emit(event);
                    next += kEventEvery;
                    std::this_thread::sleep_until(next);
                }
            });
            const double cpuBefore = threadCPUSeconds();
            QEventLoop streaming;
            QTimer::singleShot(kStreamFor, &streaming, &QEventLoop::quit);
            streaming.exec();
            const double mainCPU = threadCPUSeconds() - cpuBefore;
            writing = false;
            writer.join();

            const double seconds = std::chrono::duration<double>(kStreamFor).count();
            const auto refreshes = static_cast<double>(model->revision() - firstRevision);
            state.counters["refreshes_per_s"] = refreshes / seconds;
            state.counters["main_ms_per_refresh"] = refreshes > 0 ? mainCPU * 1000 / refreshes : 0;
            state.counters["main_busy_pct"] = mainCPU / seconds * 100;
            state.counters["active_runs"] = static_cast<double>(model->activeRuns().size());
            model.reset();
        }
    }
    std::filesystem::remove_all(folder);
}

BENCHMARK(appModelWhileARunStreams)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
