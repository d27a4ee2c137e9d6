// The studio's workflow library over 2,000 stored workflows, searched by
// typing one letter at a time (the model's filter, the list rebuilt, laid out
// and painted in the shown pane), beside a QListView over a bare
// QSortFilterProxyModel of the same rows. The aim: within 2x per keystroke.

#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/LibraryPane.h"

#include "ui/Background.h"

#include "services/WorkflowService.h"

#include <QApplication>
#include <QEventLoop>
#include <QListView>
#include <QStandardItemModel>

#include "BootedServices.h"
#include "WidgetBench.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <array>
#include <memory>

namespace {

using namespace tarq;
using namespace tarq::features::workflow;

constexpr int kWorkflows = 2'000;
constexpr QSize kPane(228, 800);
const QString kTyped = "report 12";

std::string workflowText(int index) {
    static constexpr std::array kinds{"Daily", "Weekly", "Backup", "Invoice", "Inbox"};
    return fmt::format(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {{id: workflow-{0}, name: "{1} report {0}"}}
spec:
  steps:
    - {{id: first, set: {{x: 1}}}}
)",
                       index, kinds[static_cast<std::size_t>(index) % kinds.size()]);
}

struct Library {
    bench::BootedApp booted{"workflow-library"};
    std::unique_ptr<WorkflowStudioModel> model;

    Library() {
        bench::widgetApplication("WorkflowLibraryBench");
        auto& services = *booted.services;
        for (int index = 0; index < kWorkflows; ++index)
            services.workflows().save(workflowText(index), workflow::WorkflowFormat::yaml);
        booted.start();
        model = std::make_unique<WorkflowStudioModel>(StudioServices{*booted.app, services.workflows(),
                                                                     services.executor(), services.agents(),
                                                                     services.store(), services.runs()});
        bool loaded = false;
        model->reload(std::nullopt, [&loaded] { loaded = true; });
        while (!loaded)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    ~Library() {
        ui::backgroundPool().waitForDone();
        model.reset();
    }
};

std::unique_ptr<Library> g_library;

Library& library() {
    if (!g_library)
        g_library = std::make_unique<Library>();
    return *g_library;
}

void BM_LibrarySearchKeyByKey(benchmark::State& state) {
    auto& shared = library();
    LibraryPane pane(*shared.model);
    pane.resize(kPane);
    pane.show();
    auto& model = *shared.model;
    bench::typeKeyByKey(state, kTyped, [&model](const QString& text) { model.setSearch(text.toStdString()); });
    model.setSearch(kTyped.toStdString());
    bench::settle();
    state.counters["rows"] = static_cast<double>(model.rows().size());
    state.counters["shown"] = pane.listModel()->rowCount();
    model.setSearch({});
}
BENCHMARK(BM_LibrarySearchKeyByKey)->Unit(benchmark::kMillisecond);

void BM_ProxyListSearchKeyByKey(benchmark::State& state) {
    auto& shared = library();
    QStandardItemModel source;
    for (const auto& row : shared.model->rows())
        source.appendRow(new QStandardItem(QString::fromStdString(row.name + "\n" + row.id)));
    bench::ProxyList list(source, kPane);
    bench::typeKeyByKey(state, kTyped, [&list](const QString& text) { list.search(text); });
    list.search(kTyped);
    state.counters["shown"] = list.proxy.rowCount();
}
BENCHMARK(BM_ProxyListSearchKeyByKey)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tarq::bench::runBenchmarks(argc, argv, [] { g_library.reset(); });
}
