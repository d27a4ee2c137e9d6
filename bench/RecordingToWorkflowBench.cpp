// A 2,000-action recording made into a workflow: the conversion with its YAML,
// then the diagnosis the Learn screen makes of the document with that text,
// beside the validator alone on the resulting document with the same tool
// catalogue.

#include "features/recorder/RecordingToWorkflow.h"
#include "features/recorder/WatchModel.h"

#include "services/TARQServices.h"

#include "workflow/validation/WorkflowValidator.h"

#include "platform/InMemorySignal.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarq {
namespace {

using desktop::RecordedAction;
using features::recorder::RecordingToWorkflow;
using features::recorder::ReviewedAction;
using features::recorder::WatchModel;
using Kind = RecordedAction::Kind;

// Switches between two applications, focus changes and typed values in turn.
std::vector<ReviewedAction> recording(int count) {
    std::vector<ReviewedAction> items;
    for (int i = 0; i < count; ++i) {
        RecordedAction action;
        action.id = fmt::format("a{}", i);
        action.sequence = i + 1;
        action.bundleID = i % 200 < 100 ? "org.example.Notes" : "org.example.Mail";
        action.appName = "App";
        action.role = "AXTextField";
        action.title = fmt::format("Field {}", i % 37);
        action.summary = "did something";
        switch (i % 4) {
        case 0:
            action.kind = Kind::appActivated;
            break;
        case 1:
            action.kind = Kind::focusChanged;
            break;
        case 2:
            action.kind = Kind::valueChanged;
            action.value = JSONValue(fmt::format("text {}", i));
            break;
        default:
            action.kind = Kind::windowCreated;
            break;
        }
        items.push_back(ReviewedAction{action, false, i % 40 == 2 ? std::optional<std::string>("Value") : std::nullopt});
    }
    return items;
}

struct Container {
    std::filesystem::path folder;
    std::shared_ptr<services::TARQServices> services;
    Container() {
        folder = std::filesystem::temp_directory_path() / fmt::format("tarq-recording-bench-{}", ::getpid());
        services::ServiceOptions options;
        options.keychainService = "tarq-bench";
        options.changeSignal = std::make_shared<platform::InMemorySignal>();
        services = services::TARQServices::bootstrap(services::TARQPaths{folder / "data"}, options);
    }
    ~Container() {
        services.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

void BM_ConvertEmitAndDiagnose(benchmark::State& state) {
    Container container;
    const auto items = recording(2000);
    for (auto _ : state) {
        const auto proposal = RecordingToWorkflow::convert(items, "Recorded", "");
        auto diagnosis = WatchModel::diagnose(*container.services, proposal);
        benchmark::DoNotOptimize(diagnosis);
    }
}
BENCHMARK(BM_ConvertEmitAndDiagnose)->Unit(benchmark::kMillisecond);

void BM_ConvertAndEmit(benchmark::State& state) {
    const auto items = recording(2000);
    for (auto _ : state) {
        auto proposal = RecordingToWorkflow::convert(items, "Recorded", "");
        benchmark::DoNotOptimize(proposal);
    }
}
BENCHMARK(BM_ConvertAndEmit)->Unit(benchmark::kMillisecond);

void BM_ValidatorAlone(benchmark::State& state) {
    Container container;
    const auto document = RecordingToWorkflow::convert(recording(2000), "Recorded", "").document;
    const auto tools = container.services->registry().manifests();
    for (auto _ : state) {
        auto diagnostics = workflow::WorkflowValidator::validate(document, tools, {}, {});
        benchmark::DoNotOptimize(diagnostics);
    }
}
BENCHMARK(BM_ValidatorAlone)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tarq

BENCHMARK_MAIN();
