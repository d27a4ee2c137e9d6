#include "agent/InternalTool.h"

#include "agent/tests/AgentTestSupport.h"

#include "tests/support/Eventually.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace tarq::agent {
namespace {

using tarq::test::use;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

std::vector<std::string> namesOf(const std::vector<LLMToolSpec>& definitions) {
    std::vector<std::string> names;
    for (const auto& definition : definitions)
        names.push_back(definition.name);
    return names;
}

TEST(InternalToolTest, SpecsOfferDelegationOnlyWithNames) {
    EXPECT_THAT(namesOf(InternalTool::definitions(true, {})),
                ElementsAre("task__plan", "task__complete", "task__askUser", "memory__remember"));
    EXPECT_THAT(InternalTool::definitions(false, {"writer"}), SizeIs(4));
    const auto definitions = InternalTool::definitions(true, {"writer", "reader"});
    ASSERT_THAT(definitions, SizeIs(5));
    EXPECT_EQ(definitions[4].name, "agent__delegate");
    EXPECT_THAT(definitions[4].description, ::testing::EndsWith("Available agents: writer, reader."));
    EXPECT_EQ(*definitions[4].inputSchema.raw().findAtPath("properties.agent.enum"),
              JSONValue::array({"writer", "reader"}));
    EXPECT_EQ(*definitions[0].inputSchema.raw().findAtPath("properties.steps.items.required"),
              JSONValue::array({"id", "title"}));
    EXPECT_EQ(*definitions[1].inputSchema.raw().findAtPath("properties.result"),
              JSONValue::object({{"description", "Optional structured result for the caller"}}));
    EXPECT_EQ(*definitions[3].inputSchema.raw().find("additionalProperties"), JSONValue(false));
}

class InternalToolsTest : public ::testing::Test {
protected:
    AgentLoop& start(ExecutionMode mode = ExecutionMode::autonomous, std::int64_t depth = 0) {
        m_loop = harness.loop(test::testTask("Sort photos", harness.workDir, mode),
                              test::testProfile(), depth);
        return *m_loop;
    }

    ToolReply call(std::string_view toolID, JSONValue input) {
        TurnResults results;
        const ToolReply reply =
            m_loop->handleOne(use("u", toolID, std::move(input)), std::string(toolID), {}, results);
        planRejected = results.planRejected;
        return reply;
    }

    static JSONValue steps(std::initializer_list<JSONValue> elements) {
        return JSONValue::object({{"steps", JSONValue::array(elements)}});
    }

    test::AgentHarness harness;
    bool planRejected = false;

private:
    std::unique_ptr<AgentLoop> m_loop;
};

TEST_F(InternalToolsTest, PlansAreReadLeniently) {
    AgentLoop& loop = start();
    const ToolReply reply = call(
        "task.plan", steps({JSONValue::object({{"title", "Look"}, {"status", "done"}}),
                            JSONValue::object({{"id", "x"}, {"title", "Sort"}, {"status", "odd"},
                                               {"expectedArtifact", "/tmp/a"}})}));
    EXPECT_EQ(reply, (ToolReply{R"({"status":"succeeded","summary":"Plan recorded."})", false}));
    ASSERT_TRUE(loop.plan);
    EXPECT_EQ(loop.plan->objective, "Sort photos");
    EXPECT_EQ(loop.plan->revision, 1);
    EXPECT_EQ(loop.plan->steps[0].id, "s1");
    EXPECT_EQ(loop.plan->steps[0].status, PlanStep::Status::done);
    EXPECT_EQ(loop.plan->steps[1].id, "x");
    EXPECT_EQ(loop.plan->steps[1].status, PlanStep::Status::pending);
    EXPECT_EQ(loop.plan->steps[1].expectedArtifact, "/tmp/a");
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::planUpdated),
                ElementsAre("[done] Look\n[pending] Sort"));
    EXPECT_THAT(harness.observed.plans(), SizeIs(1));

    const AgentPlan before = *loop.plan;
    EXPECT_EQ(call("task.plan", steps({JSONValue::object({{"title", "a"}}),
                                       JSONValue::object({{"title", "b"}}),
                                       JSONValue::object({{"title", ""}})})),
              (ToolReply{AgentLoop::errorJSON("invalid_input", "step 2 needs a title"), true}));
    EXPECT_EQ(call("task.plan", steps({})),
              (ToolReply{AgentLoop::errorJSON("invalid_input", "steps must be a non-empty array"),
                         true}));
    EXPECT_EQ(*loop.plan, before);
    call("task.plan", steps({JSONValue::object({{"title", "again"}})}));
    EXPECT_EQ(loop.plan->revision, 2);
}

TEST_F(InternalToolsTest, GuidedPlansWaitForTheUsersReview) {
    harness.withUser = true;
    harness.user.queueReview(PlanReview::Revise{"smaller steps"});
    harness.user.queueReview(PlanReview::Approved{});
    AgentLoop& loop = start(ExecutionMode::guided);
    const JSONValue plan = steps({JSONValue::object({{"title", "Do"}})});

    EXPECT_EQ(call("task.plan", plan),
              (ToolReply{R"({"status":"failed","summary":"The user wants changes before you )"
                         R"(proceed.","userFeedback":"smaller steps"})",
                         true}));
    EXPECT_FALSE(loop.planApproved);
    EXPECT_EQ(call("task.plan", plan),
              (ToolReply{R"({"status":"succeeded","summary":"The user approved the plan. )"
                         R"(Proceed."})",
                         false}));
    EXPECT_TRUE(loop.planApproved);
    EXPECT_EQ(call("task.plan", plan).text,
              R"({"status":"succeeded","summary":"Plan recorded."})");
    EXPECT_THAT(harness.user.plans(), SizeIs(2));
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::approvalResolved),
                ElementsAre("Plan sent back: smaller steps", "Plan approved"));
    EXPECT_EQ(loop.plan->revision, 3);
}

TEST_F(InternalToolsTest, PlansAreNotReviewedOutsideATopLevelGuidedRun) {
    harness.withUser = true;
    for (const auto mode : {ExecutionMode::quick, ExecutionMode::autonomous,
                            ExecutionMode::scheduled, ExecutionMode::review}) {
        start(mode);
        call("task.plan", steps({JSONValue::object({{"title", "Do"}})}));
    }
    start(ExecutionMode::guided, 1);
    call("task.plan", steps({JSONValue::object({{"title", "Do"}})}));
    EXPECT_THAT(harness.user.plans(), IsEmpty());
}

TEST_F(InternalToolsTest, ARejectedPlanEndsTheRunAsCanceled) {
    harness.withUser = true;
    harness.user.queueReview(PlanReview::Rejected{});
    harness.tools.add(tarq::test::toolManifest("fs.read"));
    harness.provider->script({tarq::test::callTools(
        {use("p", "task.plan", steps({JSONValue::object({{"title", "Do"}})})),
         use("r", "fs.read")})});
    const auto result = harness.execute(
        test::testTask("Sort photos", harness.workDir, ExecutionMode::guided), test::testProfile());
    EXPECT_EQ(result.outcome.status, RunStatus::canceled);
    EXPECT_THAT(result.receipt.errors, ElementsAre("The user rejected the plan."));
    EXPECT_THAT(harness.tools.calls(), IsEmpty());
    EXPECT_THAT(harness.checkpoints.saved(), IsEmpty());
    EXPECT_EQ(result.messages.back().role, LLMRole::assistant) << "results are not appended";
}

TEST_F(InternalToolsTest, AStoppedReviewIsCanceled) {
    harness.withUser = true;
    harness.user.setBlocking(true);
    harness.provider->script({tarq::test::callTools(
        {use("p", "task.plan", steps({JSONValue::object({{"title", "Do"}})}))})});
    std::optional<AgentRunResult> result;
    std::jthread run([&] {
        result = harness.execute(
            test::testTask("Sort photos", harness.workDir, ExecutionMode::guided),
            test::testProfile());
    });
    ASSERT_TRUE(tarq::test::eventually([&] {
        const auto texts = harness.events.texts(RunEvent::Kind::statusChanged);
        return !texts.empty() && texts.back() == "WAITING_APPROVAL";
    }));
    harness.control.cancel();
    run.join();
    EXPECT_EQ(result->outcome.status, RunStatus::canceled);
    EXPECT_EQ(result->messages.back().content[0].as<LLMContent::ToolResult>()->content,
              AgentLoop::errorJSON("canceled", "Canceled."));
    ASSERT_TRUE(result->plan) << "the plan stays recorded";
}

TEST_F(InternalToolsTest, CompletionRecordsTheClaim) {
    AgentLoop& loop = start();
    loop.limitations = {"earlier"};
    EXPECT_EQ(call("task.complete", JSONValue::object({{"summary", 3}})),
              (ToolReply{AgentLoop::errorJSON("invalid_input", "summary is required"), true}));
    EXPECT_FALSE(loop.claimedDone);
    const ToolReply reply = call(
        "task.complete",
        JSONValue::object({{"summary", ""},
                           {"artifacts", JSONValue::array({"/a", 7, "/b"})},
                           {"limitations", JSONValue::array({"no backup"})},
                           {"result", JSONValue::object({{"count", 2}})}}));
    EXPECT_EQ(reply.text, R"({"status":"succeeded","summary":"Recorded. The runtime will now verify."})");
    EXPECT_TRUE(loop.claimedDone);
    EXPECT_EQ(loop.finalText, "");
    EXPECT_THAT(loop.claimedArtifacts, ElementsAre("/a", "/b"));
    EXPECT_THAT(loop.limitations, ElementsAre("earlier", "no backup"));
    EXPECT_EQ(loop.completionResult, JSONValue::object({{"count", 2}}));
}

TEST_F(InternalToolsTest, QuestionsNeedSomebodyToAnswer) {
    start();
    EXPECT_EQ(call("task.askUser", JSONValue::object()).text,
              AgentLoop::errorJSON("invalid_input", "question is required"));
    EXPECT_EQ(call("task.askUser", JSONValue::object({{"question", "Which?"}})).text,
              AgentLoop::errorJSON("no_user", "Nobody is available to answer. Make the safest "
                                              "reasonable choice, or stop and report what you "
                                              "need."));
    harness.withUser = true;
    start(ExecutionMode::scheduled);
    call("task.askUser", JSONValue::object({{"question", "Which?"}}));
    EXPECT_THAT(harness.user.questions(), IsEmpty());
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::log),
                ElementsAre("Question for the user: Which?", "Question for the user: Which?"));
}

TEST_F(InternalToolsTest, MemoriesAreStoredByScopeAndNeverWithCredentials) {
    start();
    EXPECT_EQ(call("memory.remember", JSONValue::object({{"text", "x"}})).text,
              AgentLoop::errorJSON("unsupported", "Memory is not enabled for this run."));

    harness.withMemory = true;
    start();
    EXPECT_EQ(call("memory.remember",
                   JSONValue::object({{"text", "key sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123"}}))
                  .text,
              AgentLoop::errorJSON("refused", "The text looks like it contains a credential. "
                                              "Nothing was stored."));
    // The kind is stored and shown in later prompts as the text is.
    EXPECT_EQ(call("memory.remember",
                   JSONValue::object(
                       {{"text", "tabs"}, {"kind", "sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123"}}))
                  .text,
              AgentLoop::errorJSON("refused", "The kind looks like it contains a credential. "
                                              "Nothing was stored."));
    EXPECT_THAT(harness.memory.records(), IsEmpty());

    EXPECT_EQ(call("memory.remember",
                   JSONValue::object({{"text", "tabs"}, {"kind", "preference"}, {"scope", "agent"}}))
                  .text,
              R"({"status":"succeeded","summary":"Stored."})");
    EXPECT_EQ(call("memory.remember", JSONValue::object({{"text", std::string(2'100, 'm')},
                                                         {"scope", "workflow"}}))
                  .text,
              R"({"status":"succeeded","summary":"Stored."})");
    EXPECT_EQ(call("memory.remember", JSONValue::object({{"text", "likes dark"}, {"scope", "user"}}))
                  .text,
              R"({"status":"succeeded","summary":"Proposed; it is kept only if the user approves."})");
    const auto records = harness.memory.records();
    ASSERT_THAT(records, SizeIs(3));
    EXPECT_EQ(records[0].scope.key(), "session:run-1");
    EXPECT_EQ(records[0].kind, "preference");
    EXPECT_TRUE(records[0].approved);
    EXPECT_EQ(records[0].provenance, "run:run-1");
    EXPECT_EQ(records[1].scope.key(), "session:run-1") << "no workflow: the session's";
    EXPECT_EQ(records[1].kind, "fact");
    EXPECT_EQ(records[1].text.size(), 2'000u);
    EXPECT_EQ(records[2].scope.key(), "user");
    EXPECT_FALSE(records[2].approved);
    const auto memoryEvents = harness.events.events(RunEvent::Kind::memory);
    ASSERT_THAT(memoryEvents, SizeIs(3));
    EXPECT_EQ(memoryEvents[2].data,
              JSONValue::object({{"approved", false}, {"scope", "user"}}));
}

TEST_F(InternalToolsTest, MemoriesOfTheProfilesScopesReachThePrompt) {
    harness.withMemory = true;
    harness.memory.save({"1", MemoryScope::Agent{"test.agent"}, "fact", "agent note", "", true, {}});
    harness.memory.save({"2", MemoryScope::User{}, "fact", "user note", "", true, {}});
    harness.memory.save({"3", MemoryScope::Workflow{"wf"}, "fact", "workflow note", "", true, {}});
    AgentProfile profile = test::testProfile();
    profile.memoryScopes = {"user", "workflow", "agent"};
    harness.provider->script({tarq::test::say("ok")});
    harness.execute(test::testTask("x", harness.workDir), profile);
    const std::string system = *harness.provider->requests()[0].system;
    EXPECT_THAT(system, HasSubstr("- [fact] agent note\n- [fact] user note"));
    EXPECT_THAT(system, ::testing::Not(HasSubstr("workflow note")));
}

} // namespace
} // namespace tarq::agent
