#include "workflow/engine/tests/EngineTesting.h"

#include "core/UUID.h"

#include <fmt/format.h>

namespace tarq::workflow::testing {
namespace {

AgentOutcome spent(double cost, std::int64_t inputTokens, RunStatus status = RunStatus::succeeded)
{
    AgentOutcome outcome;
    outcome.status = status;
    outcome.usage.turns = 1;
    outcome.usage.toolCalls = 2;
    outcome.usage.tokens.inputTokens = inputTokens;
    outcome.usage.costUSD = cost;
    return outcome;
}

class AgentStepTest : public EngineTest {
protected:
    std::shared_ptr<FakeAgents> fakeAgents = std::make_shared<FakeAgents>();

    void SetUp() override
    {
        agents = fakeAgents;
        configuration = WorkflowEngineConfiguration(4, 8, 600, ModelRef{ProviderID{"anthropic"}, "default-model"}, 10);
    }
};

TEST_F(AgentStepTest, AnInlineAgentGetsAProfileATaskAndItsResultsJoinTheRun)
{
    Artifact report{"A1", "/tmp/report.md", "file", 10, std::nullopt, Date::fromReferenceSeconds(1), ""};
    auto outcome = spent(0.25, 100);
    outcome.usage.tokens.outputTokens = 20;
    outcome.finalText = "done";
    outcome.result = JSONValue::object({{"rows", 3}});
    outcome.artifacts = {report, report};
    outcome.verifications = {{"V1", "report.md exists", "file_exists", true, "found", {}},
                             {"V2", "report.md has rows", "custom", false, "empty", {}}};
    fakeAgents->script({outcome});

    const auto run = runToEnd(R"(metadata: {id: w}
spec:
  variables: {topic: sales}
  steps:
    - id: write
      name: Writer
      agent:
        instructions: "Write about ${{ vars.topic }}"
        model: openrouter/meta/llama
        tools: [files.*]
      objective: "Report on ${{ vars.topic }}"
      inputs: {topic: "${{ vars.topic }}", fixed: 1}
      expect:
        - {fileExists: "${{ vars.topic }}.md"}
        - {equals: [1, 1]}
        - {fileContains: notes.md, text: "${{ vars.topic }}"}
        - {stepSucceeded: write}
        - {dirNonEmpty: out}
)");
    ASSERT_EQ(run.status, RunStatus::succeeded);
    const auto calls = fakeAgents->calls();
    ASSERT_EQ(calls.size(), 1U);
    const auto& call = calls[0];
    EXPECT_EQ(call.runID, "run-1");
    EXPECT_EQ(call.workflowID, "w");
    EXPECT_EQ(call.stepID, "write");
    EXPECT_TRUE(isUUIDString(call.profile.id));
    EXPECT_EQ(call.profile.name, "Writer");
    EXPECT_EQ(call.profile.role, "worker");
    EXPECT_EQ(call.profile.instructions, "Write about sales");
    EXPECT_EQ(call.profile.model, (ModelRef{ProviderID{"openrouter"}, "meta/llama"}));
    EXPECT_EQ(call.profile.budget, Budget::standard());
    EXPECT_EQ(call.profile.toolPatterns, std::vector<std::string>{"files.*"});
    EXPECT_EQ(call.profile.memoryScopes, std::vector<std::string>{"session"});
    EXPECT_EQ(call.profile.maxConcurrency, 1);
    EXPECT_EQ(call.task.objective, "Report on sales");
    EXPECT_EQ(call.task.inputs, JSONValue::object({{"topic", "sales"}, {"fixed", 1}}));
    EXPECT_EQ(call.task.budget, Budget::standard()) << "no workflow limits";
    EXPECT_EQ(call.task.expectations,
              (std::vector<Expectation>{{"file_exists", "sales.md", std::nullopt},
                                        {"file_contains", "notes.md", "sales"},
                                        {"dir_nonempty", "out", std::nullopt}}));

    const auto step = run.step("write");
    EXPECT_EQ(step->output,
              JSONValue::object({{"text", "done"}, {"result", outcome.result}, {"status", "SUCCEEDED"}}));
    EXPECT_EQ(run.usage.turns, 1);
    EXPECT_EQ(run.usage.toolCalls, 2);
    EXPECT_EQ(run.usage.costUSD, 0.25);
    EXPECT_EQ(run.artifacts, std::vector<Artifact>{report});
    EXPECT_EQ(run.verifications, outcome.verifications);
    EXPECT_EQ(texts(RunEvent::Kind::usage), std::vector<std::string>{"agent used 120 tokens"});
    EXPECT_EQ(events(RunEvent::Kind::usage).at(0).data,
              JSONValue::object({{"costUSD", 0.25}, {"tokens", 120}}));
    EXPECT_EQ(texts(RunEvent::Kind::verification),
              (std::vector<std::string>{"PASS report.md exists", "FAIL report.md has rows"}));
}

TEST_F(AgentStepTest, ProfilesAndModelsThatCannotBeUsedFailTheStep)
{
    agentProfiles = [](const std::string& name) -> std::optional<AgentProfile> {
        if (name != "reviewer")
            return std::nullopt;
        AgentProfile profile;
        profile.id = "builtin.reviewer";
        profile.name = "reviewer";
        profile.budget = Budget::quick();
        return profile;
    };
    const auto run = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: named, agent: reviewer, objective: check}
    - {id: unknown, agent: nobody, objective: x, continueOnError: true}
    - {id: bare, agent: {instructions: i, model: m}, objective: x, continueOnError: true}
    - {id: leading, agent: {instructions: i, model: /m}, objective: x, continueOnError: true}
    - {id: trailing, agent: {instructions: i, model: "p/"}, objective: x, continueOnError: true}
    - {id: fallback, agent: {instructions: i}, objective: x}
)");
    const auto calls = fakeAgents->calls();
    ASSERT_EQ(calls.size(), 2U);
    std::map<std::string, AgentProfile> profiles;
    for (const auto& call : calls)
        profiles[*call.stepID] = call.profile;
    EXPECT_EQ(profiles["named"].id, "builtin.reviewer");
    EXPECT_EQ(profiles["named"].budget, Budget::quick());
    EXPECT_EQ(profiles["fallback"].model, (ModelRef{ProviderID{"anthropic"}, "default-model"}));
    EXPECT_EQ(profiles["fallback"].name, "fallback");

    EXPECT_EQ(run.step("unknown")->error, "unknown agent profile 'nobody'");
    EXPECT_EQ(run.step("unknown")->errorCode, "not_found");
    for (const auto& [id, model] : std::vector<std::pair<std::string, std::string>>{
             {"bare", "m"}, {"leading", "/m"}, {"trailing", "p/"}}) {
        EXPECT_EQ(run.step(id)->error, "model '" + model + "' must be written provider/model") << id;
        EXPECT_EQ(run.step(id)->errorCode, "invalid_input") << id;
    }

    configuration.defaultModel.reset();
    agentProfiles = nullptr;
    const auto without = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: inline, agent: {instructions: i}, objective: x, continueOnError: true}
    - {id: named, agent: reviewer, objective: x, continueOnError: true}
)",
                                  options("run-2"));
    EXPECT_EQ(without.step("inline")->error,
              "the inline agent names no model and the engine has no default model");
    EXPECT_EQ(without.step("named")->error, "unknown agent profile 'reviewer'");
}

TEST_F(AgentStepTest, WithoutARuntimeOnlyADryRunSucceeds)
{
    agents.reset();
    const auto failed = runToEnd(
        "metadata: {id: w}\nspec:\n  steps: [{id: a, agent: nobody, objective: x}]\n");
    EXPECT_EQ(failed.step("a")->error, "no agent runtime is configured for this engine");
    EXPECT_EQ(failed.step("a")->errorCode, "unsupported");

    auto dry = options("dry");
    dry.dryRun = true;
    const auto simulated = runToEnd(
        "metadata: {id: w}\nspec:\n  steps: [{id: a, agent: nobody, objective: x}]\n", dry);
    EXPECT_EQ(simulated.step("a")->status, StepStatus::simulated);
    EXPECT_EQ(simulated.simulations,
              std::vector<std::string>{
                  "a: simulated: the agent was not run (no model call, no tool call)"});
}

TEST_F(AgentStepTest, TheAgentGetsWhatTheWorkflowBudgetLeaves)
{
    tools->add("t");
    tools->add("slow", true, false, [this](const ToolCall&, std::stop_token) {
        clock->advance(59.5);
        return ToolResult::success({}, "");
    });
    fakeAgents->script({spent(0.5, 1000)});
    runToEnd(R"(metadata: {id: w}
spec:
  budget: {maxDurationSeconds: 60, maxProviderCostUSD: 2.0, maxTokens: 5000, maxToolCalls: 10}
  steps:
    - {id: one, agent: {instructions: i}, objective: x}
    - {id: two, tool: t, needs: [one]}
    - {id: wait, tool: slow, needs: [two]}
    - {id: three, agent: {instructions: i}, objective: x, needs: [wait]}
    - {id: four, agent: {instructions: i}, objective: x, needs: [three], timeoutSeconds: 0.5}
)");
    const auto calls = fakeAgents->calls();
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0].task.budget.maxCostUSD, 1.0) << "the profile's own limit is lower";
    EXPECT_EQ(calls[0].task.budget.maxTotalTokens, 5000);
    EXPECT_EQ(calls[0].task.budget.maxToolCalls, 10);
    EXPECT_EQ(calls[0].task.budget.maxWallSeconds, 60);
    const auto& third = calls[1].task.budget;
    EXPECT_EQ(third.maxCostUSD, 1.0);
    EXPECT_EQ(third.maxTotalTokens, 4000);
    EXPECT_EQ(third.maxToolCalls, 6) << "2 by the agent, 2 tool steps";
    EXPECT_EQ(third.maxWallSeconds, 1.0) << "never below one second";
    EXPECT_EQ(third.maxTurns, Budget::standard().maxTurns);
    EXPECT_EQ(calls[2].task.budget.maxWallSeconds, 0.5) << "the step's own time limit";
}

TEST_F(AgentStepTest, ADurationBudgetOfZeroLeavesTheAgentItsOwnTime)
{
    fakeAgents->script({spent(0.1, 10)});
    runToEnd("metadata: {id: w}\nspec:\n  budget: {maxDurationSeconds: 0}\n"
             "  steps: [{id: one, agent: {instructions: i}, objective: x}]\n");
    const auto calls = fakeAgents->calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].task.budget.maxWallSeconds, Budget::standard().maxWallSeconds);
}

TEST_F(AgentStepTest, CostAndTokenLimitsHaltTheRun)
{
    fakeAgents->script({spent(2.0, 10)});
    const auto gated = runToEnd(R"(metadata: {id: w}
spec:
  budget: {maxProviderCostUSD: 2.0}
  steps:
    - {id: one, agent: {instructions: i}, objective: x}
    - {id: two, agent: {instructions: i}, objective: x, needs: [one]}
)");
    EXPECT_EQ(gated.status, RunStatus::budgetExceeded);
    EXPECT_EQ(gated.step("one")->status, StepStatus::succeeded) << "reaching the limit is no overrun";
    EXPECT_EQ(gated.step("two")->status, StepStatus::budgetExceeded);
    EXPECT_EQ(gated.step("two")->errorCode, "budget_cost");
    EXPECT_EQ(gated.errors, std::vector<std::string>{
                                "budget.maxProviderCostUSD is exhausted; the agent was not started"});
    EXPECT_EQ(fakeAgents->calls().size(), 1U);

    fakeAgents->script({spent(0.1, 600), spent(0.1, 600, RunStatus::failed)});
    const auto tokens = runToEnd(R"(metadata: {id: w}
spec:
  budget: {maxTokens: 500}
  steps:
    - {id: fine, agent: {instructions: i}, objective: x}
)",
                                 options("run-2"));
    EXPECT_EQ(tokens.status, RunStatus::budgetExceeded);
    EXPECT_EQ(tokens.step("fine")->status, StepStatus::succeeded);
    EXPECT_EQ(tokens.errors, std::vector<std::string>{"600 tokens exceeded budget.maxTokens (500)"});

    const auto failing = runToEnd(R"(metadata: {id: w}
spec:
  budget: {maxProviderCostUSD: 0.05}
  steps:
    - {id: bad, agent: {instructions: i}, objective: x}
)",
                                  options("run-3"));
    EXPECT_EQ(failing.step("bad")->status, StepStatus::budgetExceeded);
    EXPECT_EQ(failing.step("bad")->errorCode, "agent_failed");
    EXPECT_EQ(failing.errors, std::vector<std::string>{
                                  "provider cost 0.1000 USD exceeded budget.maxProviderCostUSD (0.05)"});
}

TEST_F(AgentStepTest, OutcomeStatusesMapToStepStatuses)
{
    struct Row {
        RunStatus outcome;
        std::optional<std::string> summary;
        StepStatus status;
        std::string error;
        std::string code;
    };
    const std::vector<Row> rows{
        {RunStatus::partiallySucceeded, std::nullopt, StepStatus::failed,
         "the agent only partially met its expectations", "agent_partial"},
        {RunStatus::partiallySucceeded, "two of three files", StepStatus::failed, "two of three files",
         "agent_partial"},
        {RunStatus::waitingApproval, std::nullopt, StepStatus::notApproved,
         "the agent is waiting for an approval", "not_approved"},
        {RunStatus::timedOut, std::nullopt, StepStatus::timedOut, "the agent timed out", "timeout"},
        {RunStatus::blockedPermission, std::nullopt, StepStatus::blockedPermission,
         "a Linux permission is missing", "tcc_blocked"},
        {RunStatus::budgetExceeded, std::nullopt, StepStatus::budgetExceeded,
         "the agent exhausted its budget", "budget"},
        {RunStatus::recoveryRequired, std::nullopt, StepStatus::recoveryRequired,
         "the agent needs recovery", "recovery_required"},
        {RunStatus::running, std::nullopt, StepStatus::failed, "the agent ended with status RUNNING",
         "agent_failed"},
    };
    std::vector<AgentOutcome> outcomes;
    std::string yaml = "metadata: {id: w}\nspec:\n  steps:\n";
    for (std::size_t index = 0; index < rows.size(); ++index) {
        auto outcome = spent(0, 0, rows[index].outcome);
        outcome.errorSummary = rows[index].summary;
        outcomes.push_back(outcome);
        yaml += fmt::format("    - {{id: s{}, agent: {{instructions: i}}, objective: x, "
                            "continueOnError: true{}}}\n",
                            index, index == 0 ? std::string() : fmt::format(", needs: [s{}]", index - 1));
    }
    fakeAgents->script(outcomes);
    const auto run = runToEnd(yaml);
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto& row = rows[index];
        const auto step = run.step(fmt::format("s{}", index));
        ASSERT_TRUE(step) << index;
        EXPECT_EQ(step->status, row.status) << index;
        EXPECT_EQ(step->error, row.error) << index;
        EXPECT_EQ(step->errorCode, row.code) << index;
        EXPECT_EQ(*step->output.find("status"), JSONValue(std::string(enumName(row.outcome)))) << index;
    }
}

} // namespace
} // namespace tarq::workflow::testing
