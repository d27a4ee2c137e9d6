// A live run's detail reloaded on every revision while the run writes 100
// events a second (ten new events per reload, a revision every 0.1 s), from
// 4,000 stored events up to the 5,000 the pane reads: the whole reload and
// the main thread's share of it, beside the raw store reads of the record,
// the receipt and the first 5,000 events that a reload without incremental
// reading would make.

#include "BootedServices.h"

#include "features/runs/detail/RunDetailModel.h"

#include "persistence/TARQStore.h"

#include <QApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <ctime>

#include <stdlib.h>

namespace {

using namespace tarq;
using tarq::features::runs::RunDetailModel;
using tarq::features::runs::RunDetailServices;

constexpr int kStored = 4'000;
constexpr int kPerRevision = 10;
constexpr int kRevisions = (RunDetailModel::kEventLimit - kStored) / kPerRevision;

QApplication& application() {
    static int argc = 1;
    static char name[] = "RunDetailReloadBench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* app = new QApplication(argc, argv);
    return *app;
}

double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A running run without a receipt, so the pane rebuilds its tool calls from events.
struct LiveRun {
    bench::BootedServices booted{"run-detail-reload"};
    persistence::TARQStore& store = booted.services->store();
    std::string runID = "live";
    int written = 0;

    LiveRun() {
        RunRecord run;
        run.id = runID;
        run.kind = "agent";
        run.title = "Sort the invoices";
        run.trigger = "manual";
        run.status = RunStatus::running;
        run.queuedAt = Date::now();
        run.startedAt = run.queuedAt;
        store.writeRun(run, run.queuedAt);
        write(kStored);
    }
    void write(int count) {
        for (int i = 0; i < count; ++i, ++written) {
            RunEvent event;
            event.id = fmt::format("e{}", written);
            event.runID = runID;
            event.kind = written % 2 ? RunEvent::Kind::toolFinished : RunEvent::Kind::toolRequested;
            event.text = "done";
            event.data = JSONValue::parse(fmt::format(
                R"({{"callID":"c{}","toolID":"tool.{}","status":"succeeded","durationMs":{},"tier":1,)"
                R"("arguments":{{"path":"/tmp/file-{}.txt"}}}})",
                written / 2, written % 12, written % 900, written));
            store.emit(event);
        }
    }
};

void reload(RunDetailModel& model) {
    QEventLoop loop;
    QObject::connect(&model, &RunDetailModel::loaded, &loop, &QEventLoop::quit);
    model.load();
    loop.exec();
}

void RevisionReloadOfALiveRun(benchmark::State& state) {
    application();
    LiveRun live;
    RunDetailModel model(live.runID, RunDetailServices::over(*live.booted.services, "/tmp"));
    reload(model);
    double mainThread = 0;
    for (auto _ : state) {
        state.PauseTiming();
        live.write(kPerRevision);
        state.ResumeTiming();
        const double before = threadSeconds();
        reload(model);
        mainThread += threadSeconds() - before;
    }
    state.counters["mainThreadMs"] =
        benchmark::Counter(mainThread * 1e3 / static_cast<double>(state.iterations()));
    state.counters["eventsRead"] = static_cast<double>(model.eventsRead());
    state.counters["calls"] = static_cast<double>(model.toolCalls().size());
}
BENCHMARK(RevisionReloadOfALiveRun)->Unit(benchmark::kMillisecond)->Iterations(kRevisions);

void RawReadOfRecordReceiptAndEvents(benchmark::State& state) {
    application();
    LiveRun live;
    live.write(RunDetailModel::kEventLimit - kStored);
    for (auto _ : state) {
        benchmark::DoNotOptimize(live.store.run(live.runID));
        benchmark::DoNotOptimize(live.store.receipt(live.runID));
        benchmark::DoNotOptimize(live.store.events(live.runID, 0, RunDetailModel::kEventLimit));
    }
}
BENCHMARK(RawReadOfRecordReceiptAndEvents)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
