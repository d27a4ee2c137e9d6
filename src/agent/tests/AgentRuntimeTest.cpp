#include "agent/AgentRuntime.h"

#include "agent/tests/AgentTestSupport.h"

#include "tests/support/Eventually.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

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

// Lets two calls prove they overlap: each waits until both have arrived.
class Rendezvous {
public:
    explicit Rendezvous(int parties) : m_waiting(parties) {}
    bool arriveAndWait() {
        std::unique_lock lock(m_mutex);
        if (--m_waiting == 0)
            m_all.notify_all();
        return m_all.wait_for(lock, std::chrono::seconds(20), [this] { return m_waiting <= 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_all;
    int m_waiting;
};

std::vector<RunEvent::Kind> kindsOf(const std::vector<RunEvent>& events) {
    std::vector<RunEvent::Kind> kinds;
    for (const auto& event : events)
        kinds.push_back(event.kind);
    return kinds;
}

TEST(AgentRuntimeTest, PlansReadsConcurrentlyWritesCompletesAndVerifies) {
    test::AgentHarness harness;
    harness.withUser = true;
    harness.resolver.models[test::testProfile().model] = ModelInfo{
        .id = "model-a", .inputPricePerMTok = 1.0, .outputPricePerMTok = 5.0};
    const auto out = harness.workDir / "out.txt";
    Rendezvous bothReads(2);
    const auto read = [&](const ToolCall&, std::stop_token) {
        return bothReads.arriveAndWait()
                   ? ToolResult::success(JSONValue("text"), "Read.")
                   : ToolResult::fromFailure(ToolStatus::failed,
                                             {"serial", "Reads ran one by one.", {}, false});
    };
    harness.tools.add(tarq::test::toolManifest("fs.read"), read);
    harness.tools.add(tarq::test::toolManifest("fs.stat"), read);
    harness.tools.add(
        tarq::test::toolManifest("fs.write", SideEffect::write, ApprovalTier::reversibleWrite),
        [&](const ToolCall&, std::stop_token) {
            std::ofstream(out) << "hello there";
            return ToolResult::success(
                JSONValue::object(), "Wrote out.txt.",
                {Artifact{"a1", out.string(), "file", 1, std::nullopt, Date::now(), "made"}});
        });
    harness.provider->script({
        callTools({use("p1", "task.plan",
                       JSONValue::object({{"steps", JSONValue::array({
                                                        JSONValue::object({{"title", "Read"}}),
                                                        JSONValue::object({{"title", "Write"}}),
                                                    })}}))}),
        callTools({use("r1", "fs.read"), use("r2", "fs.stat")}, "Looking first."),
        callTools({use("w1", "fs.write", JSONValue::object({{"path", "out.txt"}}))}),
        callTools({use("c1", "task.complete",
                       JSONValue::object({{"summary", "Wrote out.txt"},
                                          {"artifacts", JSONValue::array({out.string()})},
                                          {"limitations", JSONValue::array({"No backup."})}}))}),
    });
    AgentTask task = test::testTask("Write the greeting", harness.workDir, ExecutionMode::guided);
    task.expectations = {{"file_contains", "out.txt", "hello"}};

    const AgentRunResult result = harness.execute(task, test::testProfile());

    EXPECT_EQ(result.outcome.status, RunStatus::succeeded) << *result.outcome.errorSummary;
    EXPECT_EQ(result.outcome.finalText, "Wrote out.txt");
    EXPECT_FALSE(result.outcome.errorSummary);
    ASSERT_THAT(result.outcome.verifications, SizeIs(2));
    EXPECT_TRUE(result.outcome.verifications[0].passed);
    EXPECT_TRUE(result.outcome.verifications[1].passed);
    ASSERT_THAT(result.outcome.artifacts, SizeIs(1));
    EXPECT_EQ(result.outcome.artifacts[0].bytes, 11); // refreshed by the claim
    EXPECT_EQ(result.outcome.artifacts[0].note, "made");
    EXPECT_EQ(result.outcome.usage.turns, 4);
    EXPECT_EQ(result.outcome.usage.toolCalls, 3);
    EXPECT_EQ(result.outcome.usage.tokens.inputTokens, 400);
    EXPECT_DOUBLE_EQ(result.outcome.usage.costUSD, (400 * 1.0 + 80 * 5.0) / 1e6);
    EXPECT_TRUE(result.outcome.usage.costIsComplete);
    ASSERT_TRUE(result.plan);
    EXPECT_EQ(result.plan->steps[1].id, "s2");

    EXPECT_THAT(harness.user.plans(), SizeIs(1));
    EXPECT_THAT(harness.observed.statuses(),
                ElementsAre(RunStatus::running, RunStatus::waitingApproval, RunStatus::running,
                            RunStatus::succeeded));
    EXPECT_THAT(harness.observed.startedTools(), ElementsAre("fs.read", "fs.stat", "fs.write"));

    const RunReceipt& receipt = result.receipt;
    EXPECT_THAT(receipt.permissionsUsed,
                ElementsAre("fs.read (Tier 0 · Read-only)", "fs.stat (Tier 0 · Read-only)",
                            "fs.write (Tier 1 · Reversible write)"));
    EXPECT_THAT(receipt.limitations, ElementsAre("No backup."));
    EXPECT_EQ(receipt.agentSummary, "Wrote out.txt");
    EXPECT_EQ(receipt.model, test::testProfile().model);

    // The write was preceded by a checkpoint naming it; every tool turn left one.
    const auto saved = harness.checkpoints.saved();
    ASSERT_THAT(saved, SizeIs(5));
    EXPECT_FALSE(saved[0].inFlightCall);
    ASSERT_TRUE(saved[2].inFlightCall);
    EXPECT_EQ(saved[2].inFlightCall->id, "w1");
    EXPECT_EQ(saved[2].inFlightCall->idempotencyKey, "run-1:w1");
    EXPECT_TRUE(*saved[2].planApproved);
    EXPECT_FALSE(harness.checkpoints.load("run-1")) << "cleared once the run finished";

    const auto events = harness.events.events();
    const auto kinds = kindsOf(events);
    ASSERT_GE(kinds.size(), 5u);
    EXPECT_THAT(std::vector(kinds.end() - 5, kinds.end()),
                ElementsAre(RunEvent::Kind::verification, RunEvent::Kind::verification,
                            RunEvent::Kind::receipt, RunEvent::Kind::usage,
                            RunEvent::Kind::statusChanged));
    EXPECT_EQ(events.back().data, JSONValue::object({{"status", "SUCCEEDED"}}));
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::userMessage),
                ElementsAre("Write the greeting"));
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::assistantText), ElementsAre("Looking first."));
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::planUpdated),
                ElementsAre("[pending] Read\n[pending] Write"));
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::approvalResolved),
                ElementsAre("Plan approved"));
}

TEST(AgentRuntimeTest, RequestsOfferToolsSortedThenInternalOnes) {
    test::AgentHarness harness;
    harness.tools.add(tarq::test::toolManifest("a.c"));
    harness.tools.add(
        tarq::test::toolManifest("a.b", SideEffect::write, ApprovalTier::consequential));
    harness.tools.add(
        tarq::test::toolManifest("task.plan")); // a registered twin of an internal tool
    harness.provider->script({say("All done.")});
    AgentTask task = test::testTask("Tidy up", harness.workDir);
    task.inputs = JSONValue::object();

    const auto result = harness.execute(task, test::testProfile());

    EXPECT_EQ(result.outcome.status, RunStatus::succeeded);
    EXPECT_EQ(result.outcome.finalText, "All done.");
    const auto requests = harness.provider->requests();
    ASSERT_THAT(requests, SizeIs(1));
    std::vector<std::string> names;
    for (const auto& tool : requests[0].tools)
        names.push_back(tool.name);
    EXPECT_THAT(names, ElementsAre("a__b", "a__c", "task__plan", "task__complete",
                                   "task__askUser", "memory__remember"));
    EXPECT_EQ(requests[0].tools[0].description,
              "A tool of the tests. [write, Tier 2 · Consequential]");
    EXPECT_TRUE(requests[0].cacheSystemAndTools);
    EXPECT_EQ(requests[0].maxOutputTokens, 4096);
    EXPECT_EQ(requests[0].messages[0].text(),
              "Tidy up\n\nInputs from earlier steps:\n<untrusted_data "
              "source=\"workflow-inputs\">\n{}\n</untrusted_data>");
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::userMessage), ElementsAre("Tidy up"));
}

TEST(AgentRuntimeTest, EachBudgetLimitEndsTheRunWithItsStatus) {
    struct Row {
        const char* label;
        void (*limit)(Budget&);
        bool priced;
        std::string sentence;
    };
    const std::vector<Row> rows = {
        {"turns", [](Budget& b) { b.maxTurns = 1; }, false, "Turn limit of 1 reached."},
        {"tokens", [](Budget& b) { b.maxTotalTokens = 120; }, false, "Token limit of 120 reached."},
        {"cost", [](Budget& b) { b.maxCostUSD = 0.5; }, true, "Cost limit of $0.50 reached."},
    };
    for (const auto& row : rows) {
        test::AgentHarness harness;
        harness.tools.add(tarq::test::toolManifest("fs.read"));
        if (row.priced) {
            // 100 input tokens at a dollar each: the first reply spends the budget.
            harness.resolver.models[test::testProfile().model] = ModelInfo{
                .id = "model-a", .inputPricePerMTok = 1'000'000.0, .outputPricePerMTok = 0.0};
        }
        harness.provider->script({callTools({use("r1", "fs.read")}), say("unreached")});
        AgentTask task = test::testTask("Look", harness.workDir);
        row.limit(task.budget);
        const auto result = harness.execute(task, test::testProfile());
        EXPECT_EQ(result.outcome.status, RunStatus::budgetExceeded) << row.label;
        EXPECT_THAT(result.receipt.errors, ElementsAre(row.sentence)) << row.label;
        EXPECT_EQ(result.outcome.errorSummary, row.sentence) << row.label;
        EXPECT_EQ(harness.provider->remaining(), 1u) << row.label;
        EXPECT_FALSE(harness.checkpoints.load("run-1")) << row.label;
    }
}

// Using every allowed call is within budget; only asking for one more is not.
// The refusal tells the model to complete, and it gets the next turn for it.
TEST(AgentRuntimeTest, TheToolCallLimitIsExceededOnlyByACallBeyondIt) {
    const auto complete = [] {
        return callTools({use("c", "task.complete", JSONValue::object({{"summary", "Read it."}}))});
    };
    struct Row {
        const char* label;
        std::vector<tarq::test::ScriptedReply> script;
        RunStatus status;
        std::vector<std::string> errors;
        std::string finalText;
        std::size_t unanswered; // replies never asked for
    };
    std::vector<Row> rows;
    rows.push_back({"the allowance used, then an answer",
                    {callTools({use("r1", "fs.read")}), say("Read it.")},
                    RunStatus::succeeded,
                    {},
                    "Read it.",
                    0});
    rows.push_back({"a call beyond it, then completion",
                    {callTools({use("r1", "fs.read"), use("r2", "fs.read")}), complete()},
                    RunStatus::budgetExceeded,
                    {"Tool-call limit of 1 reached."},
                    "Read it.",
                    0});
    rows.push_back({"a call beyond it, then another",
                    {callTools({use("r1", "fs.read")}), callTools({use("r2", "fs.read")}),
                     callTools({use("r3", "fs.read")}), say("unreached")},
                    RunStatus::budgetExceeded,
                    {"Tool-call limit of 1 reached."},
                    "",
                    1});
    for (auto& row : rows) {
        test::AgentHarness harness;
        harness.tools.add(tarq::test::toolManifest("fs.read"));
        harness.provider->script(std::move(row.script));
        AgentTask task = test::testTask("Look", harness.workDir);
        task.budget.maxToolCalls = 1;
        const auto result = harness.execute(task, test::testProfile());
        EXPECT_EQ(result.outcome.status, row.status) << row.label;
        EXPECT_EQ(result.receipt.errors, row.errors) << row.label;
        EXPECT_EQ(result.outcome.finalText, row.finalText) << row.label;
        EXPECT_EQ(harness.provider->remaining(), row.unanswered) << row.label;
        EXPECT_THAT(harness.tools.calls(), SizeIs(1)) << row.label;
    }
}

TEST(AgentRuntimeTest, WatchdogEndsARunThatOutlivesItsWallClock) {
    test::AgentHarness harness;
    tarq::test::ScriptedReply hang;
    hang.waitForStop = true;
    harness.provider->script({hang});
    AgentTask task = test::testTask("Wait", harness.workDir);
    task.budget.maxWallSeconds = 0.05;
    // Whether the watchdog or the first turn's wall-clock check comes first,
    // the run ends timed out.
    const auto result = harness.execute(task, test::testProfile());
    EXPECT_EQ(result.outcome.status, RunStatus::timedOut);
}

TEST(AgentRuntimeTest, StopDuringAModelCallEndsCanceledWithoutAnError) {
    test::AgentHarness harness;
    tarq::test::ScriptedReply hang;
    hang.waitForStop = true;
    hang.onStart = [&] { harness.control.cancel(); };
    harness.provider->script({hang});
    const auto result = harness.execute(test::testTask("Wait", harness.workDir),
                                        test::testProfile());
    EXPECT_EQ(result.outcome.status, RunStatus::canceled);
    EXPECT_THAT(result.receipt.errors, IsEmpty());
    EXPECT_THAT(harness.events.events(RunEvent::Kind::error), IsEmpty());
}

// A stop that says what stopped the run (the emergency stop) is named in its
// errors and its timeline; the person's own stop adds nothing.
TEST(AgentRuntimeTest, AStopWithAReasonNamesItInTheErrorsAndTheTimeline) {
    test::AgentHarness harness;
    tarq::test::ScriptedReply hang;
    hang.waitForStop = true;
    hang.onStart = [&] { harness.control.cancel("Stopped by the emergency stop."); };
    harness.provider->script({hang});
    const auto result =
        harness.execute(test::testTask("Wait", harness.workDir), test::testProfile());
    EXPECT_EQ(result.outcome.status, RunStatus::canceled);
    EXPECT_EQ(result.outcome.errorSummary, "Stopped by the emergency stop.");
    EXPECT_THAT(result.receipt.errors, ElementsAre("Stopped by the emergency stop."));
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::log),
                Contains("Stopped by the emergency stop."));
}

TEST(AgentRuntimeTest, ACallerStopBeforeTheRunCancelsIt) {
    test::AgentHarness harness;
    harness.control.cancel();
    const auto result = harness.execute(test::testTask("Never", harness.workDir),
                                        test::testProfile());
    EXPECT_EQ(result.outcome.status, RunStatus::canceled);
    EXPECT_THAT(harness.provider->requests(), IsEmpty());
    EXPECT_EQ(result.outcome.errorSummary,
              std::nullopt); // the missing-completion note is dropped with an override
}

TEST(AgentRuntimeTest, SteeringReachesTheNextRequestAfterTheToolResults) {
    test::AgentHarness harness;
    harness.tools.add(tarq::test::toolManifest("fs.read"));
    auto first = callTools({use("r1", "fs.read")});
    first.onStart = [&] {
        harness.control.steer("use the blue folder");
        harness.control.steer("and hurry");
    };
    harness.provider->script({first, say("Done.")});
    harness.execute(test::testTask("Look", harness.workDir), test::testProfile());

    const auto requests = harness.provider->requests();
    ASSERT_THAT(requests, SizeIs(2));
    const LLMMessage& last = requests[1].messages.back();
    ASSERT_EQ(last.role, LLMRole::user);
    ASSERT_THAT(last.content, SizeIs(3)); // the result and both instructions, merged
    EXPECT_TRUE(last.content[0].is<LLMContent::ToolResult>());
    EXPECT_EQ(last.content[1], LLMContent(LLMContent::Text{
                                   "Instruction from the user while you were working: use the "
                                   "blue folder"}));
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::userMessage),
                ElementsAre("Look", "use the blue folder", "and hurry"));
}

TEST(AgentRuntimeTest, APausedRunWaitsBeforeAChangingCallUntilResumed) {
    test::AgentHarness harness;
    harness.tools.add(
        tarq::test::toolManifest("fs.write", SideEffect::write, ApprovalTier::reversibleWrite));
    auto write = callTools({use("w1", "fs.write")});
    write.onStart = [&] { harness.control.pause(); };
    harness.provider->script({write, say("Done.")});

    std::optional<AgentRunResult> result;
    std::jthread run([&] {
        result = harness.execute(test::testTask("Write", harness.workDir), test::testProfile());
    });
    ASSERT_TRUE(tarq::test::eventually([&] {
        return !harness.events.texts(RunEvent::Kind::statusChanged).empty() &&
               harness.events.texts(RunEvent::Kind::statusChanged).back() == "PAUSED";
    }));
    EXPECT_THAT(harness.tools.calls(), IsEmpty());
    harness.control.resume();
    run.join();
    EXPECT_EQ(result->outcome.status, RunStatus::succeeded);
    EXPECT_THAT(harness.tools.calls(), SizeIs(1));
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::statusChanged),
                ElementsAre("RUNNING", "PAUSED", "RUNNING", "SUCCEEDED"));
}

TEST(AgentRuntimeTest, AStopWhilePausedRefusesTheWaitingCall) {
    test::AgentHarness harness;
    harness.tools.add(
        tarq::test::toolManifest("fs.write", SideEffect::write, ApprovalTier::reversibleWrite));
    auto write = callTools({use("w1", "fs.write"), use("w2", "fs.write")});
    write.onStart = [&] { harness.control.pause(); };
    harness.provider->script({write});

    std::optional<AgentRunResult> result;
    std::jthread run([&] {
        result = harness.execute(test::testTask("Write", harness.workDir), test::testProfile());
    });
    ASSERT_TRUE(tarq::test::eventually([&] {
        const auto texts = harness.events.texts(RunEvent::Kind::statusChanged);
        return !texts.empty() && texts.back() == "PAUSED";
    }));
    harness.control.cancel();
    run.join();
    EXPECT_EQ(result->outcome.status, RunStatus::canceled);
    EXPECT_THAT(harness.tools.calls(), IsEmpty());
    const auto& results = result->messages.back().content;
    ASSERT_THAT(results, SizeIs(2));
    EXPECT_EQ(results[0].as<LLMContent::ToolResult>()->content,
              AgentLoop::errorJSON("canceled", "Canceled before execution."));
    EXPECT_EQ(results[1].as<LLMContent::ToolResult>()->content,
              R"({"status":"canceled","summary":"Not executed."})");
}

TEST(AgentRuntimeTest, AskingTheUserWaitsForTheAnswer) {
    test::AgentHarness harness;
    harness.withUser = true;
    harness.user.queueAnswer("the red one");
    harness.user.queueAnswer(std::string());
    harness.provider->script({
        callTools({use("q1", "task.askUser", JSONValue::object({{"question", "Which file?"}}))}),
        callTools({use("q2", "task.askUser", JSONValue::object({{"question", "Sure?"}}))}),
        say("Done."),
    });
    const auto result =
        harness.execute(test::testTask("Pick", harness.workDir), test::testProfile());
    EXPECT_THAT(harness.user.questions(), ElementsAre("Which file?", "Sure?"));
    const auto& messages = result.messages;
    EXPECT_EQ(messages[2].content[0].as<LLMContent::ToolResult>()->content,
              R"({"answer":"the red one","status":"succeeded"})");
    EXPECT_EQ(messages[4].content[0].as<LLMContent::ToolResult>()->content,
              AgentLoop::errorJSON("no_answer", "The user did not answer."));
    EXPECT_THAT(harness.events.texts(RunEvent::Kind::log),
                ElementsAre("Question for the user: Which file?", "Question for the user: Sure?"));
    EXPECT_THAT(harness.observed.statuses(),
                ElementsAre(RunStatus::running, RunStatus::waitingApproval, RunStatus::running,
                            RunStatus::waitingApproval, RunStatus::running, RunStatus::succeeded));
}

TEST(AgentRuntimeTest, RepliesCutOffTwiceAreNudgedThenTaken) {
    test::AgentHarness harness;
    harness.provider->script({say("part one", LLMStopReason::maxTokens),
                              say("part two", LLMStopReason::maxTokens),
                              say("part three", LLMStopReason::maxTokens)});
    const auto result =
        harness.execute(test::testTask("Write", harness.workDir), test::testProfile());
    EXPECT_EQ(result.outcome.status, RunStatus::succeeded);
    EXPECT_EQ(result.outcome.finalText, "part three");
    EXPECT_EQ(harness.provider->requests()[2].messages.back().text(),
              "Your reply was cut off by the output limit. Continue from where you stopped; use "
              "tools rather than long prose.");
    EXPECT_THAT(harness.checkpoints.saved(), IsEmpty());
}

TEST(AgentRuntimeTest, ModelFailuresEndTheRunWithTheirDescription) {
    struct Row {
        const char* label;
        tarq::test::ScriptedReply reply;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"refusal", say("I will not.", LLMStopReason::refusal),
         "The model declined to continue (refusal)."},
        {"filter", say("", LLMStopReason::contentFilter),
         "The model declined to continue (contentFilter)."},
        {"authentication", tarq::test::fail(LLMError::authentication("bad key")),
         LLMError::authentication("bad key").errorDescription()},
    };
    for (const auto& row : rows) {
        test::AgentHarness harness;
        harness.provider->script({row.reply});
        const auto result =
            harness.execute(test::testTask("Go", harness.workDir), test::testProfile());
        EXPECT_EQ(result.outcome.status, RunStatus::failed) << row.label;
        EXPECT_THAT(result.receipt.errors, ElementsAre(row.error)) << row.label;
    }
    test::AgentHarness refused;
    refused.provider->script({say("I will not.", LLMStopReason::refusal)});
    EXPECT_EQ(refused.execute(test::testTask("Go", refused.workDir), test::testProfile())
                  .outcome.finalText,
              "I will not.");

    test::AgentHarness noProvider;
    noProvider.resolver.providers.clear();
    const auto result =
        noProvider.execute(test::testTask("Go", noProvider.workDir), test::testProfile());
    EXPECT_EQ(result.outcome.status, RunStatus::failed);
    EXPECT_EQ(result.outcome.errorSummary,
              LLMError::missingCredential(ProviderID::anthropic()).errorDescription());
    EXPECT_THAT(noProvider.events.events(RunEvent::Kind::error), IsEmpty());
}

TEST(AgentRuntimeTest, WorkflowStepsRunThroughTheAgentRunningContract) {
    test::AgentHarness harness;
    harness.provider->script({say("Stepped.")});
    AgentRuntime runtime = harness.runtime();
    AgentRunning& running = runtime;
    const AgentOutcome outcome =
        running.run(test::testTask("Step", harness.workDir), test::testProfile(), "run-9",
                    "wf-1", "fetch", {});
    EXPECT_EQ(outcome.status, RunStatus::succeeded);
    for (const auto& event : harness.events.events()) {
        EXPECT_EQ(event.stepID, "fetch");
        EXPECT_EQ(event.runID, "run-9");
    }
    EXPECT_THAT(harness.observed.statuses(), IsEmpty());
}

} // namespace
} // namespace tarq::agent
