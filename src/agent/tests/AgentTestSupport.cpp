#include "agent/tests/AgentTestSupport.h"

namespace tarq::agent::test {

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
