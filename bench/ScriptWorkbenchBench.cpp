// A bash `true` run through the script workbench (record, events, grants,
// receipt, revocation, console) beside the same "shell.script" call through
// the executor alone. Both have their approval answered at once by a thread
// that follows the approval centre. Aim: the workbench within 1.5 times the
// bare call.

#include "features/code/console/ConsoleBuffer.h"
#include "features/code/scripts/ScriptWorkbenchModel.h"

#include "ui/Background.h"

#include "platform/InMemorySignal.h"
#include "services/ApprovalCenter.h"
#include "services/TARQServices.h"

#include "core/JSONValue.h"
#include "core/UUID.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <thread>

#include <stdlib.h>

namespace {

using namespace tarq;
using namespace tarq::features::code;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "ScriptWorkbenchBench";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

struct Fixture {
    std::filesystem::path folder;
    std::unique_ptr<services::TARQServices> services;
    std::jthread approver;
};

// One container for the process, with a thread that approves every request.
Fixture& fixture() {
    static auto* made = [] {
        auto* f = new Fixture;
        std::string pattern = (std::filesystem::temp_directory_path() / "tarq-bench-XXXXXX");
        f->folder = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(f->folder / "work");
        services::ServiceOptions options;
        options.keychainService = "tarq-bench";
        options.changeSignal = std::make_shared<platform::InMemorySignal>();
        f->services = services::TARQServices::bootstrap(services::TARQPaths{f->folder / "data"}, options);
        auto* approvals = &f->services->approvals();
        f->approver = std::jthread([approvals](std::stop_token stop) {
            auto updates = approvals->updates();
            try {
                while (auto waiting = updates.next(stop))
                    for (const auto& request : *waiting)
                        approvals->resolve(request.id, ApprovalResponse::ApproveOnce{});
            } catch (const std::exception&) {
            }
        });
        return f;
    }();
    return *made;
}

void BM_WorkbenchRun(benchmark::State& state) {
    application();
    auto& f = fixture();
    ScriptWorkbenchModel model;
    model.setLanguage(WorkbenchLanguage::bash);
    model.setWorkingDirectory(QString::fromStdString((f.folder / "work").string()));
    ConsoleBuffer console(1000);
    for (auto _ : state) {
        bool done = false;
        auto connection = QObject::connect(&model, &ScriptWorkbenchModel::finished,
                                           [&done] { done = true; });
        if (!model.run(QStringLiteral("true"), false, QString(), *f.services, console))
            state.SkipWithError("the run was refused");
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QObject::disconnect(connection);
    }
    ui::backgroundPool().waitForDone();
}
BENCHMARK(BM_WorkbenchRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExecutorAlone(benchmark::State& state) {
    auto& f = fixture();
    const std::string work = (f.folder / "work").string();
    for (auto _ : state) {
        InvocationContext context;
        context.runID = randomUUIDString();
        context.mode = ExecutionMode::guided;
        context.workingDirectory = work;
        context.artifactsDirectory = work;
        context.maxToolSeconds = 120;
        ToolCall call{randomUUIDString(), "shell.script",
                      JSONValue::object({{"script", "true"}, {"cwd", work}, {"timeoutSeconds", 120.0}})};
        auto result = f.services->executor().invoke(call, context, {});
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ExecutorAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
