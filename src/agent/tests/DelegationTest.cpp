#include "agent/Delegation.h"

#include "agent/tests/AgentTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarq::agent {
namespace {

using tarq::test::callTools;
using tarq::test::say;
using tarq::test::use;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

TEST(DelegationTest, SpecialistPatternsNeverWidenTheGrant) {
    AgentProfile lead = test::testProfile({"git.*", "filesystem.read"});
    EXPECT_THAT(narrowedPatterns(lead, {"*", "shell.run", "git.*"}),
                ElementsAre("git.*", "filesystem.read", "git.*"));
    EXPECT_THAT(narrowedPatterns(test::testProfile({"git.push"}), {"git.*", "git.push"}),
                ElementsAre("git.push"));
    EXPECT_THAT(narrowedPatterns(test::testProfile({}), {"*"}), IsEmpty());
    EXPECT_THAT(narrowedPatterns(test::testProfile({"git.x"}), {"git.*"}), IsEmpty())
        << "one granted id does not open its family";
    EXPECT_THAT(narrowedPatterns(test::testProfile({"*"}), {"git.*", "a.b"}),
                ElementsAre("git.*", "a.b"));
}

TEST(DelegationTest, SpecialistBudgetIsHalfOfWhatIsLeft) {
    const Budget own{50, 900, 500'000, 5.0, 80, 120, 2};
    Budget lead{40, 600, 400'000, 1.0, 20, 300, 4};
    RunUsage used;
    used.turns = 10;
    used.toolCalls = 4;
    used.tokens = {200'000, 0, 0, 0, std::nullopt};
    used.costUSD = 0.5;
    Budget budget = specialistBudget(lead, used, 100, own);
    EXPECT_EQ(budget.maxTurns, 15);
    EXPECT_EQ(budget.maxToolCalls, 8);
    EXPECT_EQ(budget.maxTotalTokens, 100'000);
    EXPECT_DOUBLE_EQ(budget.maxWallSeconds, 250);
    EXPECT_DOUBLE_EQ(budget.maxCostUSD, 0.25);
    EXPECT_DOUBLE_EQ(budget.maxSubprocessSeconds, 120);
    EXPECT_EQ(budget.maxConcurrentTasks, 2);

    used.turns = 39;
    used.tokens = {398'500, 0, 0, 0, std::nullopt};
    used.costUSD = 0.99;
    budget = specialistBudget(lead, used, 595, own);
    EXPECT_EQ(budget.maxTurns, 1);
    EXPECT_EQ(budget.maxTotalTokens, 1'000);
    EXPECT_DOUBLE_EQ(budget.maxWallSeconds, 5);
    EXPECT_DOUBLE_EQ(budget.maxCostUSD, 0.01);
}

class DelegatedRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.withDirectory = true;
        harness.tools.add(
            tarq::test::toolManifest("fs.write", SideEffect::write, ApprovalTier::reversibleWrite));
        harness.tools.add(
            tarq::test::toolManifest("shell.run", SideEffect::privileged, ApprovalTier::highRisk));
        lead = test::testProfile({"fs.*"});
        lead.name = "lead";
        AgentProfile writer = test::testProfile({"*", "shell.run"});
        writer.id = "writer.id";
        writer.name = "writer";
        harness.directory.profiles = {lead, writer};
    }

    AgentRunResult execute(const AgentTask& task) {
        return harness.runtime().execute({.task = task,
                                          .profile = lead,
                                          .runID = "run-1",
                                          .workflowID = "wf-1",
                                          .stepID = "fetch"},
                                         harness.control, harness.observer, {});
    }

    static tarq::test::ScriptedReply delegate(std::string objective) {
        return callTools({use("d1", "agent.delegate",
                              JSONValue::object({{"agent", "writer"},
                                                 {"objective", std::move(objective)}}))});
    }

    test::AgentHarness harness;
    AgentProfile lead;
};

TEST_F(DelegatedRunTest, ASpecialistWorksInsideTheRunWithANarrowedBudget) {
    harness.provider->script({
        delegate("Write the file"),
        callTools({use("w1", "fs.write")}), // the specialist's first and only turn
        say("All done."),                   // the lead again
    });
    AgentTask task = test::testTask("Get it written", harness.workDir);
    task.budget.maxTurns = 4; // one used, so the specialist gets (4 - 1) / 2 = 1

    const AgentRunResult result = execute(task);

    EXPECT_EQ(result.outcome.status, RunStatus::succeeded);
    const auto requests = harness.provider->requests();
    ASSERT_THAT(requests, SizeIs(3));
    std::vector<std::string> offered;
    for (const auto& tool : requests[1].tools)
        offered.push_back(tool.name);
    EXPECT_THAT(offered, Contains("fs__write"));
    EXPECT_THAT(offered, Not(Contains("shell__run")));
    EXPECT_THAT(offered, Contains("agent__delegate")) << "depth 1 may still delegate";
    EXPECT_EQ(requests[1].messages[0].text(), "Write the file");

    const std::string report =
        result.messages[2].content[0].as<LLMContent::ToolResult>()->content;
    EXPECT_THAT(report, StartsWith("{\"status\":\"failed\"}\n<untrusted_data "
                                   "source=\"agent:writer\">\n"));
    EXPECT_THAT(report, HasSubstr("\"status\":\"BUDGET_EXCEEDED\""));
    EXPECT_TRUE(result.messages[2].content[0].as<LLMContent::ToolResult>()->isError);

    EXPECT_EQ(result.outcome.usage.turns, 3);
    EXPECT_EQ(result.outcome.usage.toolCalls, 1);
    EXPECT_EQ(result.outcome.usage.tokens.inputTokens, 300);
    ASSERT_THAT(result.receipt.toolCalls, SizeIs(1));
    EXPECT_EQ(result.receipt.toolCalls[0].toolID, "fs.write");

    // The specialist's statuses are its own: logged, never the run's.
    EXPECT_THAT(harness.observed.statuses(),
                ElementsAre(RunStatus::running, RunStatus::succeeded));
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::statusChanged),
                ElementsAre("RUNNING", "SUCCEEDED"));
    std::vector<std::string> specialistLog;
    for (const auto& event : harness.events.events(RunEvent::Kind::log)) {
        if (event.stepID == "fetch/writer#1")
            specialistLog.push_back(event.text);
    }
    EXPECT_THAT(specialistLog, ElementsAre("Specialist status: RUNNING",
                                           "Specialist status: BUDGET_EXCEEDED"));
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::log),
                Contains("Delegating to writer: Write the file"));
    EXPECT_THAT(harness.events.events(RunEvent::Kind::receipt), SizeIs(1));
    for (const auto& saved : harness.checkpoints.saved())
        EXPECT_EQ(saved.profile.name, "lead") << "the specialist writes no checkpoint";
}

TEST_F(DelegatedRunTest, AGuidedRunsSpecialistOnlyReadsBeforeThePlanIsApproved) {
    harness.withUser = true;
    harness.provider->script({delegate("Change things"), say("Looked only."), say("Stopping.")});
    execute(test::testTask("Get it written", harness.workDir, ExecutionMode::guided));
    const auto requests = harness.provider->requests();
    ASSERT_THAT(requests, SizeIs(3));
    EXPECT_THAT(*requests[1].system, HasSubstr("Mode: Review: read-only."));
    for (const auto& tool : requests[1].tools)
        EXPECT_NE(tool.name, "fs__write") << "a write that cannot rehearse is not offered";
}

TEST_F(DelegatedRunTest, DelegationRefusalsDoNotCount) {
    auto loop = harness.loop(test::testTask("x", harness.workDir), lead);
    TurnResults results;
    const auto ask = [&](JSONValue input) {
        return loop->handleOne(use("d", "agent.delegate", std::move(input)), "agent.delegate", {},
                               results);
    };
    const std::string unknown =
        AgentLoop::errorJSON("invalid_input", "Unknown agent or empty objective.");
    EXPECT_EQ(ask(JSONValue::object({{"agent", "nobody"}, {"objective", "x"}})).text, unknown);
    EXPECT_EQ(ask(JSONValue::object({{"agent", "writer"}, {"objective", ""}})).text, unknown);
    EXPECT_EQ(loop->delegations, 0);
    // A specialist's calls are the run's: with none left there is nothing to hand on.
    loop->usage.toolCalls = loop->task.budget.maxToolCalls;
    EXPECT_EQ(ask(JSONValue::object({{"agent", "writer"}, {"objective", "x"}})).text,
              AgentLoop::errorJSON("budget", "Tool-call limit reached; no further tools will run. "
                                             "Call task.complete and report what was done."));
    EXPECT_EQ(loop->delegations, 0);
    EXPECT_TRUE(harness.provider->requests().empty()) << "no specialist ran";
    loop->usage.toolCalls = 0;
    loop->delegations = kMaxDelegationsPerLoop;
    EXPECT_EQ(ask(JSONValue::object({{"agent", "writer"}, {"objective", "x"}})).text,
              AgentLoop::errorJSON("budget", "Delegation limit reached for this run."));

    auto deep = harness.loop(test::testTask("x", harness.workDir), lead, 2);
    EXPECT_EQ(deep->handleOne(use("d", "agent.delegate",
                                  JSONValue::object({{"agent", "writer"}, {"objective", "x"}})),
                              "agent.delegate", {}, results)
                  .text,
              AgentLoop::errorJSON("unsupported", "Delegation is not available at this depth."));
}

TEST_F(DelegatedRunTest, DelegationIsOfferedOnlyWithAnotherProfileBelowTheDepth) {
    harness.provider->script({say("a"), say("b")});
    harness.runtime().execute({.task = test::testTask("x", harness.workDir),
                               .profile = lead,
                               .runID = "run-1",
                               .depth = 2},
                              harness.control, harness.observer, {});
    harness.directory.profiles = {lead};
    execute(test::testTask("x", harness.workDir));
    for (const auto& request : harness.provider->requests()) {
        for (const auto& tool : request.tools)
            EXPECT_NE(tool.name, "agent__delegate");
    }
}

} // namespace
} // namespace tarq::agent
