#pragma once

// Doubles of the services an agent run reaches: a model vendor that replays
// scripted replies, a tool executor whose tools are small functions, an event
// sink that keeps what it gets, and the optional interaction and directory
// services. Only what cannot run here (a vendor, the user) is faked.

#include "agent/AgentLoop.h"
#include "agent/AgentRuntime.h"
#include "agent/InMemoryMemoryStore.h"

#include "core/LLMError.h"
#include "core/LLMProvider.h"
#include "core/RunEvent.h"

#include "tests/support/TempDir.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarq::agent::test {

// One model call of a script: the events it streams, then optionally an error.
struct ScriptedReply {
    std::vector<LLMStreamEvent> events;
    std::optional<LLMError> error;
    // Runs when the call starts, on the run's thread (to steer, pause, stop…).
    std::function<void()> onStart;
    // Streams nothing and waits for the call's stop, then fails as canceled.
    bool waitForStop = false;
};

ScriptedReply say(std::string text, LLMStopReason reason = LLMStopReason::endTurn,
                  TokenUsage usage = {100, 20});
ScriptedReply callTools(std::vector<LLMToolUse> uses, std::string text = "",
                        TokenUsage usage = {100, 20});
ScriptedReply fail(LLMError error);
// A tool use as the model sends it: the identifier's "." as "__".
LLMToolUse use(std::string id, std::string_view toolID, JSONValue input = JSONValue::object());

// A vendor that answers each call with the next scripted reply, and keeps the
// requests. When the script runs out it fails with invalidRequest.
class ScriptedProvider final : public LLMProvider {
public:
    explicit ScriptedProvider(ProviderID id = ProviderID::anthropic()) : m_id(std::move(id)) {}

    void script(std::vector<ScriptedReply> replies);
    void add(ScriptedReply reply);
    std::vector<LLMRequest> requests() const;
    std::size_t remaining() const;

    ProviderID id() const override { return m_id; }
    std::vector<ModelInfo> listModels(std::stop_token) override { return {}; }
    std::unique_ptr<LLMEventStream> stream(const LLMRequest& request,
                                           std::stop_token stop) override;

private:
    ProviderID m_id;
    mutable std::mutex m_mutex; // guards the members below
    std::deque<ScriptedReply> m_replies;
    std::vector<LLMRequest> m_requests;
};

// Hands out providers by id; an unknown id fails as a missing credential.
class ScriptedResolver final : public ProviderResolving {
public:
    std::map<ProviderID, std::shared_ptr<LLMProvider>> providers;
    std::map<ModelRef, ModelInfo> models;

    std::shared_ptr<LLMProvider> provider(const ProviderID& id) override;
    std::optional<ModelInfo> modelInfo(const ModelRef& model) override;
};

ToolManifest manifest(std::string identifier, SideEffect effect = SideEffect::read,
                      ApprovalTier tier = ApprovalTier::readOnly, bool idempotent = false,
                      bool supportsDryRun = false);

using ToolBody = std::function<ToolResult(const ToolCall&, std::stop_token)>;

// Tools as functions; a tool without a body succeeds with output {"ok": true}.
class FakeExecutor final : public ToolInvoking {
public:
    void add(ToolManifest manifest, ToolBody body = nullptr);
    void remove(const std::string& identifier);
    std::vector<ToolCall> calls() const;

    std::vector<ToolManifest> manifests() override;
    ToolResult invoke(const ToolCall& call, const InvocationContext& context,
                      std::stop_token stop) override;

private:
    mutable std::mutex m_mutex; // guards the members below
    std::map<std::string, std::pair<ToolManifest, ToolBody>> m_tools;
    std::vector<ToolCall> m_calls;
};

class RecordingSink final : public RunEventSink {
public:
    void emit(const RunEvent& event) override;
    std::vector<RunEvent> events() const;
    std::vector<RunEvent> events(RunEvent::Kind kind) const;
    std::vector<std::string> texts(RunEvent::Kind kind) const;

private:
    mutable std::mutex m_mutex; // guards m_events
    std::vector<RunEvent> m_events;
};

// The user, scripted: answers and reviews in order; a missing one means no
// answer (or approval). A blocked call waits for its stop.
class ScriptedUser final : public UserInteracting {
public:
    std::deque<std::optional<std::string>> answers;
    std::deque<PlanReview> reviews;
    bool blockUntilStopped = false;
    std::vector<std::string> questions;
    std::vector<AgentPlan> plans;

    std::optional<std::string> ask(const std::string& question, const std::string& runID,
                                   std::stop_token stop) override;
    PlanReview review(const AgentPlan& plan, const std::string& runID,
                      std::stop_token stop) override;
};

// An in-memory store that also keeps every checkpoint it was given.
class RecordingCheckpoints final : public AgentCheckpointStoring {
public:
    void save(const AgentCheckpoint& checkpoint) override;
    std::optional<AgentCheckpoint> load(const std::string& runID) override;
    void clear(const std::string& runID) override;
    std::vector<AgentCheckpoint> saved() const;

private:
    InMemoryCheckpointStore m_store;
    mutable std::mutex m_mutex; // guards m_saved
    std::vector<AgentCheckpoint> m_saved;
};

class FakeDirectory final : public AgentDirectory {
public:
    std::vector<AgentProfile> profiles;

    std::optional<AgentProfile> profile(const std::string& name) override;
    std::vector<std::string> profileNames() override;
};

// Observer callbacks collected under a lock.
class ObserverLog {
public:
    AgentObserver observer();
    std::vector<RunStatus> statuses() const;
    std::vector<std::string> textDeltas() const;
    std::vector<std::string> startedTools() const;
    std::vector<AgentPlan> plans() const;

private:
    mutable std::mutex m_mutex; // guards the members below
    std::vector<RunStatus> m_statuses;
    std::vector<std::string> m_textDeltas;
    std::vector<std::string> m_startedTools;
    std::vector<AgentPlan> m_plans;
};

AgentProfile testProfile(std::vector<std::string> toolPatterns = {"*"});
AgentTask testTask(std::string objective, const std::filesystem::path& workingDirectory,
                   ExecutionMode mode = ExecutionMode::autonomous);
Budget roomyBudget();

// Everything a run needs, with a real temporary working folder and artifacts
// root. The waits between model attempts are recorded, not slept.
struct AgentHarness {
    AgentHarness();

    AgentDependencies dependencies();
    AgentRuntime runtime();
    // A top-level run of `task` with the harness's control and observer.
    AgentRunResult execute(const AgentTask& task, const AgentProfile& profile,
                           const std::optional<AgentCheckpoint>& resumeFrom = std::nullopt,
                           InFlightResolution inFlight = InFlightResolution::requireReview);
    // A loop for driving single steps; its runtime lives in the harness.
    std::unique_ptr<AgentLoop> loop(const AgentTask& task, const AgentProfile& profile,
                                    std::int64_t depth = 0);

    tarq::test::TempDir folder;
    std::filesystem::path workDir;
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    ScriptedResolver resolver;
    FakeExecutor tools;
    RecordingSink events;
    InMemoryMemoryStore memory;
    RecordingCheckpoints checkpoints;
    ScriptedUser user;
    FakeDirectory directory;
    bool withMemory = false;
    bool withCheckpoints = true;
    bool withUser = false;
    bool withDirectory = false;
    AgentRunOptions options;
    RunControl control;
    ObserverLog observed;
    AgentObserver observer;
    std::vector<double> sleeps; // waits asked for between model attempts

private:
    std::list<AgentRuntime> m_loopRuntimes; // one per loop made, kept for its life
};

// A text reply's body for tests that read it back.
JSONValue parsedReply(const std::string& text);

} // namespace tarq::agent::test

namespace tarq {
inline void PrintTo(const LLMContent& content, std::ostream* out) {
    *out << encode(content).serialized();
}
} // namespace tarq
