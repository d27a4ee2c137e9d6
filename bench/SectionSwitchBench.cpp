// Switching the main window from one section to another over a store of
// 10,000 runs: the time on the main thread from the switch to the new
// section's first paint (its data still loading on the pool), one benchmark
// per section. Aim: under 100 ms each.
//
// The timed part is what the event loop does before that paint: the old
// screen deleted, the new one shown and laid out, then painted. No event
// loop runs here, so both steps are taken by hand; left to themselves, the
// new screen would stay hidden through the paint and the old ones would pile
// up, still listening to the application state.

#include "ShownRoot.h"
#include "WidgetBench.h"

#include "ui/Background.h"

#include <QEvent>

#include <benchmark/benchmark.h>

namespace {

using namespace tarq;

constexpr int kRuns = 10'000;

// Sends what the event loop would before the next paint: the deletion of
// the screen left (taken at once only when asked for by name without a
// running loop), then the new screen's show and its layout.
void deliverPosted() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
}

bench::ShownRoot& window() {
    static auto* made = new bench::ShownRoot("section-switch", kRuns);
    return *made;
}

void BM_SwitchToSection(benchmark::State& state) {
    bench::widgetApplication("SectionSwitchBench");
    bench::ShownRoot& shown = window();
    const auto section = ui::kAllSections[static_cast<std::size_t>(state.range(0))];
    // From the dashboard, or from the runs for the dashboard itself.
    const auto from = section == ui::AppSection::dashboard ? ui::AppSection::runs : ui::AppSection::dashboard;
    state.SetLabel(std::string(ui::rawValue(section)));
    for (auto _ : state) {
        state.PauseTiming();
        shown.model->setSection(from);
        deliverPosted();
        shown.root->repaint();
        ui::backgroundPool().waitForDone();
        bench::settle();
        state.ResumeTiming();
        shown.model->setSection(section);
        deliverPosted();
        shown.root->repaint();
    }
    if (!shown.root->screen()->isVisible())
        state.SkipWithError("the new screen was still hidden at its paint");
}
BENCHMARK(BM_SwitchToSection)->DenseRange(0, static_cast<int>(ui::kAllSections.size()) - 1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    bench::widgetApplication("SectionSwitchBench");
    return bench::runBenchmarks(argc, argv, [] { delete &window(); });
}
