// The agent runtime's own cost per turn: a 200-turn run against a vendor that
// answers at once and a tool that does nothing, with event and checkpoint
// stores that keep nothing, so what is left is prompting, the guards, the
// checkpoint records and the events.

#include "agent/AgentRuntime.h"

#include "core/LLMProvider.h"
#include "core/RunEvent.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <filesystem>

namespace {

using namespace tarq;
using namespace tarq::agent;

constexpr int kTurns = 200;

// Asks for the tool with a new argument each turn (so no repeat guard fires)
// until the last turn, which ends the run.
class InstantStream final : public LLMEventStream {
public:
    explicit InstantStream(std::vector<LLMStreamEvent> events) : m_events(std::move(events)) {}
    std::optional<LLMStreamEvent> next() override {
        if (m_index == m_events.size())
            return std::nullopt;
        return m_events[m_index++];
    }

private:
    std::vector<LLMStreamEvent> m_events;
    std::size_t m_index = 0;
};

class InstantProvider final : public LLMProvider {
public:
    explicit InstantProvider(std::string toolName) : m_toolName(std::move(toolName)) {}

    ProviderID id() const override { return ProviderID::anthropic(); }
    std::vector<ModelInfo> listModels(std::stop_token) override { return {}; }
    std::unique_ptr<LLMEventStream> stream(const LLMRequest&, std::stop_token) override {
        const int call = ++m_calls;
        std::vector<LLMStreamEvent> events;
        if (call < kTurns) {
            events.emplace_back(LLMStreamEvent::TextDelta{"Working on the next item."});
            events.emplace_back(LLMStreamEvent::ToolUse{
                {fmt::format("call-{}", call), m_toolName, JSONValue::object({{"item", call}})}});
        } else {
            events.emplace_back(LLMStreamEvent::TextDelta{"All items done."});
        }
        events.emplace_back(LLMStreamEvent::Usage{{1'000, 50, 0, 0, std::nullopt}});
        events.emplace_back(LLMStreamEvent::Stop{call < kTurns ? LLMStopReason::toolUse
                                                               : LLMStopReason::endTurn});
        return std::make_unique<InstantStream>(std::move(events));
    }

private:
    std::string m_toolName;
    int m_calls = 0;
};

class OneProvider final : public ProviderResolving {
public:
    explicit OneProvider(std::shared_ptr<LLMProvider> provider) : m_provider(std::move(provider)) {}
    std::shared_ptr<LLMProvider> provider(const ProviderID&) override { return m_provider; }
    std::optional<ModelInfo> modelInfo(const ModelRef&) override {
        return ModelInfo{.id = "m", .contextWindow = 200'000, .inputPricePerMTok = 3.0,
                         .outputPricePerMTok = 15.0};
    }

private:
    std::shared_ptr<LLMProvider> m_provider;
};

class NoOpTool final : public ToolInvoking {
public:
    explicit NoOpTool(ToolManifest manifest) : m_manifest(std::move(manifest)) {}
    std::vector<ToolManifest> manifests() override { return {m_manifest}; }
    ToolResult invoke(const ToolCall&, const InvocationContext&, std::stop_token) override {
        return ToolResult::success(JSONValue::object({{"ok", true}}), "Nothing to do.");
    }

private:
    ToolManifest m_manifest;
};

class DiscardingSink final : public RunEventSink {
public:
    void emit(const RunEvent&) override { ++count; }
    std::atomic<std::int64_t> count = 0;
};

class DiscardingCheckpoints final : public AgentCheckpointStoring {
public:
    void save(const AgentCheckpoint&) override { ++count; }
    std::optional<AgentCheckpoint> load(const std::string&) override { return std::nullopt; }
    void clear(const std::string&) override {}
    std::int64_t count = 0;
};

void runTurns(benchmark::State& state, SideEffect effect) {
    ToolManifest manifest;
    manifest.identifier = "bench.noop";
    manifest.summary = "Does nothing, quickly.";
    manifest.inputSchema = JSONSchema(JSONValue::object({{"type", "object"}}));
    manifest.sideEffect = effect;
    manifest.defaultTier =
        effect == SideEffect::read ? ApprovalTier::readOnly : ApprovalTier::reversibleWrite;
    manifest.idempotent = true;
    NoOpTool tool(manifest);
    DiscardingSink sink;
    DiscardingCheckpoints checkpoints;
    const auto artifacts = std::filesystem::temp_directory_path() / "tarq-agent-bench";

    AgentProfile profile;
    profile.id = "bench";
    profile.name = "bench";
    profile.model = {ProviderID::anthropic(), "m"};
    profile.toolPatterns = {"*"};
    AgentTask task;
    task.id = "t";
    task.objective = "Process every item.";
    task.mode = ExecutionMode::autonomous;
    task.workingDirectory = std::filesystem::temp_directory_path().string();
    task.budget = {kTurns + 1, 3'600, 100'000'000, 1'000.0, kTurns + 1, 60, 4};

    std::int64_t turns = 0;
    for (auto _ : state) {
        OneProvider providers(std::make_shared<InstantProvider>("bench__noop"));
        const AgentRuntime runtime({.providers = providers,
                                    .tools = tool,
                                    .events = sink,
                                    .checkpoints = &checkpoints,
                                    .artifactsRoot = artifacts});
        RunControl control;
        const AgentObserver observer;
        const auto result =
            runtime.execute({.task = task, .profile = profile, .runID = "bench-run"}, control,
                            observer, {});
        if (result.outcome.usage.turns != kTurns) {
            state.SkipWithError("the run did not take 200 turns");
            break;
        }
        turns += result.outcome.usage.turns;
    }
    state.counters["turn"] =
        benchmark::Counter(static_cast<double>(turns), benchmark::Counter::kIsRate |
                                                           benchmark::Counter::kInvert);
    state.counters["events/turn"] = static_cast<double>(sink.count) / static_cast<double>(turns);
    std::filesystem::remove_all(artifacts);
}

void BM_TwoHundredTurnsWithAReadOnlyTool(benchmark::State& state) {
    runTurns(state, SideEffect::read);
}
BENCHMARK(BM_TwoHundredTurnsWithAReadOnlyTool)->Unit(benchmark::kMillisecond);

// Each call changes something, so a checkpoint precedes it as well.
void BM_TwoHundredTurnsWithAChangingTool(benchmark::State& state) {
    runTurns(state, SideEffect::write);
}
BENCHMARK(BM_TwoHundredTurnsWithAChangingTool)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
