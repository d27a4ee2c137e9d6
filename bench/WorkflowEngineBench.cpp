// Whole runs through the workflow engine: a chain of 1,000 tool steps, each
// needing the one before, and 1,000 independent tool steps started at once,
// all calling a tool that does nothing, with checkpoints kept in memory.
// Reports steps per second, the checkpoint bytes written per step, and the
// bytes per checkpoint write over the first and the last tenth of the writes:
// with checkpoints written as changes, late writes are no larger than early
// ones however many steps are done.

#include "workflow/InMemoryCheckpointStore.h"
#include "workflow/WorkflowEngine.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace tarq;
using namespace tarq::workflow;

class NoOpTools final : public ToolInvoking {
public:
    std::vector<ToolManifest> manifests() override
    {
        ToolManifest manifest;
        manifest.identifier = "bench.noop";
        manifest.idempotent = true;
        return {manifest};
    }
    ToolResult invoke(const ToolCall&, const InvocationContext&, std::stop_token) override
    {
        return ToolResult::success(JSONValue::object({{"ok", true}}), "");
    }
};

// Takes events as a store would, without storing them.
class CountingSink final : public RunEventSink {
public:
    void emit(const RunEvent&) override { m_events.fetch_add(1, std::memory_order_relaxed); }
    std::int64_t events() const { return m_events.load(); }

private:
    std::atomic<std::int64_t> m_events = 0;
};

// Counts the bytes of the stored form of every checkpoint write, by sequence.
class CountingStore final : public WorkflowCheckpointStoring {
public:
    void save(const WorkflowCheckpoint& checkpoint) override
    {
        record(checkpoint.sequence, encode(checkpoint).serialized().size());
        m_store.save(checkpoint);
    }
    bool saveChange(const WorkflowCheckpointChange& change) override
    {
        record(change.sequence, encode(change).serialized().size());
        return m_store.saveChange(change);
    }
    std::optional<WorkflowCheckpoint> latest(const std::string& runID) override
    {
        return m_store.latest(runID);
    }
    void remove(const std::string& runID) override { m_store.remove(runID); }

    // Bytes written by the checkpoints whose sequence lies in [first, last].
    std::size_t bytes(std::int64_t first, std::int64_t last) const
    {
        std::lock_guard lock(m_mutex);
        std::size_t total = 0;
        for (auto sequence = first; sequence <= last && sequence < std::ssize(m_bytes); ++sequence)
            total += m_bytes[static_cast<std::size_t>(sequence)];
        return total;
    }
    std::int64_t writes() const
    {
        std::lock_guard lock(m_mutex);
        return std::ssize(m_bytes) - 1;
    }

private:
    void record(std::int64_t sequence, std::size_t bytes)
    {
        std::lock_guard lock(m_mutex);
        if (std::ssize(m_bytes) <= sequence)
            m_bytes.resize(static_cast<std::size_t>(sequence) + 1, 0);
        m_bytes[static_cast<std::size_t>(sequence)] += bytes;
    }

    InMemoryCheckpointStore m_store;
    mutable std::mutex m_mutex; // guards m_bytes
    std::vector<std::size_t> m_bytes{0}; // by sequence
};

WorkflowDocument workflow(int steps, bool chained)
{
    WorkflowDocument document;
    document.metadata.id = chained ? "chain" : "fan-out";
    document.metadata.name = document.metadata.id;
    for (int index = 0; index < steps; ++index) {
        WorkflowStep step;
        step.id = fmt::format("s{}", index);
        if (chained && index > 0)
            step.needs = {fmt::format("s{}", index - 1)};
        step.kind = ToolStep{"bench.noop", {{"index", JSONValue(index)}}};
        document.spec.steps.push_back(std::move(step));
    }
    return document;
}

void runWorkflow(benchmark::State& state, bool chained)
{
    const int steps = static_cast<int>(state.range(0));
    const auto document = workflow(steps, chained);
    std::size_t bytes = 0;
    std::size_t firstTenth = 0;
    std::size_t lastTenth = 0;
    std::int64_t tenthWrites = 0;
    std::int64_t events = 0;
    int runs = 0;
    for (auto _ : state) {
        auto store = std::make_shared<CountingStore>();
        auto sink = std::make_shared<CountingSink>();
        EngineDependencies deps;
        deps.events = sink;
        deps.tools = std::make_shared<NoOpTools>();
        deps.checkpoints = store;
        deps.clock = std::make_shared<SystemWorkflowClock>();
        WorkflowEngine engine(deps);
        WorkflowRunOptions options;
        options.runID = fmt::format("bench-{}", runs++);
        const auto outcome = engine.run(document, options);
        if (outcome.status != RunStatus::succeeded)
            state.SkipWithError("the run did not succeed");
        events += sink->events();
        const auto writes = store->writes();
        const auto tenth = writes / 10;
        bytes += store->bytes(1, writes);
        firstTenth += store->bytes(1, tenth);
        lastTenth += store->bytes(writes - tenth + 1, writes);
        tenthWrites += tenth;
    }
    const auto stepsDone = static_cast<double>(steps) * static_cast<double>(state.iterations());
    state.counters["steps/s"] = benchmark::Counter(stepsDone, benchmark::Counter::kIsRate);
    state.counters["ckptBytes/step"] = static_cast<double>(bytes) / stepsDone;
    state.counters["events/step"] = static_cast<double>(events) / stepsDone;
    state.counters["ckptBytes/write first10%"] =
        static_cast<double>(firstTenth) / static_cast<double>(tenthWrites);
    state.counters["ckptBytes/write last10%"] =
        static_cast<double>(lastTenth) / static_cast<double>(tenthWrites);
}

void BM_LinearWorkflow(benchmark::State& state)
{
    runWorkflow(state, true);
}
BENCHMARK(BM_LinearWorkflow)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FanOutWorkflow(benchmark::State& state)
{
    runWorkflow(state, false);
}
BENCHMARK(BM_FanOutWorkflow)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
