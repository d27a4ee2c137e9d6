// The cost of one confined program start: shell.run of /bin/true through the
// whole executor pipeline (schema, requirements and refusal rules, policy,
// thread hand-off, the sandbox, output shaping, completion), the same child
// confined through the runner alone, the runner without confinement, and a bare
// posix_spawn and waitpid. The sandbox's own cost per call is the second minus
// the third; the aim is a pipeline under three times a plain spawn.
#include "AllowAllPolicy.h"

#include "tools/ProcessRunner.h"
#include "tools/ToolExecutor.h"
#include "tools/dev/ShellTools.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

extern char** environ;

namespace {

using namespace tarq;
using namespace tarq::tools;

using bench::AllowAll;

std::filesystem::path benchFolder() {
    auto folder = std::filesystem::temp_directory_path() / ("tarq-devtools-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "artifacts");
    return folder;
}

ProcessSpec trueSpec(std::optional<SandboxProfile> confinement) {
    return ProcessSpec{
        .executable = "/bin/true",
        .arguments = {},
        .environment = {},
        .workingDirectory = "/tmp",
        .timeoutSeconds = 30,
        .maxOutputBytes = 4096,
        .confinement = std::move(confinement),
        .killGraceSeconds = 2,
    };
}

void shellRunPipeline(benchmark::State& state) {
    const auto folder = benchFolder();
    ProcessRunner runner;
    ToolRegistry registry;
    registry.registerTool(std::make_shared<dev::ShellRunTool>(runner));
    AllowAll policy;
    ToolExecutor executor({.registry = registry, .policy = policy, .approvals = policy});
    InvocationContext context;
    context.runID = "bench";
    context.workingDirectory = folder.string();
    context.artifactsDirectory = (folder / "artifacts").string();
    const ToolCall call{"c1", "shell.run", JSONValue::object({{"executable", "true"}}), false, std::nullopt};
    for (auto _ : state) {
        const auto result = executor.invoke(call, context, {});
        if (!result.isSuccess()) {
            state.SkipWithError(result.summary.c_str());
            break;
        }
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(shellRunPipeline)->Unit(benchmark::kMicrosecond)->UseRealTime();

void runnerConfinedTrue(benchmark::State& state) {
    ProcessRunner runner;
    const auto spec = trueSpec(SandboxProfile({"/tmp"}, false));
    for (auto _ : state)
        benchmark::DoNotOptimize(runner.run(spec, std::stop_token()));
}
BENCHMARK(runnerConfinedTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

void runnerTrue(benchmark::State& state) {
    ProcessRunner runner;
    const auto spec = trueSpec(std::nullopt);
    for (auto _ : state)
        benchmark::DoNotOptimize(runner.run(spec, std::stop_token()));
}
BENCHMARK(runnerTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

void plainSpawnTrue(benchmark::State& state) {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(plainSpawnTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
