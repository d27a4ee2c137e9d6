// The longest time the studio keeps the main thread from answering, on the
// offscreen platform unless a display is set; the aim for each is 50 ms:
// - following a run whose foreach goes over 10,000 items, from the start
//   through to its outcome, with the studio shown; beside its stall, the
//   run's wall time (run_ms) and the share of it the main thread spent on
//   its processor (main_busy_pct), aimed under 10 %; the same run through
//   the service with nobody following it gives the wall time to compare
//   (aim: the followed run within twice that);
// - the version history comparing two 5,000-step versions whose step list
//   was shuffled, from opening the history until the changes are listed;
// - typing into a 2,000-step workflow with 2,000 problems while the problem
//   list is open: ten keys 150 ms apart, each diagnosed, until the last
//   diagnosis is shown.
// A precise 1 ms timer ticks on the main thread; the stall is the longest gap
// between two ticks, reported as the counter stall_ms.

#include "BootedServices.h"
#include "WidgetBench.h"

#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/HistoryPopover.h"
#include "features/workflow/studio/ValidationStrip.h"
#include "features/workflow/studio/WorkflowStudioSamples.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/Background.h"

#include "services/RunManager.h"
#include "services/WorkflowService.h"

#include "workflow/document/WorkflowCodec.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <time.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace {

using namespace tarq;
using namespace tarq::features::workflow;
using tarq::workflow::WorkflowCodec;
using tarq::workflow::WorkflowDocument;
using tarq::workflow::WorkflowFormat;
using tarq::workflow::WorkflowStep;

constexpr int kItems = 10'000;
constexpr int kVersionSteps = 5'000;
constexpr int kTypedSteps = 2'000;

WorkflowDocument bigForeach() {
    WorkflowDocument document;
    document.metadata.id = "many";
    document.metadata.name = "Many items";
    JSONValue::Array items;
    for (int i = 0; i < kItems; ++i)
        items.emplace_back(i);
    WorkflowStep body;
    body.id = "each";
    body.kind = tarq::workflow::SetStep{{{"seen", JSONValue("${{ item }}")}}};
    WorkflowStep loop;
    loop.id = "loop";
    loop.kind = tarq::workflow::ForeachStep{JSONValue(std::move(items)), "item", 8, {body}, std::nullopt};
    document.spec.steps.push_back(std::move(loop));
    return document;
}

// The same steps in another order.
WorkflowDocument shuffled(WorkflowDocument document) {
    std::mt19937 random(7);
    std::shuffle(document.spec.steps.begin(), document.spec.steps.end(), random);
    return document;
}

// Every step needs a step that does not exist: one error each.
WorkflowDocument broken(WorkflowDocument document) {
    for (auto& step : document.spec.steps)
        step.needs.push_back("ghost");
    return document;
}

struct Studio : bench::BootedApp {
    std::unique_ptr<WorkflowStudioModel> model;

    Studio() : BootedApp("studio-stall") {
        start();
        auto& workflows = services->workflows();
        const auto save = [&](const WorkflowDocument& document) {
            workflows.save(WorkflowCodec::emit(document, WorkflowFormat::yaml), WorkflowFormat::yaml);
        };
        save(bigForeach());
        workflows.acceptPermissions("many", {}, workflows.permissionReview("many", {}).digest);
        const auto versions = WorkflowStudioSamples::layered(kVersionSteps, "versions", 20);
        save(versions);
        save(shuffled(versions));
        save(WorkflowStudioSamples::layered(kTypedSteps, "typed", 20));
        model = std::make_unique<WorkflowStudioModel>(StudioServices{*app, services->workflows(),
                                                                     services->executor(), services->agents(),
                                                                     services->store(), services->runs()});
    }
    ~Studio() {
        model.reset();
        ui::backgroundPool().waitForDone();
    }
    void open(const std::string& id) {
        QEventLoop loop;
        model->open(id, [&loop] { loop.quit(); });
        loop.exec();
    }
};

std::unique_ptr<Studio>& shared() {
    static std::unique_ptr<Studio> studio;
    return studio;
}

Studio& studio() {
    bench::widgetApplication("StudioStallBench");
    if (!shared())
        shared() = std::make_unique<Studio>();
    return *shared();
}

// Runs the event loop until `done` holds; the longest gap between two ticks
// of a 1 ms timer, in milliseconds.
double longestStall(const std::function<bool()>& done, const std::function<void()>& begin = nullptr) {
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QElapsedTimer clock;
    double longest = 0;
    qint64 last = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, static_cast<double>(now - last) / 1e6);
        last = now;
        if (done())
            loop.quit();
    });
    clock.start();
    tick.start();
    if (begin)
        QTimer::singleShot(0, begin);
    loop.exec();
    return longest;
}

void report(benchmark::State& state, double stall) {
    state.counters["stall_ms"] = benchmark::Counter(stall, benchmark::Counter::kAvgIterations);
}

// The calling thread's processor time, in milliseconds.
double threadMillis() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void reportRun(benchmark::State& state, double wallMillis, double mainMillis) {
    state.counters["run_ms"] = benchmark::Counter(wallMillis, benchmark::Counter::kAvgIterations);
    state.counters["main_busy_pct"] =
        benchmark::Counter(wallMillis > 0 ? 100 * mainMillis / wallMillis : 0);
}

// The same request the studio sends for a run.
services::WorkflowRunRequest runRequest(Studio& s) {
    services::WorkflowRunRequest request("many");
    request.mode = s.app->settings().defaultMode;
    request.canAsk = true;
    return request;
}

void BM_RunTenThousandItemForeachUnfollowed(benchmark::State& state) {
    auto& s = studio();
    s.model->detachRun();
    bench::settle();
    double wall = 0;
    double main = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double mainBefore = threadMillis();
        const auto record = s.services->runs().wait(s.services->workflows().startRun(runRequest(s)));
        main += threadMillis() - mainBefore;
        wall += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!record || record->status != RunStatus::succeeded)
            state.SkipWithError("the run did not succeed");
    }
    reportRun(state, wall, main);
}
BENCHMARK(BM_RunTenThousandItemForeachUnfollowed)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FollowTenThousandItemForeach(benchmark::State& state) {
    auto& s = studio();
    s.open("many");
    WorkflowStudioView view(*s.model);
    view.resize(1400, 900);
    view.show();
    bench::settle();
    double stall = 0;
    double wall = 0;
    double main = 0;
    for (auto _ : state) {
        bool started = false;
        QElapsedTimer clock;
        clock.start();
        const double mainBefore = threadMillis();
        stall += longestStall(
            [&] {
                return started && s.model->runOutcome() && s.model->runRecord() &&
                       tarq::isTerminal(s.model->runRecord()->status);
            },
            [&] { s.model->requestRun(RunKind::run, false, [&] { started = true; }); });
        main += threadMillis() - mainBefore;
        wall += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        const auto& each = s.model->stepInfo().at("each");
        if (each.instances != kItems)
            state.SkipWithError(fmt::format("{} instances folded", each.instances).c_str());
        state.PauseTiming();
        s.model->detachRun();
        ui::backgroundPool().waitForDone();
        bench::settle();
        state.ResumeTiming();
    }
    report(state, stall);
    reportRun(state, wall, main);
}
BENCHMARK(BM_FollowTenThousandItemForeach)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HistoryComparesShuffledVersions(benchmark::State& state) {
    auto& s = studio();
    s.open("versions");
    bench::settle();
    double stall = 0;
    for (auto _ : state) {
        std::unique_ptr<HistoryPopover> popover;
        stall += longestStall(
            [&] {
                return popover && popover->isLoaded() &&
                       popover->findChild<QWidget*>("workflow.history.change.0") != nullptr;
            },
            [&] {
                popover = std::make_unique<HistoryPopover>(*s.model);
                popover->resize(HistoryPopover::kListWidth + HistoryPopover::kDetailWidth,
                                HistoryPopover::kHeight);
                popover->show();
            });
        state.PauseTiming();
        popover.reset();
        ui::backgroundPool().waitForDone();
        bench::settle();
        state.ResumeTiming();
    }
    report(state, stall);
}
BENCHMARK(BM_HistoryComparesShuffledVersions)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_TypingWithTheProblemListOpen(benchmark::State& state) {
    auto& s = studio();
    s.open("typed");
    // A workflow with errors cannot be saved: they are made in the editor.
    s.model->apply(broken(*s.model->document()));
    ValidationStrip strip(*s.model);
    strip.resize(1000, 200);
    strip.show();
    const auto diagnosed = [&] { return s.model->errors().size() >= kTypedSteps; };
    longestStall(diagnosed);
    strip.setExpanded(true);
    bench::settle();
    double stall = 0;
    int key = 0;
    for (auto _ : state) {
        QTimer keys;
        keys.setInterval(150);
        int typed = 0;
        QObject::connect(&keys, &QTimer::timeout, [&] {
            ++key;
            auto document = *s.model->document();
            document.metadata.description = fmt::format("{}{}", document.metadata.description, key % 10);
            document.spec.steps[static_cast<std::size_t>(key) % kTypedSteps].needs.back() = fmt::format("ghost{}", key);
            s.model->apply(document);
            if (++typed == 10)
                keys.stop();
        });
        // Shown once the last key's missing step is among the problems.
        const auto lastShown = [&] {
            const std::string last = fmt::format("ghost{}'", key);
            return std::ranges::any_of(s.model->diagnostics(), [&](const auto& problem) {
                return problem.message.find(last) != std::string::npos;
            });
        };
        stall += longestStall([&] { return typed == 10 && diagnosed() && lastShown(); },
                              [&] { keys.start(); });
    }
    report(state, stall);
}
BENCHMARK(BM_TypingWithTheProblemListOpen)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    bench::widgetApplication("StudioStallBench");
    return bench::runBenchmarks(argc, argv, [] { shared().reset(); });
}
