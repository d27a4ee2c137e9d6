// The executor's own cost per call: a no-op tool called directly, through the
// whole pipeline (schema, policy, progress relay, thread hand-off, completion,
// events) without an audit sink, and with an audit sink that appends one line
// and fsyncs it, as the audit log does. The aim is a pipeline overhead (the
// second minus the first) below the cost of the one audit append (the last).
#include "AllowAllPolicy.h"

#include "tools/ToolExecutor.h"

#include "core/Coding.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace tarq;
using namespace tarq::tools;

class NoOpTool : public TARQTool {
public:
    NoOpTool() {
        m_manifest = {.identifier = "bench.noop",
                      .name = "No-op",
                      .version = "1.0.0",
                      .summary = "Does nothing, for measuring the executor.",
                      .family = "bench",
                      .inputSchema = JSONSchema::object({{"path", JSONSchema::string()}}, {}, false),
                      .outputSchema = JSONSchema::any()};
    }
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput&, const ToolExecutionContext&) const override {
        return {{}, ApprovalTier::readOnly, "nothing"};
    }
    ToolResult execute(const ToolInput&, const ToolExecutionContext&) const override {
        return ToolResult::success(JSONValue("ok"), "ok");
    }

private:
    ToolManifest m_manifest;
};

using bench::AllowAll;

class CountingEvents : public RunEventSink {
public:
    void emit(const RunEvent& event) override { m_count += event.text.size() > 0 ? 1 : 0; }

private:
    std::atomic<std::uint64_t> m_count = 0;
};

// Appends each entry as one JSON line and fsyncs it: the disk work of the
// audit log, without its chain and lock.
class FsyncAudit : public AuditSink {
public:
    explicit FsyncAudit(const std::filesystem::path& path)
        : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
    ~FsyncAudit() override { ::close(m_fd); }
    bool isOpen() const { return m_fd >= 0; }
    void record(const AuditEntry& entry) override {
        auto line = encode(entry, DateForm::unixMilliseconds).serialized();
        line += '\n';
        if (::write(m_fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()))
            ::fsync(m_fd);
    }

private:
    int m_fd;
};

// A folder on the disk under test: $TARQ_BENCH_DIR, else the temporary folder.
std::filesystem::path benchFolder() {
    const char* chosen = std::getenv("TARQ_BENCH_DIR");
    auto folder = std::filesystem::path(chosen && *chosen ? chosen
                                                          : std::filesystem::temp_directory_path()) /
                  ("tarq-executor-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

struct Setup {
    std::shared_ptr<NoOpTool> tool = std::make_shared<NoOpTool>();
    ToolRegistry registry;
    AllowAll policy;
    CountingEvents events;
    std::filesystem::path folder = benchFolder();
    FsyncAudit audit{folder / "audit.jsonl"};
    InvocationContext context;
    ToolCall call{"c1", "bench.noop", JSONValue::object({{"path", "/tmp/x"}}), false, std::nullopt};

    Setup() {
        registry.registerTool(tool);
        context.runID = "bench";
        context.workingDirectory = folder.string();
        context.artifactsDirectory = (folder / "artifacts").string();
    }
    ~Setup() { std::filesystem::remove_all(folder); }

    ToolExecutor executor(AuditSink* sink) {
        return ToolExecutor({.registry = registry,
                             .policy = policy,
                             .approvals = policy,
                             .audit = sink,
                             .events = &events});
    }
};

void directCall(benchmark::State& state) {
    Setup setup;
    const ToolInput input{setup.call.arguments, false, std::nullopt};
    const ToolExecutionContext context;
    for (auto _ : state)
        benchmark::DoNotOptimize(setup.tool->execute(input, context));
}
BENCHMARK(directCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

void executorWithoutAudit(benchmark::State& state) {
    Setup setup;
    auto executor = setup.executor(nullptr);
    for (auto _ : state) {
        auto result = executor.invoke(setup.call, setup.context, {});
        if (result.status != ToolStatus::succeeded)
            state.SkipWithError("the call did not succeed");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(executorWithoutAudit)->Unit(benchmark::kMicrosecond)->UseRealTime();

void executorWithAuditFile(benchmark::State& state) {
    Setup setup;
    if (!setup.audit.isOpen())
        state.SkipWithError("cannot open the audit file");
    auto executor = setup.executor(&setup.audit);
    for (auto _ : state)
        benchmark::DoNotOptimize(executor.invoke(setup.call, setup.context, {}));
}
BENCHMARK(executorWithAuditFile)->Unit(benchmark::kMicrosecond)->UseRealTime();

void auditAppendAlone(benchmark::State& state) {
    Setup setup;
    const AuditEntry entry{.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                           .timestamp = Date::now(),
                           .kind = AuditEntry::Kind::toolExecuted,
                           .runID = "bench",
                           .toolID = "bench.noop",
                           .tier = ApprovalTier::readOnly,
                           .detail = "ok",
                           .data = JSONValue::object({{"callID", "c1"}})};
    for (auto _ : state)
        setup.audit.record(entry);
}
BENCHMARK(auditAppendAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
