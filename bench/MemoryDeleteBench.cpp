// "Delete all" of 2,000 memory records through the shown memory panel (its
// model's loop on a worker, the held reloads, the one reload after it and the
// panel rebuilt empty and painted), beside the same 2,000 removals made on the
// store directly. The aim: within 1.5x.

#include "features/settings/MemoryModel.h"
#include "features/settings/MemoryPanel.h"

#include "ui/Background.h"
#include "ui/manage/FilePanels.h"

#include "services/StoreMemory.h"

#include <QApplication>
#include <QEventLoop>

#include "BootedServices.h"
#include "WidgetBench.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace tarq;
using features::settings::MemoryPanel;

constexpr int kRecords = 2'000;

MemoryRecord record(int index) {
    MemoryRecord made;
    made.id = "memory-" + std::to_string(index);
    made.scope = index % 3 == 0 ? MemoryScope(MemoryScope::Workflow{"weekly-report"}) : MemoryScope(MemoryScope::User{});
    made.kind = index % 2 ? "preference" : "fact";
    made.text = "Remembered fact number " + std::to_string(index) + ": reports go to ~/Documents/Reports.";
    made.provenance = "run:" + std::to_string(index);
    made.approved = index % 4 != 0;
    made.createdAt = Date::fromReferenceSeconds(736257600.0 + index);
    return made;
}

bench::BootedApp& booted() {
    static auto* shared = [] {
        bench::widgetApplication("MemoryDeleteBench");
        auto* made = new bench::BootedApp("memory-delete");
        made->start();
        return made;
    }();
    return *shared;
}

void seed(services::StoreMemory& memory) {
    for (int index = 0; index < kRecords; ++index)
        memory.save(record(index));
}

template <class Condition> void waitFor(Condition&& condition) {
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

void BM_PanelDeleteAll(benchmark::State& state) {
    auto& shared = booted();
    auto& memory = shared.services->memory();
    ui::ScriptedFilePanels panels;
    for (auto _ : state) {
        state.PauseTiming();
        seed(memory);
        auto panel = std::make_unique<MemoryPanel>(*shared.app, memory, panels, false);
        panel->resize(760, 900);
        panel->show();
        waitFor([&] { return panel->memory().records().size() == kRecords; });
        bench::settle();
        state.ResumeTiming();

        panel->memory().deleteAll();
        waitFor([&] { return !panel->memory().isDeletingAll() && panel->memory().records().empty(); });
        bench::settle();

        state.PauseTiming();
        panel.reset();
        ui::backgroundPool().waitForDone();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PanelDeleteAll)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_StoreRemovals(benchmark::State& state) {
    auto& memory = booted().services->memory();
    for (auto _ : state) {
        state.PauseTiming();
        seed(memory);
        state.ResumeTiming();
        for (const auto& stored : memory.all())
            memory.remove(stored.id);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_StoreRemovals)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tarq::bench::runBenchmarks(argc, argv, [] { delete &booted(); });
}
