// What the run manager adds to agent runs, and how fast concurrent runs get
// their events into one store file.
//
// Eight runs at once against a vendor that answers at once, each calling a
// read-only tool every turn through the real tool executor and policy engine,
// with the store file keeping every event and checkpoint: first through the
// bare runtime, then through the run manager (start, live updates, status
// notes, finish). Compare their time per turn. Then eight writers emitting
// events at once: grouped commits (emit) against one transaction per event
// (append).

#include "services/ProviderHub.h"
#include "services/RunManager.h"
#include "services/StoreCheckpoints.h"

#include "agent/AgentRuntime.h"

#include "security/AuditLog.h"
#include "security/PolicyEngine.h"

#include "tools/ToolExecutor.h"
#include "tools/ToolRegistry.h"

#include "platform/InMemorySecretStore.h"
#include "platform/InMemorySignal.h"

#include "core/LLMProvider.h"
#include "core/UUID.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace tarq;
using namespace tarq::services;

constexpr int kRuns = 8;
constexpr int kTurns = 40;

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

// Asks for the read tool each turn until the conversation holds kTurns
// answers, then ends; the turn is read off the request, so one provider
// serves every run at once.
class InstantProvider final : public LLMProvider {
public:
    ProviderID id() const override { return ProviderID::openai(); }
    std::vector<ModelInfo> listModels(std::stop_token) override { return {}; }
    std::unique_ptr<LLMEventStream> stream(const LLMRequest& request, std::stop_token) override {
        const auto turn = static_cast<int>(request.messages.size() / 2) + 1;
        std::vector<LLMStreamEvent> events;
        if (turn < kTurns) {
            events.emplace_back(LLMStreamEvent::TextDelta{"Reading the next item."});
            events.emplace_back(LLMStreamEvent::ToolUse{
                {fmt::format("call-{}", turn), "bench__read", JSONValue::object({{"item", turn}})}});
        } else {
            events.emplace_back(LLMStreamEvent::TextDelta{"All items read."});
        }
        events.emplace_back(LLMStreamEvent::Usage{{100, 5, 0, 0, std::nullopt}});
        events.emplace_back(LLMStreamEvent::Stop{turn < kTurns ? LLMStopReason::toolUse
                                                               : LLMStopReason::endTurn});
        return std::make_unique<InstantStream>(std::move(events));
    }
};

class ReadTool final : public TARQTool {
public:
    ReadTool() {
        m_manifest.identifier = "bench.read";
        m_manifest.name = "Read";
        m_manifest.version = "1.0.0";
        m_manifest.summary = "Reads nothing, quickly.";
        m_manifest.family = "bench";
        m_manifest.inputSchema = JSONSchema(JSONValue::object({{"type", "object"}}));
        m_manifest.sideEffect = SideEffect::read;
        m_manifest.defaultTier = ApprovalTier::readOnly;
    }
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput&, const ToolExecutionContext&) const override {
        return {{}, ApprovalTier::readOnly, "Read an item"};
    }
    ToolResult execute(const ToolInput&, const ToolExecutionContext&) const override {
        return ToolResult::success(JSONValue::object({{"ok", true}}), "Read.");
    }

private:
    ToolManifest m_manifest;
};

// One data folder with every real part a run passes through.
struct System {
    System() {
        paths.prepare();
        std::filesystem::create_directories(workspace);
        registry.registerTool(std::make_shared<ReadTool>());
        providers.registerProvider(std::make_shared<InstantProvider>());
        AppSettings settings;
        settings.defaultModel = ModelRef{ProviderID::openai(), "gpt-6.2-sol"};
        settings.dailySpendLimitUSD = 1e9;
        manager.save(settings);
    }
    ~System() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tarq-run-bench-" + randomUUIDString());
    TARQPaths paths{root / "data"};
    std::filesystem::path workspace = root / "work";
    persistence::TARQStore store{paths.database(), std::make_shared<platform::InMemorySignal>()};
    security::AuditLog audit{paths.auditLog()};
    security::PolicyEngine policy{store, &audit};
    ApprovalCenter approvals{false};
    InteractionCenter interaction{false};
    tools::ToolRegistry registry;
    tools::ToolExecutor executor{{.registry = registry,
                                  .policy = policy,
                                  .approvals = approvals,
                                  .audit = &audit,
                                  .events = &store}};
    tools::ProcessRunner runner;
    ProviderHub providers{
        security::KeyringStore(std::make_shared<platform::InMemorySecretStore>("tarq-bench"))};
    NoBrowserSessions browser;
    RunManager manager{{store, policy, executor, providers, approvals, interaction, browser, runner,
                        audit, paths}};
};

Budget wideBudget() {
    return {kTurns + 1, 3'600, 100'000'000, 1'000.0, kTurns + 1, 60, 4};
}

void reportTurns(benchmark::State& state, std::int64_t turns, std::int64_t events,
                 double seconds) {
    state.counters["turn"] = benchmark::Counter(
        double(turns), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["events/s"] = double(events) / seconds;
}

void BM_EightRunsThroughTheBareRuntime(benchmark::State& state) {
    std::int64_t turns = 0, events = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        System system;
        StoreCheckpoints checkpoints(system.store);
        const agent::AgentRuntime runtime({.providers = system.providers,
                                           .tools = system.executor,
                                           .events = system.store,
                                           .checkpoints = &checkpoints,
                                           .artifactsRoot = system.paths.artifacts()});
        auto profile = *system.manager.agents().profile("general");
        profile.model = ModelRef{ProviderID::openai(), "gpt-6.2-sol"};
        std::atomic<std::int64_t> done = 0;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        {
            std::vector<std::jthread> runs;
            for (int i = 0; i < kRuns; ++i) {
                runs.emplace_back([&, i] {
                    agent::AgentRunRequest request;
                    request.task = {randomUUIDString(), "Read every item.", ExecutionMode::autonomous,
                                    system.workspace.string(), wideBudget(), JSONValue(), {}};
                    request.profile = profile;
                    request.runID = fmt::format("bare-{}", i);
                    agent::RunControl control;
                    const agent::AgentObserver observer;
                    done += runtime.execute(request, control, observer, {}).outcome.usage.turns;
                });
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        turns += done;
        for (int i = 0; i < kRuns; ++i)
            events += system.store.eventCount(fmt::format("bare-{}", i));
        state.ResumeTiming();
    }
    reportTurns(state, turns, events, seconds);
}
BENCHMARK(BM_EightRunsThroughTheBareRuntime)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_EightRunsThroughTheRunManager(benchmark::State& state) {
    std::int64_t turns = 0, events = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        System system;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> ids;
        for (int i = 0; i < kRuns; ++i) {
            auto request = AgentRunRequest::make("Read every item.", system.workspace.string());
            request.mode = ExecutionMode::autonomous;
            request.budget = wideBudget();
            ids.push_back(system.manager.startAgentRun(request));
        }
        for (const auto& id : ids)
            turns += system.manager.wait(id)->usage.turns;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        for (const auto& id : ids)
            events += system.store.eventCount(id);
        state.ResumeTiming();
    }
    reportTurns(state, turns, events, seconds);
}
BENCHMARK(BM_EightRunsThroughTheRunManager)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Eight writers, 400 events each, into one store file.
void eightWriters(benchmark::State& state, bool grouped) {
    constexpr int kEach = 400;
    std::int64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        System system;
        state.ResumeTiming();
        {
            std::vector<std::jthread> writers;
            for (int w = 0; w < kRuns; ++w) {
                writers.emplace_back([&, w] {
                    for (int n = 0; n < kEach; ++n) {
                        RunEvent event{.id = randomUUIDString(),
                                       .runID = fmt::format("writer-{}", w),
                                       .timestamp = Date::now(),
                                       .kind = RunEvent::Kind::log,
                                       .text = "step finished",
                                       .data = JSONValue::object({{"attempt", 1}})};
                        if (grouped)
                            system.store.emit(event);
                        else
                            system.store.append(event);
                    }
                });
            }
        }
        written += kRuns * kEach;
    }
    state.SetItemsProcessed(written);
}

void BM_EightWritersGroupedCommits(benchmark::State& state) {
    eightWriters(state, true);
}
BENCHMARK(BM_EightWritersGroupedCommits)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_EightWritersOneTransactionEach(benchmark::State& state) {
    eightWriters(state, false);
}
BENCHMARK(BM_EightWritersOneTransactionEach)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
