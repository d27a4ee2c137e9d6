// The studio's run review and run rebuild against the bare service and store
// calls under them: a workflow declaring 500 permission entries with twenty
// characters typed into its one parameter (superseded reviews are dropped,
// so the settled sheet should cost about one review), and a finished run of
// 1,000 foreach items rebuilt from the store beside the reads it makes.

#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/PermissionReviewSheet.h"

#include "persistence/TARQStore.h"
#include "services/StoreWorkflowCheckpoints.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"
#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/PreviewEnvironment.h"

#include "platform/InMemorySignal.h"

#include "workflow/document/WorkflowCodec.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace tarq;
using namespace tarq::features::workflow;

std::string manyPermissions() {
    std::string reads;
    for (int i = 0; i < 500; ++i)
        reads += fmt::format("{}\"${{{{ params.folder }}}}/part-{}\"", i ? ", " : "", i);
    return "apiVersion: tarqsys/v1\nkind: Automation\nmetadata: {id: wide, name: Wide}\n"
           "spec:\n  parameters:\n    - {name: folder, type: path, default: /tmp}\n"
           "  permissions:\n    filesystem: {read: [" + reads + "]}\n"
           "  steps:\n    - id: only\n      set: {x: 1}\n";
}

std::string manyItems() {
    std::string items;
    for (int i = 0; i < 1000; ++i)
        items += fmt::format("{}{}", i ? ", " : "", i);
    return "apiVersion: tarqsys/v1\nkind: Automation\nmetadata: {id: long, name: Long}\n"
           "spec:\n  steps:\n    - id: each\n      foreach: [" + items + "]\n      steps:\n"
           "        - id: one\n          set: {x: 1}\n        - id: two\n          needs: [one]\n          set: {y: 2}\n";
}

// A container in a fresh data folder with both workflows, the studio model
// over it, and the long workflow's run finished.
struct Studio {
    std::filesystem::path folder;
    std::shared_ptr<services::TARQServices> services;
    std::unique_ptr<ui::AppModel> app;
    std::unique_ptr<WorkflowStudioModel> model;
    std::string runID;

    Studio() {
        folder = std::filesystem::temp_directory_path() / fmt::format("tarq-run-review-bench-{}", ::getpid());
        services::ServiceOptions options;
        options.keychainService = "tarq-bench";
        options.changeSignal = std::make_shared<platform::InMemorySignal>();
        services = services::TARQServices::bootstrap(services::TARQPaths{folder / "data"}, options);
        app = ui::PreviewEnvironment::make(services, false);
        model = std::make_unique<WorkflowStudioModel>(StudioServices{*app, services->workflows(), services->executor(),
                                                                     services->agents(), services->store(),
                                                                     services->runs()});
        auto& workflows = services->workflows();
        workflows.save(manyPermissions(), workflow::WorkflowFormat::yaml);
        workflows.save(manyItems(), workflow::WorkflowFormat::yaml);
        workflows.acceptPermissions("long", {}, workflows.permissionReview("long", {}).digest);
        runID = workflows.startRun(services::WorkflowRunRequest("long"));
        services->runs().wait(runID);
    }
    ~Studio() {
        model.reset();
        ui::backgroundPool().waitForDone();
        app.reset();
        services.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    void open(const std::string& id) {
        QEventLoop loop;
        model->reload(id, [&loop] { loop.quit(); });
        loop.exec();
    }
};

// Made on first use and ended in main, while the application still exists.
std::unique_ptr<Studio> sharedStudio;

Studio& studio() {
    if (!sharedStudio)
        sharedStudio = std::make_unique<Studio>();
    return *sharedStudio;
}

void BM_BarePermissionReview(benchmark::State& state) {
    auto& workflows = studio().services->workflows();
    const JSONValue::Object parameters{{"folder", JSONValue("/tmp/abcdefghijklmnopqrst")}};
    for (auto _ : state)
        benchmark::DoNotOptimize(workflows.permissionReview("wide", parameters));
}
BENCHMARK(BM_BarePermissionReview)->Unit(benchmark::kMillisecond);

// Twenty keystrokes, each starting a review, then until the sheet shows the
// newest.
void BM_ReviewSettlesAfterTwentyKeystrokes(benchmark::State& state) {
    studio().open("wide");
    PermissionReviewSheet sheet(*studio().model, RunKind::run);
    const std::string typed = "/tmp/abcdefghijklmnopqrst";
    for (auto _ : state) {
        state.PauseTiming();
        sheet.setText("folder", "/tmp");
        ui::backgroundPool().waitForDone();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        QEventLoop loop;
        QObject::connect(&sheet, &PermissionReviewSheet::settled, &loop, &QEventLoop::quit);
        for (std::size_t length = typed.size() - 19; length <= typed.size(); ++length)
            sheet.setText("folder", typed.substr(0, length));
        loop.exec();
    }
}
BENCHMARK(BM_ReviewSettlesAfterTwentyKeystrokes)->Unit(benchmark::kMillisecond);

void BM_BareRunReads(benchmark::State& state) {
    auto& store = studio().services->store();
    const std::string& runID = studio().runID;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.run(runID));
        benchmark::DoNotOptimize(store.receipt(runID));
        benchmark::DoNotOptimize(store.events(runID, 0, 5000));
        benchmark::DoNotOptimize(services::StoreWorkflowCheckpoints(store).latest(runID));
    }
    state.counters["events"] = static_cast<double>(store.events(runID, 0, 5000).size());
}
BENCHMARK(BM_BareRunReads)->Unit(benchmark::kMillisecond);

void BM_RunRebuiltFromTheStore(benchmark::State& state) {
    studio().open("long");
    auto& model = *studio().model;
    for (auto _ : state) {
        QEventLoop loop;
        model.attach(studio().runID, [&loop] { loop.quit(); });
        loop.exec();
    }
}
BENCHMARK(BM_RunRebuiltFromTheStore)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sharedStudio.reset();
    return 0;
}
