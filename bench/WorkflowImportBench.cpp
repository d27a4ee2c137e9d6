// The import of a workflows-and-settings file through the workflow service,
// as the Storage pane makes it, at 1,000, 10,000 and 25,000 workflows of
// three versions each: read, checked, planned, written in one transaction,
// and every arrived workflow checked after the commit. Two cases:
// - into an empty data folder (every workflow new);
// - over the same workflows with a changed text (each one gets a version).
// The counter msPerWorkflow should stay flat as the file grows.

#include "services/TARQServices.h"

#include "persistence/StoreBundle.h"

#include "platform/InMemorySignal.h"

#include "core/Coding.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace tarq;
namespace fs = std::filesystem;

fs::path scratchFolder(const std::string& name) {
    const auto folder = fs::temp_directory_path() / fmt::format("tarq-bench-{}-{}", name, ::getpid());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::unique_ptr<services::TARQServices> boot(const fs::path& folder) {
    services::ServiceOptions options;
    options.interactive = false;
    options.keychainService = "tarq-bench";
    options.changeSignal = std::make_shared<platform::InMemorySignal>();
    return services::TARQServices::bootstrap(services::TARQPaths{folder}, options);
}

std::string source(int index, int version, const std::string& wording) {
    return fmt::format(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {{id: w{0}, name: Workflow {0}, description: {2} {1}}}
spec:
  steps:
    - {{id: info, tool: system.info}}
    - {{id: wait, needs: [info], tool: core.delay, with: {{seconds: 1}}}}
)",
                       index, version, wording);
}

// A file of `count` workflows with versions 1 to 3, the texts worded `wording`.
fs::path bundleFile(const fs::path& folder, int count, const std::string& wording) {
    persistence::StoreBundle bundle{std::string(persistence::StoreBundle::formatIdentifier), 1, Date::now(), {}, {}};
    const Date made = Date::now();
    for (int index = 0; index < count; ++index) {
        persistence::StoreBundle::Workflow entry{
            {fmt::format("w{}", index), fmt::format("Workflow {}", index), 3, std::nullopt, made, made}, {}};
        for (int version = 1; version <= 3; ++version)
            entry.versions.push_back({entry.row.id, version, source(index, version, wording), "yaml", "", made});
        bundle.workflows.push_back(std::move(entry));
    }
    const auto file = folder / fmt::format("bundle-{}-{}.json", count, wording);
    std::ofstream(file) << encode(bundle).serialized(true);
    return file;
}

void run(benchmark::State& state, bool overExisting) {
    const int count = static_cast<int>(state.range(0));
    const auto folder = scratchFolder(fmt::format("import-{}-{}", count, overExisting));
    const auto first = bundleFile(folder, count, "first");
    const auto changed = bundleFile(folder, count, "changed");
    std::int64_t imported = 0;
    double milliseconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto data = folder / "data";
        fs::remove_all(data);
        auto services = boot(data);
        if (overExisting)
            services->workflows().importBundle(first);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const auto summary = services->workflows().importBundle(overExisting ? changed : first);
        milliseconds += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        imported = summary.workflows;
        state.PauseTiming();
        services->shutdown();
        services.reset();
        state.ResumeTiming();
    }
    if (imported != count)
        state.SkipWithError("the import did not bring every workflow");
    state.counters["workflows"] = double(count);
    state.counters["msPerWorkflow"] = milliseconds / (double(state.iterations()) * double(count));
    fs::remove_all(folder);
}

void ImportIntoEmptyStore(benchmark::State& state) { run(state, false); }
void ImportOverStoredWorkflows(benchmark::State& state) { run(state, true); }

BENCHMARK(ImportIntoEmptyStore)->Arg(1000)->Arg(10000)->Arg(25000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ImportOverStoredWorkflows)->Arg(1000)->Arg(10000)->Arg(25000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
