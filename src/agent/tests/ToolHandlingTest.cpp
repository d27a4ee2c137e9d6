#include "agent/AgentLoop.h"

#include "agent/tests/AgentTestSupport.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

namespace tarq::agent {
namespace {

using tarq::test::use;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr std::string_view kNotExecuted = R"({"status":"canceled","summary":"Not executed."})";

ToolResult failure() {
    return ToolResult::fromFailure(ToolStatus::failed, {"broken", "It broke.", std::nullopt, true});
}

class ToolHandlingTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.tools.add(tarq::test::toolManifest("fs.read"));
        harness.tools.add(
            tarq::test::toolManifest("fs.write", SideEffect::write, ApprovalTier::reversibleWrite));
        harness.tools.add(tarq::test::toolManifest("mail.send", SideEffect::external,
                                                   ApprovalTier::consequential));
        harness.tools.add(tarq::test::toolManifest("fs.touch", SideEffect::write,
                                                   ApprovalTier::reversibleWrite, true));
        harness.tools.add(
            tarq::test::toolManifest("fs.fail", SideEffect::write, ApprovalTier::reversibleWrite),
            [](const ToolCall&, std::stop_token) { return failure(); });
        harness.tools.add(tarq::test::toolManifest("fs.readFail"),
                          [](const ToolCall&, std::stop_token) { return failure(); });
    }

    AgentLoop& start(ExecutionMode mode = ExecutionMode::autonomous,
                     AgentProfile profile = test::testProfile()) {
        m_loop = harness.loop(test::testTask("Work", harness.workDir, mode), profile);
        m_loop->refreshManifests();
        m_loop->offeredTools();
        return *m_loop;
    }

    // Handles one reply and returns the texts of its results.
    std::vector<std::string> reply(std::vector<LLMToolUse> uses) {
        const TurnResults results = m_loop->handle(uses);
        lastResults = results;
        std::vector<std::string> texts;
        for (const auto& content : results.contents)
            texts.push_back(content.as<LLMContent::ToolResult>()->content);
        return texts;
    }

    test::AgentHarness harness;
    TurnResults lastResults;

private:
    std::unique_ptr<AgentLoop> m_loop;
};

TEST_F(ToolHandlingTest, GuardsRefuseWithoutRunningAnything) {
    AgentLoop& loop = start();
    EXPECT_THAT(reply({use("1", "shell.run")}),
                ElementsAre(AgentLoop::errorJSON(
                    "not_available", "Tool shell.run is not available to this agent in this "
                                     "mode. Use the tools you were given.")));
    EXPECT_EQ(loop.escalationAttempts, 1);
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::log),
                ElementsAre("The model requested a tool that is not available to this agent: "
                            "shell.run"));

    loop.usage.toolCalls = loop.task.budget.maxToolCalls;
    EXPECT_THAT(reply({use("2", "fs.read")}),
                ElementsAre(AgentLoop::errorJSON(
                    "budget", "Tool-call limit reached; no further tools will run. Call "
                              "task.complete and report what was done.")));
    EXPECT_THAT(harness.tools.calls(), IsEmpty());
    EXPECT_EQ(loop.usage.toolCalls, loop.task.budget.maxToolCalls);
}

TEST_F(ToolHandlingTest, GuidedRunsChangeNothingBeforeThePlanIsApproved) {
    harness.withUser = true;
    AgentLoop& loop = start(ExecutionMode::guided);
    const auto texts = reply({use("1", "fs.read"), use("2", "fs.write")});
    EXPECT_THAT(texts[0], HasSubstr("\"status\":\"succeeded\""));
    EXPECT_EQ(texts[1], AgentLoop::errorJSON("plan_required",
                                             "In guided mode the user reviews your plan before "
                                             "anything is changed. Call task.plan first."));
    loop.planApproved = true;
    EXPECT_THAT(reply({use("3", "fs.write")})[0], HasSubstr("succeeded"));
}

TEST_F(ToolHandlingTest, IdenticalCallsWarnThenStopTheRun) {
    AgentLoop& loop = start();
    for (int round = 1; round <= 4; ++round)
        reply({use(std::to_string(round), "fs.read", JSONValue::object({{"path", "a"}}))});
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::log),
                ElementsAre("Repeated identical call to fs.read (4×)."));
    const auto texts = reply({use("5", "fs.read", JSONValue::object({{"path", "a"}})),
                              use("6", "fs.write")});
    EXPECT_THAT(texts, ElementsAre(AgentLoop::errorJSON("loop_detected",
                                                        "Identical call repeated 5 times. The "
                                                        "run is being stopped."),
                                   kNotExecuted));
    EXPECT_EQ(lastResults.stopMessage, "Stopped: the agent repeated the same call to fs.read 5 times.");
    EXPECT_EQ(loop.usage.toolCalls, 4);
}

TEST_F(ToolHandlingTest, RepeatedFailuresAreNotedAndChangingOnesRefused) {
    start();
    reply({use("1", "fs.readFail")});
    reply({use("2", "fs.readFail")});
    const auto third = reply({use("3", "fs.readFail")});
    EXPECT_THAT(third[0], HasSubstr("\nNote from the runtime: this is the same call for the 3th "
                                    "time with the same failure. Stop repeating it."));
    EXPECT_THAT(harness.tools.calls(), SizeIs(3)) << "a read is tried again";

    reply({use("4", "fs.fail")});
    reply({use("5", "fs.read")});
    reply({use("6", "fs.fail")});
    reply({use("7", "fs.read", JSONValue::object({{"x", 1}}))});
    EXPECT_THAT(reply({use("8", "fs.fail")}),
                ElementsAre(AgentLoop::errorJSON(
                    "repeated_failure", "This exact call has already failed twice. It was not "
                                        "executed again. Change the approach or report the "
                                        "failure.")));
    EXPECT_THAT(harness.tools.calls(), SizeIs(7));
}

TEST_F(ToolHandlingTest, ConsequentialActionsRunOnceReversibleOnesAgain) {
    AgentLoop& loop = start();
    reply({use("1", "mail.send", JSONValue::object({{"to", "a"}}))});
    reply({use("2", "fs.write")});
    reply({use("3", "fs.write")});
    EXPECT_THAT(reply({use("4", "mail.send", JSONValue::object({{"to", "a"}}))}),
                ElementsAre(AgentLoop::errorJSON(
                    "already_done", "This exact action already succeeded in this run and is not "
                                    "safe to repeat. It was not executed again. If a second "
                                    "execution is really intended, ask the user.")));
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::log),
                ElementsAre("Blocked a repeat of a consequential action that already succeeded: "
                            "mail.send"));
    EXPECT_THAT(loop.succeededConsequential, ElementsAre("mail.send|{\"to\":\"a\"}"));
    EXPECT_THAT(harness.tools.calls(), SizeIs(3));
}

TEST_F(ToolHandlingTest, CallsCarryDryRunAndIdempotencyKeysAsTheirToolsNeed) {
    AgentLoop& review = start(ExecutionMode::review);
    EXPECT_FALSE(review.manifests.contains("fs.write"))
        << "review mode offers no write that cannot rehearse";
    harness.tools.add(tarq::test::toolManifest("fs.write", SideEffect::write,
                                               ApprovalTier::reversibleWrite, false, true));
    review.refreshManifests();
    reply({use("r", "fs.read")});
    reply({use("w", "fs.write")});
    start(ExecutionMode::autonomous);
    reply({use("t", "fs.touch")});
    const auto calls = harness.tools.calls();
    ASSERT_THAT(calls, SizeIs(3));
    EXPECT_FALSE(calls[0].dryRun);
    EXPECT_EQ(calls[0].idempotencyKey, "run-1:r");
    EXPECT_TRUE(calls[1].dryRun);
    EXPECT_EQ(calls[1].idempotencyKey, "run-1:w");
    EXPECT_FALSE(calls[2].dryRun);
    EXPECT_FALSE(calls[2].idempotencyKey) << "an idempotent tool needs no key";
}

TEST_F(ToolHandlingTest, ACompletionLeavesTheRestOfTheReplyUnrun) {
    AgentLoop& loop = start();
    const auto texts =
        reply({use("c", "task.complete", JSONValue::object({{"summary", "ok"}})),
               use("w", "fs.write")});
    EXPECT_EQ(texts[1], kNotExecuted);
    EXPECT_TRUE(loop.claimedDone);
    EXPECT_THAT(harness.tools.calls(), IsEmpty());
    EXPECT_EQ(loop.usage.toolCalls, 0) << "internal tools are not tool calls";
}

TEST_F(ToolHandlingTest, RecordsAreRedactedAndCountCalls) {
    ToolManifest secretive = tarq::test::toolManifest("vault.put", SideEffect::write,
                                                      ApprovalTier::reversibleWrite, true);
    secretive.redactedInputKeys = {"value"};
    harness.tools.add(secretive, [](const ToolCall&, std::stop_token) {
        return ToolResult::success(nullptr, "Stored ghp_abcdefghijklmnopqrstuvwxyz0123456789");
    });
    AgentLoop& loop = start();
    reply({use("v", "vault.put", JSONValue::object({{"name", "n"}, {"value", "s3cret-value"}}))});
    ASSERT_THAT(loop.records, SizeIs(1));
    EXPECT_EQ(loop.records[0].arguments,
              JSONValue::object({{"name", "n"}, {"value", "«redacted»"}}));
    EXPECT_EQ(loop.records[0].summary, "Stored «redacted»");
    EXPECT_EQ(loop.records[0].tier, ApprovalTier::reversibleWrite);
    EXPECT_EQ(loop.usage.toolCalls, 1);
}

TEST_F(ToolHandlingTest, ChangingCallsAreCheckpointedWithTheTurnSoFar) {
    AgentLoop& loop = start();
    loop.messages = {LLMMessage::user("Work")};
    reply({use("1", "fs.read"), use("2", "fs.write"), use("3", "fs.write", JSONValue::object({{"n", 2}}))});
    const auto saved = harness.checkpoints.saved();
    ASSERT_THAT(saved, SizeIs(2));
    EXPECT_EQ(saved[0].inFlightCall->id, "2");
    ASSERT_THAT(saved[0].messages, SizeIs(2));
    EXPECT_THAT(saved[0].messages[1].content, SizeIs(1));
    EXPECT_EQ(saved[1].inFlightCall->id, "3");
    EXPECT_THAT(saved[1].messages[1].content, SizeIs(2));
    EXPECT_THAT(loop.messages, SizeIs(1)) << "the loop's own history is untouched";

    auto child = harness.loop(test::testTask("Work", harness.workDir), test::testProfile(), 1);
    child->refreshManifests();
    child->handle({use("4", "fs.write")});
    EXPECT_THAT(harness.checkpoints.saved(), SizeIs(2)) << "a delegated run writes none";
}

// Records when each call starts and ends, so batches can be told apart.
class CallLog {
public:
    void note(std::string entry) {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

TEST_F(ToolHandlingTest, ReadsRunInOrderedBatchesOfTheWidth) {
    CallLog log;
    std::mutex mutex;
    std::condition_variable secondDone;
    bool second = false;
    harness.tools.add(
        tarq::test::toolManifest("fs.list"), [&](const ToolCall& call, std::stop_token) {
            log.note("start " + call.id);
            if (call.id == "1") {
                // The first result is stored in its place even though it ends last.
                std::unique_lock lock(mutex);
                secondDone.wait_for(lock, std::chrono::seconds(20), [&] { return second; });
            }
            if (call.id == "2") {
                std::lock_guard lock(mutex);
                second = true;
                secondDone.notify_all();
            }
            log.note("end " + call.id);
            return ToolResult::success(JSONValue(call.id), "Listed " + call.id);
        });
    AgentProfile profile = test::testProfile();
    profile.maxConcurrency = 2;
    AgentLoop& loop = start(ExecutionMode::autonomous, profile);
    std::vector<LLMToolUse> uses;
    for (int index = 1; index <= 5; ++index)
        uses.push_back(use(std::to_string(index), "fs.list"));
    const auto texts = reply(uses);

    ASSERT_THAT(texts, SizeIs(5));
    for (int index = 0; index < 5; ++index)
        EXPECT_THAT(texts[index], HasSubstr(fmt::format("\"Listed {}\"", index + 1)));
    const auto entries = log.entries();
    const auto position = [&](const std::string& entry) {
        return std::ranges::find(entries, entry) - entries.begin();
    };
    EXPECT_LT(position("end 1"), position("start 3"));
    EXPECT_LT(position("end 2"), position("start 3"));
    EXPECT_LT(position("end 3"), position("start 5"));
    EXPECT_LT(position("end 4"), position("start 5"));
    EXPECT_THAT(harness.observed.startedTools(), SizeIs(5));
    ASSERT_THAT(loop.records, SizeIs(5));
    EXPECT_EQ(loop.records[0].id, "1");
    EXPECT_THAT(harness.checkpoints.saved(), IsEmpty());
}

TEST_F(ToolHandlingTest, ASingleProfileSlotStillUsesTheBudgetsWidth) {
    std::atomic<int> running = 0;
    std::atomic<int> most = 0;
    std::mutex mutex;
    std::condition_variable allIn;
    harness.tools.add(tarq::test::toolManifest("fs.list"), [&](const ToolCall&, std::stop_token) {
        const int now = ++running;
        most = std::max(most.load(), now);
        std::unique_lock lock(mutex);
        allIn.notify_all();
        allIn.wait_for(lock, std::chrono::seconds(20), [&] { return most.load() >= 4; });
        --running;
        return ToolResult::success(nullptr, "ok");
    });
    AgentProfile profile = test::testProfile();
    profile.maxConcurrency = 1;
    start(ExecutionMode::autonomous, profile);
    reply({use("1", "fs.list"), use("2", "fs.list"), use("3", "fs.list"), use("4", "fs.list")});
    EXPECT_EQ(most.load(), 4);
}

TEST_F(ToolHandlingTest, MixedOrOverBudgetRepliesGoOneByOne) {
    AgentLoop& loop = start();
    reply({use("1", "fs.read"), use("2", "fs.read", JSONValue::object({{"a", 1}})),
           use("3", "fs.write")});
    EXPECT_THAT(harness.checkpoints.saved(), SizeIs(1)) << "the write went through the guards";

    loop.usage.toolCalls = loop.task.budget.maxToolCalls - 2;
    const auto texts = reply({use("4", "fs.read", JSONValue::object({{"b", 1}})),
                              use("5", "fs.read", JSONValue::object({{"c", 1}})),
                              use("6", "fs.read", JSONValue::object({{"d", 1}}))});
    EXPECT_THAT(texts[2], HasSubstr("\"code\":\"budget\""));
    EXPECT_EQ(loop.usage.toolCalls, loop.task.budget.maxToolCalls);
}

TEST_F(ToolHandlingTest, NamesMapBackThroughTheOfferedTable) {
    harness.tools.add(tarq::test::toolManifest("web.fetch_page"));
    AgentLoop& loop = start();
    EXPECT_EQ(loop.toolIDFor("web__fetch_page"), "web.fetch_page");
    EXPECT_EQ(loop.toolIDFor("task__askUser"), "task.askUser");
    EXPECT_EQ(loop.toolIDFor("plain"), "plain");
    EXPECT_EQ(loop.toolIDFor("not__offered"), "not.offered");
}

} // namespace
} // namespace tarq::agent
