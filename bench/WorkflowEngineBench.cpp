// Whole runs through the workflow engine: a chain of 1,000 tool steps, each
// needing the one before, 1,000 independent tool steps started at once, and a
// foreach over up to 10,000 items, all calling a tool that does nothing, with
// checkpoints kept in memory.
// Reports steps (or items) per second, the checkpoint bytes written per step
// (or item), and the bytes per checkpoint write over the first and the last
// tenth of the writes: with checkpoints written as changes, late writes are no
// larger than early ones however many steps are done, so the total grows
// linearly with the work.

#include "workflow/engine/InMemoryCheckpointStore.h"
#include "workflow/engine/WorkflowEngine.h"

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

// What the runs of one benchmark wrote, summed over its iterations.
struct Figures {
    std::size_t bytes = 0;
    std::size_t firstTenth = 0; // bytes of the first tenth of the writes
    std::size_t lastTenth = 0;
    std::int64_t tenthWrites = 0;
    std::int64_t events = 0;
};

void runAndMeasure(benchmark::State& state, const WorkflowDocument& document, Figures& figures)
{
    static std::atomic<int> runs = 0;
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
    figures.events += sink->events();
    const auto writes = store->writes();
    const auto tenth = writes / 10;
    figures.bytes += store->bytes(1, writes);
    figures.firstTenth += store->bytes(1, tenth);
    figures.lastTenth += store->bytes(writes - tenth + 1, writes);
    figures.tenthWrites += tenth;
}

// Counters per unit of work (a step, an item), `units` of them per run.
void report(benchmark::State& state, const Figures& figures, double units, const std::string& unit)
{
    const auto done = units * static_cast<double>(state.iterations());
    state.counters[unit + "s/s"] = benchmark::Counter(done, benchmark::Counter::kIsRate);
    state.counters["ckptBytes/" + unit] = static_cast<double>(figures.bytes) / done;
    state.counters["events/" + unit] = static_cast<double>(figures.events) / done;
    state.counters["ckptBytes/write first10%"] =
        static_cast<double>(figures.firstTenth) / static_cast<double>(figures.tenthWrites);
    state.counters["ckptBytes/write last10%"] =
        static_cast<double>(figures.lastTenth) / static_cast<double>(figures.tenthWrites);
}

void runWorkflow(benchmark::State& state, bool chained)
{
    const int steps = static_cast<int>(state.range(0));
    const auto document = workflow(steps, chained);
    Figures figures;
    for (auto _ : state)
        runAndMeasure(state, document, figures);
    report(state, figures, steps, "step");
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

// One foreach step over range(0) items, range(1) at a time, whose body is
// one tool step; the total checkpoint bytes of a run, per item, stay flat as
// the list grows.
void BM_Foreach(benchmark::State& state)
{
    const auto items = state.range(0);
    WorkflowDocument document;
    document.metadata.id = "foreach";
    document.metadata.name = "foreach";
    ForeachStep foreach;
    foreach.concurrency = state.range(1);
    auto list = JSONValue::array();
    for (std::int64_t item = 0; item < items; ++item)
        list.asArray()->emplace_back(item);
    foreach.items = std::move(list);
    WorkflowStep body;
    body.id = "call";
    body.kind = ToolStep{"bench.noop", {{"item", JSONValue("${{ item }}")}}};
    foreach.steps.push_back(std::move(body));
    WorkflowStep each;
    each.id = "each";
    each.kind = std::move(foreach);
    document.spec.steps.push_back(std::move(each));

    Figures figures;
    for (auto _ : state)
        runAndMeasure(state, document, figures);
    report(state, figures, static_cast<double>(items), "item");
    state.counters["ckptMB/run"] = static_cast<double>(figures.bytes) / 1e6
                                   / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Foreach)
    ->ArgsProduct({{1000, 10000}, {1, 4}})
    ->ArgNames({"items", "concurrency"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
