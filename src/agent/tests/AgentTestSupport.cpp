#include "agent/tests/AgentTestSupport.h"

#include "core/Coding.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>

namespace tarq::agent::test {

namespace {

class ReplayStream final : public LLMEventStream {
public:
    ReplayStream(ScriptedReply reply, std::stop_token stop)
        : m_reply(std::move(reply)), m_stop(std::move(stop)) {}

    std::optional<LLMStreamEvent> next() override {
        if (m_reply.waitForStop) {
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait(lock, m_stop, [] { return false; });
            throw LLMError::canceled();
        }
        if (m_index < m_reply.events.size())
            return m_reply.events[m_index++];
        if (m_reply.error)
            throw *m_reply.error;
        return std::nullopt;
    }

private:
    ScriptedReply m_reply;
    std::stop_token m_stop;
    std::size_t m_index = 0;
};

} // namespace

ScriptedReply say(std::string text, LLMStopReason reason, TokenUsage usage) {
    ScriptedReply reply;
    if (!text.empty())
        reply.events.emplace_back(LLMStreamEvent::TextDelta{std::move(text)});
    reply.events.emplace_back(LLMStreamEvent::Usage{usage});
    reply.events.emplace_back(LLMStreamEvent::Stop{reason});
    return reply;
}

ScriptedReply callTools(std::vector<LLMToolUse> uses, std::string text, TokenUsage usage) {
    ScriptedReply reply;
    if (!text.empty())
        reply.events.emplace_back(LLMStreamEvent::TextDelta{std::move(text)});
    for (auto& toolUse : uses)
        reply.events.emplace_back(LLMStreamEvent::ToolUse{std::move(toolUse)});
    reply.events.emplace_back(LLMStreamEvent::Usage{usage});
    reply.events.emplace_back(LLMStreamEvent::Stop{LLMStopReason::toolUse});
    return reply;
}

ScriptedReply fail(LLMError error) {
    ScriptedReply reply;
    reply.error = std::move(error);
    return reply;
}

LLMToolUse use(std::string id, std::string_view toolID, JSONValue input) {
    return {std::move(id), LLMToolSpec::providerName(toolID), std::move(input)};
}

void ScriptedProvider::script(std::vector<ScriptedReply> replies) {
    std::lock_guard lock(m_mutex);
    m_replies.assign(std::make_move_iterator(replies.begin()),
                     std::make_move_iterator(replies.end()));
}

void ScriptedProvider::add(ScriptedReply reply) {
    std::lock_guard lock(m_mutex);
    m_replies.push_back(std::move(reply));
}

std::vector<LLMRequest> ScriptedProvider::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t ScriptedProvider::remaining() const {
    std::lock_guard lock(m_mutex);
    return m_replies.size();
}

std::unique_ptr<LLMEventStream> ScriptedProvider::stream(const LLMRequest& request,
                                                         std::stop_token stop) {
    ScriptedReply reply;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        if (m_replies.empty())
            throw LLMError::invalidRequest("the script has no more replies");
        reply = std::move(m_replies.front());
        m_replies.pop_front();
    }
    if (reply.onStart)
        reply.onStart();
    return std::make_unique<ReplayStream>(std::move(reply), std::move(stop));
}

std::shared_ptr<LLMProvider> ScriptedResolver::provider(const ProviderID& id) {
    const auto found = providers.find(id);
    if (found == providers.end())
        throw LLMError::missingCredential(id);
    return found->second;
}

std::optional<ModelInfo> ScriptedResolver::modelInfo(const ModelRef& model) {
    const auto found = models.find(model);
    if (found == models.end())
        return std::nullopt;
    return found->second;
}

ToolManifest manifest(std::string identifier, SideEffect effect, ApprovalTier tier,
                      bool idempotent, bool supportsDryRun) {
    ToolManifest out;
    out.family = identifier.substr(0, identifier.find('.'));
    out.name = identifier;
    out.identifier = std::move(identifier);
    out.version = "1.0.0";
    out.summary = "A tool of the tests.";
    out.inputSchema = JSONSchema(JSONValue::object({{"type", "object"}}));
    out.sideEffect = effect;
    out.defaultTier = tier;
    out.idempotent = idempotent;
    out.supportsDryRun = supportsDryRun;
    return out;
}

void FakeExecutor::add(ToolManifest manifest, ToolBody body) {
    std::lock_guard lock(m_mutex);
    std::string identifier = manifest.identifier;
    m_tools.insert_or_assign(std::move(identifier),
                             std::pair{std::move(manifest), std::move(body)});
}

void FakeExecutor::remove(const std::string& identifier) {
    std::lock_guard lock(m_mutex);
    m_tools.erase(identifier);
}

std::vector<ToolCall> FakeExecutor::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<ToolManifest> FakeExecutor::manifests() {
    std::lock_guard lock(m_mutex);
    std::vector<ToolManifest> out;
    for (const auto& [identifier, tool] : m_tools)
        out.push_back(tool.first);
    return out;
}

ToolResult FakeExecutor::invoke(const ToolCall& call, const InvocationContext&,
                                std::stop_token stop) {
    ToolBody body;
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
        const auto found = m_tools.find(call.toolID);
        if (found == m_tools.end()) {
            return ToolResult::fromFailure(ToolStatus::unsupported,
                                           {"not_found", "No such tool.", std::nullopt, false});
        }
        body = found->second.second;
    }
    if (!body)
        return ToolResult::success(JSONValue::object({{"ok", true}}), "Done.");
    return body(call, std::move(stop));
}

void RecordingSink::emit(const RunEvent& event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(event);
}

std::vector<RunEvent> RecordingSink::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<RunEvent> RecordingSink::events(RunEvent::Kind kind) const {
    std::vector<RunEvent> out;
    for (const auto& event : events()) {
        if (event.kind == kind)
            out.push_back(event);
    }
    return out;
}

std::vector<std::string> RecordingSink::texts(RunEvent::Kind kind) const {
    std::vector<std::string> out;
    for (const auto& event : events(kind))
        out.push_back(event.text);
    return out;
}

namespace {

void waitForStop(const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
}

} // namespace

std::optional<std::string> ScriptedUser::ask(const std::string& question, const std::string&,
                                             std::stop_token stop) {
    questions.push_back(question);
    if (blockUntilStopped) {
        waitForStop(stop);
        return std::nullopt;
    }
    if (answers.empty())
        return std::nullopt;
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

PlanReview ScriptedUser::review(const AgentPlan& plan, const std::string&, std::stop_token stop) {
    plans.push_back(plan);
    if (blockUntilStopped) {
        waitForStop(stop);
        return PlanReview::Rejected{};
    }
    if (reviews.empty())
        return PlanReview::Approved{};
    auto review = std::move(reviews.front());
    reviews.pop_front();
    return review;
}

void RecordingCheckpoints::save(const AgentCheckpoint& checkpoint) {
    m_store.save(checkpoint);
    std::lock_guard lock(m_mutex);
    m_saved.push_back(checkpoint);
}

std::optional<AgentCheckpoint> RecordingCheckpoints::load(const std::string& runID) {
    return m_store.load(runID);
}

void RecordingCheckpoints::clear(const std::string& runID) {
    m_store.clear(runID);
}

std::vector<AgentCheckpoint> RecordingCheckpoints::saved() const {
    std::lock_guard lock(m_mutex);
    return m_saved;
}

std::optional<AgentProfile> FakeDirectory::profile(const std::string& name) {
    for (const auto& profile : profiles) {
        if (profile.name == name || profile.id == name)
            return profile;
    }
    return std::nullopt;
}

std::vector<std::string> FakeDirectory::profileNames() {
    std::vector<std::string> names;
    for (const auto& profile : profiles)
        names.push_back(profile.name);
    return names;
}

AgentObserver ObserverLog::observer() {
    AgentObserver out;
    out.onStatus = [this](RunStatus status) {
        std::lock_guard lock(m_mutex);
        m_statuses.push_back(status);
    };
    out.onTextDelta = [this](const std::string& text) {
        std::lock_guard lock(m_mutex);
        m_textDeltas.push_back(text);
    };
    out.onToolStarted = [this](const ToolCall& call) {
        std::lock_guard lock(m_mutex);
        m_startedTools.push_back(call.toolID);
    };
    out.onToolFinished = [this](const ToolCall& call, const ToolResult& result) {
        std::lock_guard lock(m_mutex);
        m_finishedTools.push_back(fmt::format("{} {}", call.toolID, enumName(result.status)));
    };
    out.onToolProgress = [this](const std::string& callID, const ToolProgress& piece) {
        std::lock_guard lock(m_mutex);
        m_progress.push_back(fmt::format("{}: {}", callID, piece.text));
    };
    out.onPlan = [this](const AgentPlan& plan) {
        std::lock_guard lock(m_mutex);
        m_plans.push_back(plan);
    };
    return out;
}

std::vector<RunStatus> ObserverLog::statuses() const {
    std::lock_guard lock(m_mutex);
    return m_statuses;
}

std::vector<std::string> ObserverLog::textDeltas() const {
    std::lock_guard lock(m_mutex);
    return m_textDeltas;
}

std::vector<std::string> ObserverLog::startedTools() const {
    std::lock_guard lock(m_mutex);
    return m_startedTools;
}

std::vector<std::string> ObserverLog::finishedTools() const {
    std::lock_guard lock(m_mutex);
    return m_finishedTools;
}

std::vector<std::string> ObserverLog::progress() const {
    std::lock_guard lock(m_mutex);
    return m_progress;
}

std::vector<AgentPlan> ObserverLog::plans() const {
    std::lock_guard lock(m_mutex);
    return m_plans;
}

Budget roomyBudget() {
    return {40, 600.0, 1'000'000, 10.0, 100, 60.0, 4};
}

AgentProfile testProfile(std::vector<std::string> toolPatterns) {
    AgentProfile profile;
    profile.id = "test.agent";
    profile.name = "tester";
    profile.role = "worker";
    profile.model = {ProviderID::anthropic(), "model-a"};
    profile.budget = roomyBudget();
    profile.toolPatterns = std::move(toolPatterns);
    profile.maxConcurrency = 4;
    return profile;
}

AgentTask testTask(std::string objective, const std::filesystem::path& workingDirectory,
                   ExecutionMode mode) {
    AgentTask task;
    task.id = "task-1";
    task.objective = std::move(objective);
    task.mode = mode;
    task.workingDirectory = workingDirectory.string();
    task.budget = roomyBudget();
    return task;
}

AgentHarness::AgentHarness() : workDir(folder / "work"), observer(observed.observer()) {
    std::filesystem::create_directories(workDir);
    resolver.providers[ProviderID::anthropic()] = provider;
}

AgentDependencies AgentHarness::dependencies() {
    return {.providers = resolver,
            .tools = tools,
            .events = events,
            .memory = withMemory ? &memory : nullptr,
            .checkpoints = withCheckpoints ? &checkpoints : nullptr,
            .interaction = withUser ? &user : nullptr,
            .agents = withDirectory ? &directory : nullptr,
            .artifactsRoot = folder / "artifacts",
            .sleep = [this](double seconds, std::stop_token) { sleeps.push_back(seconds); }};
}

AgentRuntime AgentHarness::runtime() {
    return AgentRuntime(dependencies(), options);
}

AgentRunResult AgentHarness::execute(const AgentTask& task, const AgentProfile& profile,
                                     const std::optional<AgentCheckpoint>& resumeFrom,
                                     InFlightResolution inFlight) {
    return runtime().execute({.task = task,
                              .profile = profile,
                              .runID = "run-1",
                              .resumeFrom = resumeFrom,
                              .inFlight = inFlight},
                             control, observer, {});
}

std::unique_ptr<AgentLoop> AgentHarness::loop(const AgentTask& task, const AgentProfile& profile,
                                              std::int64_t depth) {
    m_loopRuntimes.emplace_back(dependencies(), options);
    return std::make_unique<AgentLoop>(
        m_loopRuntimes.back(),
        AgentRunRequest{.task = task, .profile = profile, .runID = "run-1", .depth = depth},
        control, observer, std::stop_token{});
}

JSONValue parsedReply(const std::string& text) {
    return JSONValue::parse(text);
}

} // namespace tarq::agent::test
