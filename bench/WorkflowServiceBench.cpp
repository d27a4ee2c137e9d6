// The services container and its workflow service, measured whole:
// - a saved workflow of ten tool steps (a tool that does nothing) run through
//   the service from start to receipt, with the real store, audit log, policy
//   and tool executor, 1 and 8 runs at once, with the audit syncs, database
//   writes and commits per run; beside it the same workflow on the
//   bare engine with checkpoints and events kept in memory, and the ten
//   audit appends of a run alone (the floor their syncs set); with the time
//   one audit sync takes and the time a run's appends waited for theirs;
// - booting the container on an empty data folder and on one holding 1,000
//   runs, beside opening the same database file and running its integrity
//   check (the store's own floor).

#include "services/TARQServices.h"

#include "workflow/document/WorkflowCodec.h"
#include "workflow/engine/InMemoryCheckpointStore.h"
#include "workflow/engine/WorkflowEngine.h"

#include "persistence/Database.h"

#include "security/AuditLog.h"

#include "platform/InMemorySignal.h"

#include "core/InMemoryRunEventSink.h"
#include "core/UUID.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>

namespace {

using namespace tarq;
using namespace tarq::services;
namespace fs = std::filesystem;

// CPU time of the whole process so far, every thread's, in milliseconds: the
// service's work runs on threads of its own that the benchmark's timer misses.
double processCPUMilliseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto milliseconds = [](const timeval& time) {
        return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3;
    };
    return milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
}

// What the audit syncs cost: how many, how long one takes, and how long the
// appends of a run waited for theirs. Runs of eight at once are bounded by
// the waits: no sync can cover a line written after it began, so an append
// that meets one waits for the rest of it and then for the next.
struct AuditFigures {
    std::uint64_t syncs = 0;
    std::chrono::nanoseconds syncTime{0};
    std::chrono::nanoseconds waitTime{0};

    AuditFigures() = default;
    explicit AuditFigures(const security::AuditLog& log)
        : syncs(log.syncCount()), syncTime(log.syncTime()), waitTime(log.syncWaitTime()) {}
    AuditFigures since(const AuditFigures& before) const {
        AuditFigures change;
        change.syncs = syncs - before.syncs;
        change.syncTime = syncTime - before.syncTime;
        change.waitTime = waitTime - before.waitTime;
        return change;
    }
    void report(benchmark::State& state, double runs) const {
        using Milliseconds = std::chrono::duration<double, std::milli>;
        state.counters["auditSyncs/run"] = double(syncs) / runs;
        state.counters["syncMs"] = syncs == 0 ? 0.0 : Milliseconds(syncTime).count() / double(syncs);
        state.counters["syncWaitMs/run"] = Milliseconds(waitTime).count() / runs;
    }
};

std::string tenSteps() {
    std::string text = "apiVersion: tarqsys/v1\nkind: Automation\nmetadata: {id: ten-steps, "
                       "name: Ten steps}\nspec:\n  steps:\n";
    for (int step = 0; step < 10; ++step)
        text += fmt::format("    - {{id: s{}, tool: bench.noop{}}}\n", step,
                            step == 0 ? std::string() : fmt::format(", needs: [s{}]", step - 1));
    return text;
}

class NoOpTool final : public TARQTool {
public:
    NoOpTool() {
        m_manifest.identifier = "bench.noop";
        m_manifest.name = "Nothing";
        m_manifest.version = "1.0.0";
        m_manifest.summary = "Does nothing.";
        m_manifest.family = "bench";
        m_manifest.inputSchema = JSONSchema::object({}, {}, true);
        m_manifest.idempotent = true;
    }
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput&, const ToolExecutionContext&) const override {
        return {{}, ApprovalTier::readOnly, "Nothing"};
    }
    ToolResult execute(const ToolInput&, const ToolExecutionContext&) const override {
        return ToolResult::success(JSONValue::object({{"ok", true}}), "");
    }

private:
    ToolManifest m_manifest;
};

fs::path scratchFolder(const std::string& name) {
    const auto folder = fs::temp_directory_path() / fmt::format("tarq-bench-{}-{}", name, ::getpid());
    fs::remove_all(folder);
    return folder;
}

ServiceOptions benchOptions() {
    ServiceOptions options;
    options.interactive = false;
    options.keychainService = "tarq-bench";
    options.changeSignal = std::make_shared<platform::InMemorySignal>();
    options.adjustToolLists = [](ToolLists& lists) {
        lists.general.push_back(std::make_shared<NoOpTool>());
    };
    return options;
}

// One container for every thread of the run benchmark.
struct ServiceUnderTest {
    fs::path folder = scratchFolder("service");
    std::unique_ptr<TARQServices> services =
        TARQServices::bootstrap(TARQPaths{folder}, benchOptions());
    ServiceUnderTest() { services->workflows().save(tenSteps(), workflow::WorkflowFormat::yaml); }
    ~ServiceUnderTest() {
        services.reset();
        fs::remove_all(folder);
    }
};

std::mutex g_mutex;
std::shared_ptr<ServiceUnderTest> g_service;

void ServiceRuns(benchmark::State& state) {
    AuditFigures auditBefore;
    persistence::TARQStore::WriteCounts writesBefore;
    if (state.thread_index() == 0) {
        std::lock_guard lock(g_mutex);
        g_service = std::make_shared<ServiceUnderTest>();
        auditBefore = AuditFigures(g_service->services->audit());
        writesBefore = g_service->services->store().writeCounts();
    }
    const double cpuBefore = processCPUMilliseconds();
    std::shared_ptr<ServiceUnderTest> service;
    for (auto _ : state) {
        if (!service) {
            std::lock_guard lock(g_mutex);
            service = g_service;
        }
        WorkflowRunRequest request("ten-steps");
        request.mode = ExecutionMode::autonomous;
        auto& services = *service->services;
        const auto final = services.runs().wait(services.workflows().startRun(request));
        if (!final || final->status != RunStatus::succeeded)
            state.SkipWithError("a run did not succeed");
    }
    state.counters["runs/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    service.reset();
    if (state.thread_index() == 0) {
        std::lock_guard lock(g_mutex);
        // Runs of the other threads that end after this one are not counted,
        // so the figure is an upper bound.
        const double runs = double(state.iterations() * std::uint64_t(state.threads()));
        state.counters["cpuMs/run"] = (processCPUMilliseconds() - cpuBefore) / runs;
        AuditFigures(g_service->services->audit()).since(auditBefore).report(state, runs);
        // The database syncs only when its write-ahead log is checkpointed,
        // not on a commit (synchronous NORMAL).
        const auto writes = g_service->services->store().writeCounts();
        state.counters["dbWrites/run"] = double(writes.statements - writesBefore.statements) / runs;
        state.counters["dbCommits/run"] = double(writes.commits - writesBefore.commits) / runs;
        g_service.reset();
    }
}
BENCHMARK(ServiceRuns)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);

class NoOpTools final : public ToolInvoking {
public:
    std::vector<ToolManifest> manifests() override { return {NoOpTool().manifest()}; }
    ToolResult invoke(const ToolCall&, const InvocationContext&, std::stop_token) override {
        return ToolResult::success(JSONValue::object({{"ok", true}}), "");
    }
};

void BareEngineRuns(benchmark::State& state) {
    static const auto document = workflow::WorkflowCodec::parse(tenSteps(),
                                                                workflow::WorkflowFormat::yaml);
    workflow::EngineDependencies dependencies;
    dependencies.tools = std::make_shared<NoOpTools>();
    dependencies.events = std::make_shared<InMemoryRunEventSink>();
    dependencies.checkpoints = std::make_shared<workflow::InMemoryCheckpointStore>();
    dependencies.clock = std::make_shared<workflow::SystemWorkflowClock>();
    workflow::WorkflowEngine engine(dependencies);
    const double cpuBefore = processCPUMilliseconds();
    for (auto _ : state) {
        workflow::WorkflowRunOptions options;
        options.runID = randomUUIDString();
        options.mode = ExecutionMode::autonomous;
        const auto outcome = engine.run(document, options);
        if (outcome.status != RunStatus::succeeded)
            state.SkipWithError("a run did not succeed");
    }
    state.counters["runs/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    if (state.thread_index() == 0)
        state.counters["cpuMs/run"] = (processCPUMilliseconds() - cpuBefore)
                                      / double(state.iterations() * std::uint64_t(state.threads()));
}
BENCHMARK(BareEngineRuns)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);

// The audit log alone, in a data folder of its own: the ten appends a run of
// the ten steps makes, one and eight writers at once, each waiting for its
// sync as the tool executor does; the floor the syncs set under ServiceRuns.
std::shared_ptr<security::AuditLog> g_audit;

void AuditAppends(benchmark::State& state) {
    fs::path folder;
    AuditFigures auditBefore;
    if (state.thread_index() == 0) {
        std::lock_guard lock(g_mutex);
        folder = scratchFolder("audit");
        g_audit = std::make_shared<security::AuditLog>(folder / "audit.jsonl");
        auditBefore = AuditFigures(*g_audit);
    }
    std::shared_ptr<security::AuditLog> log;
    const auto runID = randomUUIDString();
    for (auto _ : state) {
        if (!log) {
            std::lock_guard lock(g_mutex);
            log = g_audit;
        }
        for (int step = 0; step < 10; ++step)
            log->append(AuditEntry{.id = randomUUIDString(),
                                   .timestamp = Date::now(),
                                   .kind = AuditEntry::Kind::toolExecuted,
                                   .runID = runID,
                                   .toolID = "bench.noop",
                                   .tier = ApprovalTier::readOnly,
                                   .detail = "",
                                   .data = JSONValue::object({{"status", "succeeded"}})});
    }
    state.counters["runs/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    log.reset();
    if (state.thread_index() == 0) {
        std::lock_guard lock(g_mutex);
        const double runs = double(state.iterations() * std::uint64_t(state.threads()));
        AuditFigures(*g_audit).since(auditBefore).report(state, runs);
        g_audit.reset();
        fs::remove_all(folder);
    }
}
BENCHMARK(AuditAppends)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);

// A data folder holding `runs` finished runs of ten events and a receipt each.
fs::path dataFolderWithRuns(int runs) {
    const auto folder = scratchFolder(fmt::format("boot-{}", runs));
    auto services = TARQServices::bootstrap(TARQPaths{folder}, benchOptions());
    auto& store = services->store();
    for (int index = 0; index < runs; ++index) {
        RunRecord record;
        record.id = randomUUIDString();
        record.kind = "workflow";
        record.title = "Ten steps";
        record.workflowID = "ten-steps";
        record.status = RunStatus::succeeded;
        record.queuedAt = Date::now();
        record.endedAt = Date::now();
        store.saveRun(record);
        std::vector<RunEvent> events(10);
        for (auto& event : events) {
            event.id = randomUUIDString();
            event.runID = record.id;
            event.kind = RunEvent::Kind::stepFinished;
            event.timestamp = Date::now();
            event.text = "s finished";
            event.data = JSONValue::object({{"status", "succeeded"}});
        }
        store.appendAll(events);
        RunReceipt receipt;
        receipt.runID = record.id;
        receipt.title = record.title;
        store.saveReceipt(receipt);
    }
    return folder;
}

void Boot(benchmark::State& state) {
    const auto folder = dataFolderWithRuns(int(state.range(0)));
    for (auto _ : state) {
        auto services = TARQServices::bootstrap(TARQPaths{folder}, benchOptions());
        benchmark::DoNotOptimize(services.get());
        state.PauseTiming();
        services.reset();
        state.ResumeTiming();
    }
    fs::remove_all(folder);
}
BENCHMARK(Boot)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

void OpenAndCheckDatabase(benchmark::State& state) {
    const auto folder = dataFolderWithRuns(int(state.range(0)));
    for (auto _ : state) {
        persistence::Database database((folder / "tarq.sqlite").string(),
                                       persistence::TARQStore::kBusyTimeoutMs);
        benchmark::DoNotOptimize(database.quickCheck());
    }
    fs::remove_all(folder);
}
BENCHMARK(OpenAndCheckDatabase)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
