// The application state while a run streams: a store file holding 10,000 runs
// (20 of them active) and one run writing 100 events per second for three
// seconds. The model runs over the real services (store, run manager, provider
// hub with an in-memory keyring, both centres), listens to the store's change
// stream and the system's cross-process signal, coalesces them, and refreshes
// the active runs and providers on a worker. Reported: refreshes per second,
// the main thread's CPU time per refresh and its busy share of the wall time
// (the aim is under 10 %).
//
// Beside it, the run timeline of one running run with 10,000 stored events:
// the time to load and lay out the drawn list, the main thread's CPU time for
// each further page of 100 events, and for comparison the time to build the
// same 10,000 rows as widgets in a column (what the list did before).
#include "ui/AppModel.h"
#include "ui/PreviewServices.h"
#include "ui/RunEventList.h"

#include "platform/InMemorySecretStore.h"

#include "core/UUID.h"

#include <QApplication>
#include <QEventLoop>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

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

// One application for both benchmarks; off screen unless a display is there.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "AppModelBench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Left to the end of the process: destroyed among the other statics it
    // would outlive Qt's own.
    [[maybe_unused]] static auto* application = new QApplication(argc, argv);
}

std::filesystem::path temporaryFolder() {
    std::string pattern = std::filesystem::temp_directory_path() / "tarq-bench-XXXXXX";
    return ::mkdtemp(pattern.data());
}

// Waits, running the event loop, until `done` holds. The thread sleeps
// between events rather than polling, so the main thread's CPU time over a
// wait is the work its events did, not the wait: the list adds the rows that
// came together only every 250 ms.
template <class F> void runUntil(F done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void appModelWhileARunStreams(benchmark::State& state) {
    ensureApplication();

    const std::filesystem::path folder = temporaryFolder();
    {
        auto backEnd = std::make_shared<ui::PreviewServices>(
            services::TARQPaths{folder},
            security::KeyringStore(std::make_shared<platform::InMemorySecretStore>("tarq-bench")));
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

constexpr int kTimelineEvents = 10'000;

RunEvent timelineEvent(int i) {
    RunEvent event;
    event.id = randomUUIDString();
    event.runID = "run-0";
    event.timestamp = Date::now();
    event.kind = i % 5 == 0 ? RunEvent::Kind::toolFinished : RunEvent::Kind::log;
    event.text = fmt::format("line {}: {}", i, std::string(static_cast<std::size_t>(i % 90), 'x'));
    if (event.kind == RunEvent::Kind::toolFinished)
        event.data = JSONValue::object({{"toolID", "filesystem.list"}, {"status", "succeeded"},
                                        {"durationMs", i % 2000}});
    return event;
}

void runEventListOfTenThousandEvents(benchmark::State& state) {
    ensureApplication();
    const std::filesystem::path folder = temporaryFolder();
    {
        persistence::TARQStore store(folder / "tarq.sqlite");
        store.saveRun(run(0));
        std::vector<RunEvent> events;
        for (int i = 0; i < kTimelineEvents; ++i)
            events.push_back(timelineEvent(i));
        store.appendAll(events);
        const auto reading = std::make_shared<ui::StoreRunReading>(store);

        for (auto _ : state) {
            const auto started = std::chrono::steady_clock::now();
            ui::RunEventList list(reading, "run-0");
            list.resize(900, 700);
            list.show();
            runUntil([&] { return list.shownCount() == kTimelineEvents && list.isAtEnd() &&
                                  list.verticalScrollBar()->maximum() > 0; });
            state.counters["load_ms"] =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

            constexpr int kPages = 20;
            double cpu = 0;
            for (int page = 0; page < kPages; ++page) {
                std::vector<RunEvent> more;
                for (int i = 0; i < 100; ++i)
                    more.push_back(timelineEvent(kTimelineEvents + page * 100 + i));
                store.appendAll(more);
                const double before = threadCPUSeconds();
                list.refresh();
                const int wanted = kTimelineEvents + (page + 1) * 100;
                runUntil([&] { return list.shownCount() == wanted && list.isAtEnd(); });
                cpu += threadCPUSeconds() - before;
            }
            state.counters["main_ms_per_100_events"] = cpu * 1000 / kPages;

            // The rows as widgets, built in one go, as a column did it.
            const auto built = std::chrono::steady_clock::now();
            {
                QWidget column;
                auto* layout = new QVBoxLayout(&column);
                for (const RunEvent& event : events)
                    layout->addWidget(new ui::RunEventRow(event, &column));
                column.resize(900, 700);
                column.adjustSize();
            }
            state.counters["widget_rows_ms"] =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - built).count();
        }
    }
    std::filesystem::remove_all(folder);
}

BENCHMARK(runEventListOfTenThousandEvents)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
