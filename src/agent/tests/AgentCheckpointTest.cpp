#include "agent/AgentCheckpoint.h"

#include "agent/tests/AgentTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarq::agent {
namespace {

using ::testing::ElementsAre;

AgentCheckpoint sample() {
    AgentCheckpoint checkpoint;
    checkpoint.runID = "run-1";
    checkpoint.task = test::testTask("Do it", "/tmp");
    checkpoint.profile = test::testProfile();
    checkpoint.messages = {LLMMessage::user("Do it")};
    checkpoint.turn = 3;
    checkpoint.savedAt = Date::fromReferenceSeconds(1000);
    return checkpoint;
}

TEST(AgentCheckpointTest, StoredFormLeavesOutAbsentPartsAndNeedsItsVersion) {
    AgentCheckpoint checkpoint = sample();
    JSONValue stored = encode(checkpoint);
    EXPECT_EQ(stored.find("plan"), nullptr);
    EXPECT_EQ(stored.find("inFlightCall"), nullptr);
    EXPECT_EQ(stored.find("savedAt")->doubleValue(), 1000.0);
    EXPECT_EQ(decode<AgentCheckpoint>(stored), checkpoint);

    checkpoint.plan = AgentPlan{"Do it", {{"s1", "Look", PlanStep::Status::done, {}, ""}}, 2};
    checkpoint.inFlightCall = ToolCall{"t1", "fs.write", JSONValue::object(), false, "run-1:t1"};
    checkpoint.planApproved = false;
    checkpoint.succeededConsequential = std::vector<std::string>{"mail.send|{}"};
    EXPECT_EQ(decode<AgentCheckpoint>(encode(checkpoint)), checkpoint);

    stored.remove("modelVersion");
    EXPECT_THROW(decode<AgentCheckpoint>(stored), DecodingError);
}

TEST(AgentCheckpointTest, InMemoryStoreKeepsTheLatestPerRun) {
    InMemoryCheckpointStore store;
    AgentCheckpoint first = sample();
    AgentCheckpoint second = sample();
    second.turn = 4;
    store.save(first);
    store.save(second);
    EXPECT_EQ(store.load("run-1")->turn, 4);
    store.clear("unknown");
    store.clear("run-1");
    EXPECT_FALSE(store.load("run-1"));
}

LLMMessage assistantCalling(std::vector<std::string> ids) {
    LLMMessage message{LLMRole::assistant, {}};
    for (auto& id : ids)
        message.content.emplace_back(LLMContent::ToolUse{{id, "fs__write", JSONValue::object()}});
    return message;
}

std::string interrupted(std::string_view message) {
    return AgentLoop::errorJSON("interrupted", message);
}

TEST(AgentCheckpointTest, ClosingAnInterruptedTurnAnswersEveryOpenCall) {
    test::AgentHarness harness;
    auto loop = harness.loop(test::testTask("x", harness.workDir), test::testProfile());
    loop->messages = {LLMMessage::user("go"), assistantCalling({"A", "B", "C"}),
                      {LLMRole::user, {LLMContent::ToolResult{"A", "ok", false}}}};
    loop->closeInterruptedTurn({"B", "fs.write", JSONValue::object(), false, std::nullopt});
    ASSERT_EQ(loop->messages.size(), 4u);
    EXPECT_THAT(
        loop->messages.back().content,
        ElementsAre(LLMContent(LLMContent::ToolResult{
                        "B",
                        interrupted("The app stopped while this call was running. Its outcome is "
                                    "unknown. Inspect the current state before deciding anything; "
                                    "do not repeat it blindly."),
                        true}),
                    LLMContent(LLMContent::ToolResult{
                        "C", interrupted("Not executed: the app stopped before this call started."),
                        true})));
    EXPECT_THAT(loop->messages.back().content[0].as<LLMContent::ToolResult>()->content,
                ::testing::StartsWith("{\"error\":{\"code\":\"interrupted\""));

    // Everything answered now: nothing changes.
    loop->closeInterruptedTurn({"B", "fs.write", JSONValue::object(), false, std::nullopt});
    EXPECT_EQ(loop->messages.size(), 4u);

    loop->messages = {LLMMessage::user("go"), LLMMessage::assistant("no tools")};
    loop->closeInterruptedTurn({"B", "fs.write", JSONValue::object(), false, std::nullopt});
    EXPECT_EQ(loop->messages.size(), 2u);
}

} // namespace
} // namespace tarq::agent

namespace tarq::agent {
namespace {

using tarq::test::callTools;
using tarq::test::say;
using tarq::test::use;
using ::testing::HasSubstr;
using ::testing::SizeIs;

class ResumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.tools.add(tarq::test::toolManifest("fs.read"));
        harness.tools.add(
            tarq::test::toolManifest("fs.write", SideEffect::write, ApprovalTier::reversibleWrite));
        harness.tools.add(tarq::test::toolManifest("fs.touch", SideEffect::write,
                                                   ApprovalTier::reversibleWrite, true));
        harness.tools.add(tarq::test::toolManifest("mail.send", SideEffect::external,
                                                   ApprovalTier::consequential));
    }

    // The checkpoint a crash during `toolID` would have left: a first run
    // reads, then reads and calls the tool; the save made before that call.
    AgentCheckpoint interruptedDuring(std::string_view toolID) {
        harness.provider->script({callTools({use("r1", "fs.read")}),
                                  callTools({use("r2", "fs.read", JSONValue::object({{"n", 2}})),
                                             use("w1", toolID)}),
                                  say("Done.")});
        harness.execute(task, test::testProfile());
        for (const auto& saved : harness.checkpoints.saved()) {
            if (saved.inFlightCall)
                return saved;
        }
        ADD_FAILURE() << "no checkpoint before the call";
        return {};
    }

    test::AgentHarness harness;
    AgentTask task = test::testTask("Fix it", harness.workDir);
};

TEST_F(ResumeTest, ATurnCutByTheAppStoppingIsClosedAndTheRunGoesOn) {
    const AgentCheckpoint checkpoint = interruptedDuring("fs.write");
    EXPECT_EQ(checkpoint.turn, 2);
    EXPECT_EQ(checkpoint.inFlightCall->id, "w1");
    harness.provider->script({say("Checked the state; done.")});
    const auto observedBefore = harness.observed.statuses().size();

    const auto result =
        harness.execute(task, test::testProfile(), checkpoint, InFlightResolution::treatAsUnknown);

    EXPECT_EQ(result.outcome.status, RunStatus::succeeded);
    EXPECT_EQ(result.outcome.usage.turns, 3) << "the turns go on from the stored count";
    const auto statuses = harness.observed.statuses();
    EXPECT_THAT(std::vector(statuses.begin() + static_cast<long>(observedBefore), statuses.end()),
                ElementsAre(RunStatus::recovering, RunStatus::running, RunStatus::succeeded));
    const LLMRequest resumed = harness.provider->requests().back();
    const LLMMessage& closing = resumed.messages.back();
    ASSERT_EQ(closing.role, LLMRole::user);
    ASSERT_THAT(closing.content, SizeIs(2)) << "the earlier result and the synthetic one, merged";
    EXPECT_EQ(closing.content[0].as<LLMContent::ToolResult>()->toolUseID, "r2");
    EXPECT_THAT(closing.content[1].as<LLMContent::ToolResult>()->content,
                HasSubstr("The app stopped while this call was running."));
}

TEST_F(ResumeTest, AnUnsafeCallInFlightNeedsTheUser) {
    const AgentCheckpoint checkpoint = interruptedDuring("fs.write");
    harness.checkpoints.save(checkpoint);
    const auto result = harness.execute(task, test::testProfile(), checkpoint);
    EXPECT_EQ(result.outcome.status, RunStatus::recoveryRequired);
    EXPECT_THAT(result.receipt.errors,
                ElementsAre("The app stopped while fs.write was running. Its outcome is unknown "
                            "and it is not safe to repeat automatically."));
    EXPECT_TRUE(harness.checkpoints.load("run-1")) << "kept for the recovery screens";
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::statusChanged),
                ::testing::IsSupersetOf({"RECOVERING", "RECOVERY_REQUIRED"}));

    harness.tools.remove("fs.write");
    EXPECT_EQ(harness.execute(task, test::testProfile(), checkpoint).outcome.status,
              RunStatus::recoveryRequired)
        << "a tool no longer offered is not known to be safe";
}

TEST_F(ResumeTest, AnIdempotentCallInFlightIsSafeToReview) {
    const AgentCheckpoint checkpoint = interruptedDuring("fs.touch");
    harness.provider->script({say("Done again.")});
    EXPECT_EQ(harness.execute(task, test::testProfile(), checkpoint).outcome.status,
              RunStatus::succeeded);
}

TEST_F(ResumeTest, ThePlansReviewStateSurvivesTheResume) {
    harness.withUser = true;
    AgentCheckpoint checkpoint;
    checkpoint.runID = "run-1";
    checkpoint.task = test::testTask("Fix it", harness.workDir, ExecutionMode::guided);
    checkpoint.profile = test::testProfile();
    checkpoint.messages = {LLMMessage::user("Fix it")};
    checkpoint.plan = AgentPlan{"Fix it", {{"s1", "Write", PlanStep::Status::pending, {}, ""}}, 1};
    checkpoint.planApproved = false; // the user sent it back

    harness.provider->script({callTools({use("w", "fs.write")}), say("Waiting for approval.")});
    auto result = harness.execute(checkpoint.task, checkpoint.profile, checkpoint);
    EXPECT_EQ(result.messages[2].content[0].as<LLMContent::ToolResult>()->content,
              AgentLoop::errorJSON("plan_required", "In guided mode the user reviews your plan "
                                                    "before anything is changed. Call task.plan "
                                                    "first."));

    checkpoint.planApproved.reset(); // written before the state was kept: a plan counts
    harness.provider->script({callTools({use("w", "fs.write")}), say("Written.")});
    result = harness.execute(checkpoint.task, checkpoint.profile, checkpoint);
    EXPECT_THAT(result.messages[2].content[0].as<LLMContent::ToolResult>()->content,
                HasSubstr("succeeded"));
}

TEST_F(ResumeTest, AConsequentialActionThatSucceededIsNotRepeatedAfterAResume) {
    harness.provider->script({callTools({use("m1", "mail.send", JSONValue::object({{"to", "a"}}))}),
                              callTools({use("r1", "fs.read")}), say("Done.")});
    harness.execute(task, test::testProfile());
    const AgentCheckpoint checkpoint = harness.checkpoints.saved()[1];
    ASSERT_FALSE(checkpoint.inFlightCall);

    harness.provider->script({callTools({use("m2", "mail.send", JSONValue::object({{"to", "a"}}))}),
                              say("Done.")});
    const auto result = harness.execute(task, test::testProfile(), checkpoint);
    EXPECT_THAT(result.messages[result.messages.size() - 2]
                    .content[0]
                    .as<LLMContent::ToolResult>()
                    ->content,
                HasSubstr("already_done"));
    EXPECT_THAT(harness.tools.calls(), SizeIs(2)) << "one send, one read";
}

} // namespace
} // namespace tarq::agent
