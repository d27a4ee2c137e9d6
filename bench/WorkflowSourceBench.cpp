// Workflows as text on a 5,000-step workflow, each measure beside its floor in
// the same run:
// - the round trip from a text change through the (zero) debounce to the
//   diagnostics and hovers shown in an editor, beside the workflow service's
//   diagnose alone (aim: within 1.3x);
// - the main thread's part of each answer (taking it, marking the editor),
//   reported as the counter "main ms" (aim: under 16 ms).
#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/source/WorkflowCodeModel.h"

#include "ui/Background.h"
#include "ui/tests/FakeAppServices.h"

#include "services/TARQServices.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace tarq;
using namespace tarq::features::code;

QApplication& application() {
    static int argc = 1;
    static char name[] = "WorkflowSourceBench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* app = new QApplication(argc, argv);
    return *app;
}

services::TARQServices& container() {
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tarq-source-bench-" + std::to_string(::getpid()));
    static auto services = ui::test::bootContainer(folder);
    return *services;
}

QString bigWorkflow(int steps, int variant) {
    QString text = QStringLiteral("apiVersion: tarqsys/v1\nkind: Automation\nmetadata:\n  id: big\n"
                                  "  name: Big %1\nspec:\n  steps:\n")
                       .arg(variant);
    for (int i = 0; i < steps; ++i)
        text += QStringLiteral("    - id: s%1\n      tool: filesystem.list\n      with:\n        path: /tmp\n").arg(i);
    return text;
}

constexpr int kSteps = 5'000;

void BM_Diagnose(benchmark::State& state) {
    application();
    const std::string text = bigWorkflow(kSteps, 0).toStdString();
    for (auto _ : state)
        benchmark::DoNotOptimize(container().workflows().diagnose(text, workflow::WorkflowFormat::yaml));
}
BENCHMARK(BM_Diagnose)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextChangeToEditor(benchmark::State& state) {
    application();
    WorkflowCodeModel model;
    CodeEditorContainer editor(CodeLanguage::yaml);
    editor.resize(900, 700);
    model.editor().attach(&editor);
    bool loaded = false;
    model.reload(container(), [&] { loaded = true; });
    while (!loaded)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    model.setDebounceMilliseconds(0);
    double mainMs = 0;
    int answers = 0;
    QObject::connect(&model, &WorkflowCodeModel::changed, &editor, [&] {
        QElapsedTimer timer;
        timer.start();
        editor.setDiagnostics(model.diagnostics());
        editor.setHovers(model.hovers());
        mainMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
    });
    int variant = 0;
    for (auto _ : state) {
        // Making the text and loading it into the editor come before the change.
        state.PauseTiming();
        const QString text = bigWorkflow(kSteps, ++variant);
        editor.loadText(text);
        QApplication::processEvents();
        state.ResumeTiming();
        bool started = false;
        auto connection = QObject::connect(&model, &WorkflowCodeModel::validationStarted, &editor,
                                           [&] { started = true; });
        model.setText(text); // the debounce starts the validation
        while (!started || model.isValidating())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QObject::disconnect(connection);
        ++answers;
    }
    ui::backgroundPool().waitForDone();
    state.counters["main ms"] = answers ? mainMs / answers : 0;
    model.editor().attach(nullptr);
}
BENCHMARK(BM_TextChangeToEditor)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
