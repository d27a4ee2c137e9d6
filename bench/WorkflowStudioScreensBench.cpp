// The workflow studio's screens beside what they are built on, on the
// offscreen platform unless a display is set:
// - the settings pane of a workflow with 20 triggers and 50 parameters,
//   updated in place after an undo, beside building it anew (aim: under half);
// - the step inspector switching between two tool steps of 20 arguments
//   each, beside building a plain QFormLayout of 20 labelled QLineEdits
//   (aim: within 2×);
// - the studio opening a 2,000-step layered graph and adding one step, each
//   through to the repaint, beside the model's bare open and updateDocument
//   without widgets (aim: within 1.5×).

#include "BootedServices.h"
#include "WidgetBench.h"

#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/inspector/WorkflowSettingsPane.h"
#include "features/workflow/studio/InspectorPane.h"
#include "features/workflow/studio/WorkflowStudioSamples.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/Background.h"

#include "core/JSONSchema.h"
#include "core/ToolContracts.h"
#include "core/ToolError.h"
#include "services/WorkflowService.h"
#include "tools/ToolRegistry.h"

#include "workflow/document/WorkflowCodec.h"

#include <QEventLoop>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>

namespace {

using namespace tarq;
using namespace tarq::features::workflow;
using tarq::workflow::WorkflowCodec;
using tarq::workflow::WorkflowDocument;
using tarq::workflow::WorkflowFormat;
using tarq::workflow::WorkflowStep;

constexpr int kArguments = 20;

std::string argumentName(int i) { return fmt::format("argument{:02}", i); }

// A registered tool taking 20 text arguments; never run.
class WideTool final : public TARQTool {
public:
    WideTool() {
        std::map<std::string, JSONSchema> properties;
        for (int i = 0; i < kArguments; ++i)
            properties.emplace(argumentName(i), JSONSchema::string(fmt::format("Argument number {}", i)));
        m_manifest = {.identifier = "bench.wide",
                      .name = "Wide",
                      .version = "1.0.0",
                      .summary = "Takes twenty arguments.",
                      .family = "bench",
                      .inputSchema = JSONSchema::object(properties, {}, false),
                      .sideEffect = SideEffect::read,
                      .defaultTier = ApprovalTier::readOnly};
    }
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput&, const ToolExecutionContext&) const override {
        return {{}, ApprovalTier::readOnly, "Nothing"};
    }
    ToolResult execute(const ToolInput&, const ToolExecutionContext&) const override {
        throw ToolError::canceled();
    }

private:
    ToolManifest m_manifest;
};

WorkflowDocument manySettings() {
    WorkflowDocument document;
    document.metadata.id = "settings";
    document.metadata.name = "Many settings";
    for (int i = 0; i < 20; ++i) {
        switch (i % 4) {
        case 0:
            document.spec.triggers.push_back(tarq::workflow::ScheduleTrigger{fmt::format("{} 9 * * 1-5", i), "Europe/Berlin"});
            break;
        case 1:
            document.spec.triggers.push_back(tarq::workflow::IntervalTrigger{60.0 * (i + 1)});
            break;
        case 2:
            document.spec.triggers.push_back(tarq::workflow::OnceTrigger{fmt::format("2030-01-{:02}T09:00:00Z", i + 1)});
            break;
        default:
            document.spec.triggers.push_back(tarq::workflow::ManualTrigger{});
        }
    }
    for (int i = 0; i < 50; ++i) {
        tarq::workflow::WorkflowParameter parameter;
        parameter.name = fmt::format("param{}", i);
        parameter.description = fmt::format("The parameter numbered {}", i);
        parameter.type = i % 2 ? tarq::workflow::WorkflowParameterType::number : tarq::workflow::WorkflowParameterType::string;
        parameter.defaultValue = i % 2 ? JSONValue(i) : JSONValue(fmt::format("value {}", i));
        document.spec.parameters.push_back(std::move(parameter));
    }
    WorkflowStep only;
    only.id = "only";
    only.kind = tarq::workflow::SetStep{{{"x", JSONValue(1)}}};
    document.spec.steps.push_back(std::move(only));
    return document;
}

WorkflowDocument twoWideToolSteps() {
    WorkflowDocument document;
    document.metadata.id = "wide";
    document.metadata.name = "Wide tools";
    for (const char* id : {"first", "second"}) {
        JSONValue::Object arguments;
        for (int i = 0; i < kArguments; ++i)
            arguments.emplace(argumentName(i), JSONValue(fmt::format("{} {}", id, i)));
        WorkflowStep step;
        step.id = id;
        step.kind = tarq::workflow::ToolStep{"bench.wide", std::move(arguments)};
        document.spec.steps.push_back(std::move(step));
    }
    return document;
}

// The container with the bench tool and the workflows stored, and two studio
// models over it: one shown in widgets, one without any.
struct Studio : bench::BootedApp {
    std::unique_ptr<WorkflowStudioModel> model;
    std::unique_ptr<WorkflowStudioModel> bare;

    Studio() : BootedApp("workflow-studio-screens") {
        services->registry().registerTool(std::make_shared<WideTool>());
        start();
        auto& workflows = services->workflows();
        for (const auto& document : {manySettings(), twoWideToolSteps(), WorkflowStudioSamples::layered(2000, "g", 20),
                                     WorkflowStudioSamples::layered(2000, "h", 20)})
            workflows.save(WorkflowCodec::emit(document, WorkflowFormat::yaml), WorkflowFormat::yaml);
        model = make();
        bare = make();
    }
    ~Studio() {
        model.reset();
        bare.reset();
        ui::backgroundPool().waitForDone();
    }
    std::unique_ptr<WorkflowStudioModel> make() {
        return std::make_unique<WorkflowStudioModel>(StudioServices{*app, services->workflows(), services->executor(),
                                                                    services->agents(), services->store(),
                                                                    services->runs()});
    }
    static void reload(WorkflowStudioModel& which, const std::string& id) {
        QEventLoop loop;
        which.reload(id, [&loop] { loop.quit(); });
        loop.exec();
    }
    static void open(WorkflowStudioModel& which, const std::string& id) {
        QEventLoop loop;
        which.open(id, [&loop] { loop.quit(); });
        loop.exec();
    }
};

std::unique_ptr<Studio>& shared() {
    static std::unique_ptr<Studio> studio;
    return studio;
}

Studio& studio() {
    bench::widgetApplication("WorkflowStudioScreensBench");
    if (!shared())
        shared() = std::make_unique<Studio>();
    return *shared();
}

// Until the background work the screens started has come back and painted.
void quiet() {
    ui::backgroundPool().waitForDone();
    bench::settle();
}

// The inspector's column: a scroll area of the inspector's width.
std::unique_ptr<QScrollArea> column() {
    auto area = std::make_unique<QScrollArea>();
    area->setWidgetResizable(true);
    area->resize(InspectorPane::kWidth, 900);
    area->show();
    return area;
}

// ---- the settings pane ----

void BM_SettingsPaneBuiltAnew(benchmark::State& state) {
    auto& model = *studio().model;
    Studio::reload(model, "settings");
    auto area = column();
    bench::settle();
    for (auto _ : state) {
        area->setWidget(new WorkflowSettingsPane(model));
        bench::settle();
        state.PauseTiming();
        delete area->takeWidget();
        bench::settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SettingsPaneBuiltAnew)->Unit(benchmark::kMillisecond);

void BM_SettingsPaneAfterUndo(benchmark::State& state) {
    auto& model = *studio().model;
    Studio::reload(model, "settings");
    auto area = column();
    area->setWidget(new WorkflowSettingsPane(model));
    bench::settle();
    int edit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        model.updateDocument([&](WorkflowDocument& document) {
            document.spec.parameters[25].description = fmt::format("Edited {}", ++edit);
        });
        bench::settle();
        state.ResumeTiming();
        model.undo();
        bench::settle();
    }
}
BENCHMARK(BM_SettingsPaneAfterUndo)->Unit(benchmark::kMillisecond);

// ---- the step inspector ----

void BM_InspectorSwitchesToolSteps(benchmark::State& state) {
    auto& model = *studio().model;
    Studio::reload(model, "wide");
    InspectorPane pane(model);
    pane.resize(InspectorPane::kWidth, 900);
    pane.show();
    quiet();
    bool first = true;
    for (auto _ : state) {
        model.select(first ? "first" : "second", false);
        bench::settle();
        first = !first;
    }
}
BENCHMARK(BM_InspectorSwitchesToolSteps)->Unit(benchmark::kMillisecond);

void BM_PlainFormOfTwentyFields(benchmark::State& state) {
    studio();
    auto area = column();
    bench::settle();
    for (auto _ : state) {
        auto* form = new QWidget;
        auto* rows = new QFormLayout(form);
        for (int i = 0; i < kArguments; ++i)
            rows->addRow(new QLabel(QString::fromStdString(argumentName(i)), form),
                         new QLineEdit(QString::fromStdString(fmt::format("first {}", i)), form));
        delete area->takeWidget();
        area->setWidget(form);
        bench::settle();
    }
}
BENCHMARK(BM_PlainFormOfTwentyFields)->Unit(benchmark::kMillisecond);

// ---- the studio over a 2,000-step graph ----

void BM_StudioOpensLayeredGraph(benchmark::State& state) {
    auto& model = *studio().model;
    Studio::reload(model, "g");
    WorkflowStudioView view(model);
    view.resize(1400, 900);
    view.show();
    quiet();
    bool other = true;
    for (auto _ : state) {
        Studio::open(model, other ? "h" : "g");
        bench::settle();
        other = !other;
    }
}
BENCHMARK(BM_StudioOpensLayeredGraph)->Unit(benchmark::kMillisecond);

void BM_BareOpenLayeredGraph(benchmark::State& state) {
    auto& model = *studio().bare;
    Studio::reload(model, "g");
    bool other = true;
    for (auto _ : state) {
        Studio::open(model, other ? "h" : "g");
        other = !other;
    }
}
BENCHMARK(BM_BareOpenLayeredGraph)->Unit(benchmark::kMillisecond);

// One set step appended to the root, then undone untimed.
void addOneStep(WorkflowStudioModel& model, benchmark::State& state, bool paint) {
    for (auto _ : state) {
        model.updateDocument([](WorkflowDocument& document) {
            WorkflowStep step;
            step.id = "added";
            step.needs = {"s1999"};
            step.kind = tarq::workflow::SetStep{{{"x", JSONValue(1)}}};
            document.spec.steps.push_back(std::move(step));
        });
        if (paint)
            bench::settle();
        state.PauseTiming();
        model.undo();
        if (paint)
            bench::settle();
        state.ResumeTiming();
    }
}

void BM_StudioAddsAStep(benchmark::State& state) {
    auto& model = *studio().model;
    Studio::reload(model, "g");
    WorkflowStudioView view(model);
    view.resize(1400, 900);
    view.show();
    quiet();
    addOneStep(model, state, true);
}
BENCHMARK(BM_StudioAddsAStep)->Unit(benchmark::kMillisecond);

void BM_BareUpdateDocumentAddsAStep(benchmark::State& state) {
    auto& model = *studio().bare;
    Studio::reload(model, "g");
    addOneStep(model, state, false);
}
BENCHMARK(BM_BareUpdateDocumentAddsAStep)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    bench::widgetApplication("WorkflowStudioScreensBench");
    return bench::runBenchmarks(argc, argv, [] { shared().reset(); });
}
