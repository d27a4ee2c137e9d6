// Starts and reaps /bin/true through ProcessRunner (private folder, pipes, reader
// threads, time limit, waiter) and with a bare posix_spawn and waitpid, to keep
// the runner's own cost per child in view.
#include "tools/ProcessRunner.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

extern char** environ;

namespace {

void runnerTrue(benchmark::State& state) {
    tarq::tools::ProcessRunner runner;
    const tarq::tools::ProcessSpec spec{
        .executable = "/bin/true",
        .arguments = {},
        .environment = {},
        .workingDirectory = "/",
        .timeoutSeconds = 30,
        .maxOutputBytes = 4096,
        .killGraceSeconds = 2,
    };
    for (auto _ : state) {
        auto output = runner.run(spec, std::stop_token());
        if (output.exitCode != 0)
            state.SkipWithError("/bin/true failed");
        benchmark::DoNotOptimize(output);
    }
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
