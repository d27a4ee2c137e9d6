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
