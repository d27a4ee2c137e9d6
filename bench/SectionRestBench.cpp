// A section at rest: the main window over a store of 10,000 runs shows one
// section, its loads done and its first layout and paint over, and the event
// loop runs for a few seconds with nothing asked of it. Counted: the main
// thread's CPU time and the whole process's, each as a share of one core
// over that time. Aim: under 1 % of a core for every section; a layout,
// paint or timer that feeds itself shows here as tens of per cent.

#include "ShownRoot.h"
#include "WidgetBench.h"

#include "ui/Background.h"

#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

namespace {

using namespace tarq;
using namespace std::chrono_literals;

constexpr int kRuns = 10'000;
// The loads a section starts and the transitions it plays are over by then.
constexpr auto kSettle = 1500ms;
constexpr auto kRest = 3s;

double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void runLoop(std::chrono::milliseconds length) {
    QEventLoop loop;
    QTimer::singleShot(length, &loop, &QEventLoop::quit);
    loop.exec();
}

bench::ShownRoot& window() {
    static auto* made = new bench::ShownRoot("section-rest", kRuns);
    return *made;
}

void BM_SectionAtRest(benchmark::State& state) {
    bench::widgetApplication("SectionRestBench");
    bench::ShownRoot& shown = window();
    const auto section = ui::kAllSections[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(std::string(ui::rawValue(section)));
    double mainShare = 0;
    double processShare = 0;
    for (auto _ : state) {
        state.PauseTiming();
        shown.model->setSection(section);
        runLoop(std::chrono::duration_cast<std::chrono::milliseconds>(kSettle));
        ui::backgroundPool().waitForDone();
        state.ResumeTiming();
        const double main = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto began = std::chrono::steady_clock::now();
        runLoop(std::chrono::duration_cast<std::chrono::milliseconds>(kRest));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        mainShare = 100 * (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - main) / wall;
        processShare = 100 * (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process) / wall;
    }
    state.counters["main_cpu_%"] = mainShare;
    state.counters["process_cpu_%"] = processShare;
    if (!shown.root->screen()->isVisible())
        state.SkipWithError("the section's screen was hidden while it rested");
}
BENCHMARK(BM_SectionAtRest)
    ->DenseRange(0, static_cast<int>(ui::kAllSections.size()) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    bench::widgetApplication("SectionRestBench");
    return bench::runBenchmarks(argc, argv, [] { delete &window(); });
}
