// A skill tool call through the executor (package re-verified, requirements,
// policy, confined run, JSON read back) against a plain confined spawn of the
// same bash script under the same sandbox rules.

#include "AllowAllPolicy.h"

#include "skills/SkillPackage.h"
#include "skills/SkillTool.h"
#include "tools/ProcessRunner.h"
#include "tools/SandboxProfile.h"
#include "tools/ToolExecutor.h"
#include "tools/ToolRegistry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace tarq;
namespace fs = std::filesystem;

using bench::AllowAll;

struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/tarq-skill-bench-XXXXXX";
        folder = fs::canonical(::mkdtemp(pattern));
        fs::create_directories(folder / "work");
        skills::SkillManifest manifest;
        manifest.id = "skill.empty";
        manifest.name = "Empty";
        manifest.version = "1.0.0";
        manifest.summary = "Prints an empty object";
        manifest.runtime = "bash";
        manifest.entry = "main.sh";
        manifest.inputSchema = JSONSchema(JSONValue::object({{"type", "object"}}));
        package = skills::SkillPackage::write(manifest, {{"main.sh", "echo '{}'\n"}}, folder / "pkg");
        registry.registerTool(std::make_shared<skills::SkillTool>(package, runner));
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    skills::SkillPackage package;
    tools::ProcessRunner runner;
    tools::ToolRegistry registry;
    AllowAll allow;
    tools::ToolExecutor executor{{.registry = registry, .policy = allow, .approvals = allow}};
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void skillThroughExecutor(benchmark::State& state) {
    Fixture& f = fixture();
    InvocationContext context;
    context.runID = "bench";
    context.workingDirectory = (f.folder / "work").string();
    context.artifactsDirectory = (f.folder / "artifacts").string();
    std::uint64_t calls = 0;
    for (auto _ : state) {
        ToolCall call{"call-" + std::to_string(++calls), "skill.empty", JSONValue::object(), false, std::nullopt};
        ToolResult result = f.executor.invoke(call, context, {});
        if (result.status != ToolStatus::succeeded) state.SkipWithError(result.summary.c_str());
    }
}
BENCHMARK(skillThroughExecutor)->Unit(benchmark::kMillisecond)->UseRealTime();

void plainConfinedSpawn(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string artifacts = (f.folder / "artifacts").string();
    fs::create_directories(artifacts);
    tools::SandboxProfile profile({artifacts}, false);
    profile.readRoots = std::vector<std::string>{(f.folder / "pkg").string(), artifacts};
    tools::ProcessSpec spec;
    spec.executable = "/bin/bash";
    spec.arguments = {"--noprofile", "--norc", (f.folder / "pkg/main.sh").string()};
    spec.workingDirectory = (f.folder / "work").string();
    spec.stdin = "{}";
    spec.maxOutputBytes = 200'000;
    spec.confinement = profile;
    for (auto _ : state) {
        tools::ProcessOutput output = f.runner.run(spec, {});
        if (output.exitCode != 0) state.SkipWithError("the confined spawn failed");
    }
}
BENCHMARK(plainConfinedSpawn)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
