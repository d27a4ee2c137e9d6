#include "features/runs/console/ConsoleAssembler.h"

#include "core/Redactor.h"

#include <gtest/gtest.h>

namespace tarq::features::runs {
namespace {

using namespace services;

const Date kT0 = Date::fromUnixSeconds(1'700'000'000);

RunEvent event(RunEvent::Kind kind, std::string text, JSONValue data = {},
               std::optional<std::string> step = std::nullopt) {
    RunEvent e;
    e.id = "event-id";
    e.runID = "run";
    e.kind = kind;
    e.timestamp = kT0;
    e.text = std::move(text);
    e.data = std::move(data);
    e.stepID = std::move(step);
    return e;
}

std::vector<std::string> texts(const std::vector<ConsoleEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries)
        out.push_back(entry.text);
    return out;
}

ToolCall call(std::string id, JSONValue arguments = {}) {
    return ToolCall{std::move(id), "shell.run", std::move(arguments)};
}

using Texts = std::vector<std::string>;

TEST(ConsoleAssemblerTest, JoinsStreamedFragmentsIntoLines) {
    ConsoleAssembler a;
    const Date t1 = kT0.addingSeconds(1);
    EXPECT_TRUE(a.lines(LiveUpdateCases::Text{"hel"}, kT0).empty());
    const auto second = a.lines(LiveUpdateCases::Text{"lo\nwor"}, t1);
    ASSERT_EQ(texts(second), Texts{"hello"});
    EXPECT_EQ(second[0].time, t1);
    EXPECT_EQ(second[0].level, Level::agent);
    EXPECT_TRUE(a.hasPartials());
    // A tool start commits the unfinished line before its own.
    EXPECT_EQ(texts(a.lines(LiveUpdateCases::ToolStarted{call("c1")}, t1)),
              (Texts{"wor", "\u25B6 shell.run"}));
    EXPECT_FALSE(a.hasPartials());

    EXPECT_EQ(texts(a.lines(LiveUpdateCases::Text{"\n\n"}, t1)), (Texts{" ", " "}));
    EXPECT_EQ(texts(a.lines(LiveUpdateCases::Text{"end\r\n"}, t1)), Texts{"end"});
    EXPECT_FALSE(a.hasPartials());
}

TEST(ConsoleAssemblerTest, ShowsAToolStartOrFinishOnceWhicheverSourceComesFirst) {
    const auto requested = event(RunEvent::Kind::toolRequested, "shell.run",
                                 JSONValue::object({{"callID", "c1"}, {"toolID", "shell.run"}}));
    const auto finishedEvent = event(
        RunEvent::Kind::toolFinished, "done",
        JSONValue::object({{"callID", "c1"}, {"toolID", "shell.run"}, {"status", "succeeded"}}));
    ToolResult result;
    result.durationMs = 1500;
    {
        ConsoleAssembler a;
        EXPECT_EQ(a.lines(LiveUpdateCases::ToolStarted{call("c1")}, kT0).size(), 1u);
        EXPECT_TRUE(a.lines(requested).empty());
        EXPECT_EQ(a.lines(LiveUpdateCases::ToolFinished{call("c1"), result}, kT0).size(), 1u);
        EXPECT_TRUE(a.lines(finishedEvent).empty());
    }
    {
        ConsoleAssembler a;
        EXPECT_EQ(a.lines(requested).size(), 1u);
        EXPECT_TRUE(a.lines(LiveUpdateCases::ToolStarted{call("c1")}, kT0).empty());
        EXPECT_EQ(a.lines(finishedEvent).size(), 1u);
        EXPECT_TRUE(a.lines(LiveUpdateCases::ToolFinished{call("c1"), result}, kT0).empty());
    }
}

TEST(ConsoleAssemblerTest, FormatsToolLines) {
    // A tool status is said in its badge's words; one it does not know stays.
    EXPECT_EQ(ConsoleAssembler::finished("shell.run", "failed", 1500, "x"),
              "\u25A0 shell.run Failed in 1.5 s \u2014 x");
    EXPECT_EQ(ConsoleAssembler::finished("t", "timedOut", std::nullopt, ""), "\u25A0 t Timed out");
    EXPECT_EQ(ConsoleAssembler::finished("t", "notApproved", std::nullopt, ""),
              "\u25A0 t Not approved");
    EXPECT_EQ(ConsoleAssembler::finished("t", "later", std::nullopt, ""), "\u25A0 t later");
    EXPECT_EQ(ConsoleAssembler::finished("t", "", std::nullopt, ""), "\u25A0 t finished");
    EXPECT_EQ(ConsoleAssembler::started("t", JSONValue()), "\u25B6 t");

    const std::string longText(700, 'a');
    const auto cut = ConsoleAssembler::started("t", JSONValue::object({{"k", longText}}));
    EXPECT_EQ(cut, "\u25B6 t " + ("{\"k\":\"" + longText).substr(0, 600));

    ConsoleAssembler a;
    const auto failed = a.lines(event(RunEvent::Kind::toolFinished, "",
                                      JSONValue::object({{"status", "failed"}, {"toolID", "t"}})));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, Level::error);
    const auto bare = a.lines(
        event(RunEvent::Kind::toolRequested, "fallback.id", JSONValue::object({{"callID", "c9"}})));
    EXPECT_EQ(texts(bare), Texts{"\u25B6 fallback.id"});
}

// A script that ended with a non-zero exit code reads failed, from the live
// answer as from the stored event, though the tool answered succeeded.
TEST(ConsoleAssemblerTest, ANonZeroExitCodeEndsTheCallAsFailed) {
    const std::string line = "\u25A0 shell.run Failed \u2014 bash script exited with code 2 in 9 ms";
    ConsoleAssembler stored;
    const auto fromEvent = stored.lines(event(
        RunEvent::Kind::toolFinished, "bash script exited with code 2 in 9 ms",
        JSONValue::object({{"callID", "c1"}, {"toolID", "shell.run"}, {"status", "succeeded"}, {"exitCode", 2}})));
    ASSERT_EQ(fromEvent.size(), 1u);
    EXPECT_EQ(fromEvent[0].text, line);
    EXPECT_EQ(fromEvent[0].level, Level::error);

    ConsoleAssembler live;
    auto result = ToolResult::success(JSONValue::object({{"exitCode", 2}}), "bash script exited with code 2 in 9 ms");
    const auto fromAnswer = live.lines(LiveUpdateCases::ToolFinished{call("c2"), result}, kT0);
    ASSERT_EQ(fromAnswer.size(), 1u);
    EXPECT_TRUE(fromAnswer[0].text.starts_with("\u25A0 shell.run Failed in ")) << fromAnswer[0].text;
    EXPECT_TRUE(fromAnswer[0].text.ends_with(" \u2014 bash script exited with code 2 in 9 ms")) << fromAnswer[0].text;
    EXPECT_EQ(fromAnswer[0].level, Level::error);
}

// A workflow's call whose program exited non-zero did not stop the workflow.
TEST(ConsoleAssemblerTest, AWorkflowsNonZeroExitCodeSaysTheWorkflowWentOn) {
    ConsoleAssembler stored;
    const auto lines =
        stored.lines(event(RunEvent::Kind::toolFinished, "grep exited with code 1 in 9 ms",
                           JSONValue::object({{"callID", "c1"},
                                              {"toolID", "shell.run"},
                                              {"status", "succeeded"},
                                              {"exitCode", 1},
                                              {"workflowID", "nightly"}})));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0].text,
        "\u25A0 shell.run Succeeded \u2014 grep exited with code 1 in 9 ms; the workflow went on");
    EXPECT_EQ(lines[0].level, Level::tool);

    ConsoleAssembler live;
    live.setOfWorkflow(true);
    const auto answered = live.lines(
        LiveUpdateCases::ToolFinished{call("c2"),
                                      ToolResult::success(JSONValue::object({{"exitCode", 1}}),
                                                          "grep exited with code 1 in 9 ms")},
        kT0);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_TRUE(answered[0].text.starts_with("\u25A0 shell.run Succeeded in ")) << answered[0].text;
    EXPECT_TRUE(answered[0].text.ends_with("; the workflow went on")) << answered[0].text;
    EXPECT_EQ(answered[0].level, Level::tool);
}

TEST(ConsoleAssemblerTest, ShowsAStatusOrUsageTextOnceInARow) {
    ConsoleAssembler a;
    EXPECT_EQ(texts(a.lines(LiveUpdateCases::Status{RunStatus::running}, kT0)), Texts{"Running"});
    EXPECT_TRUE(a.lines(event(RunEvent::Kind::statusChanged, "Running",
                              JSONValue::object({{"to", "RUNNING"}})))
                    .empty());
    EXPECT_TRUE(a.lines(LiveUpdateCases::Status{RunStatus::running}, kT0).empty());

    RunUsage usage;
    usage.turns = 3;
    usage.toolCalls = 5;
    usage.tokens.inputTokens = 1000;
    usage.tokens.outputTokens = 200;
    usage.tokens.cacheReadTokens = 34;
    usage.costUSD = 0.005;
    EXPECT_EQ(texts(a.lines(LiveUpdateCases::Usage{usage}, kT0)),
              Texts{"turns 3 \u00B7 tool calls 5 \u00B7 tokens 1234 \u00B7 cost $0.0050"});
    EXPECT_TRUE(a.lines(LiveUpdateCases::Usage{usage}, kT0).empty());
    EXPECT_TRUE(a.lines(event(RunEvent::Kind::usage, "", jsonEncoding(usage))).empty());
    EXPECT_TRUE(a.lines(event(RunEvent::Kind::usage, "", JSONValue("not usage"))).empty());

    // A final status commits the unfinished lines first.
    a.lines(LiveUpdateCases::Text{"tail"}, kT0);
    EXPECT_EQ(texts(a.lines(LiveUpdateCases::Finished{RunStatus::succeeded}, kT0)),
              (Texts{"tail", "Succeeded"}));
}

TEST(ConsoleAssemblerTest, StreamedTextAbsorbsTheNextStoredEventOfItsKind) {
    ConsoleAssembler a;
    a.lines(LiveUpdateCases::Text{"hello wor"}, kT0);
    const auto stored = a.lines(event(RunEvent::Kind::assistantText, "hello world"));
    EXPECT_EQ(texts(stored), Texts{"hello wor"});
    EXPECT_EQ(stored[0].time, kT0);
    EXPECT_EQ(texts(a.lines(event(RunEvent::Kind::assistantText, "again"))), Texts{"again"});
}

TEST(ConsoleAssemblerTest, StoredEventTexts) {
    struct Case {
        RunEvent event;
        Texts lines;
        Level level;
    };
    const std::vector<Case> cases{
        {event(RunEvent::Kind::stepStarted, "go", {}, "fetch"), {"[fetch] go"}, Level::info},
        {event(RunEvent::Kind::stepStarted, "go"), {"go"}, Level::info},
        {event(RunEvent::Kind::receipt, "anything"), {"Execution receipt recorded"}, Level::info},
        {event(RunEvent::Kind::planUpdated, "one\ntwo"), {"Plan\none\ntwo"}, Level::info},
        // A plan's steps in the plan card's words.
        {event(RunEvent::Kind::planUpdated, "[done] Look\n[inProgress] Sort"),
         {"Plan\nDone: Look\nIn progress: Sort"},
         Level::info},
        {event(RunEvent::Kind::approvalRequested, "write", {}, "s"),
         {"[s] Approval requested: write"},
         Level::approval},
        {event(RunEvent::Kind::approvalResolved, "approveOnce", {}, "s"),
         {"[s] Approval answered: Allowed once"},
         Level::approval},
        {event(RunEvent::Kind::toolProgress, "oops", JSONValue::object({{"stream", "stderr"}})),
         {"oops"},
         Level::stderr},
        {event(RunEvent::Kind::toolProgress, "fine"), {"fine"}, Level::stdout},
        {event(RunEvent::Kind::error, "bad", {}, "s"), {"[s] bad"}, Level::error},
        // Statuses in the badges' words, as the run detail says them.
        {event(RunEvent::Kind::statusChanged, "QUEUED \u2192 RUNNING",
               JSONValue::object({{"from", "QUEUED"}, {"to", "RUNNING"}})),
         {"Queued \u2192 Running"},
         Level::status},
        {event(RunEvent::Kind::statusChanged, "WAITING_APPROVAL",
               JSONValue::object({{"status", "WAITING_APPROVAL"}})),
         {"Waiting for approval"},
         Level::status},
        {event(RunEvent::Kind::stepFinished, "write: notApproved (asked twice)",
               JSONValue::object({{"status", "notApproved"}}), "write"),
         {"[write] write: Not approved (asked twice)"},
         Level::info},
        {event(RunEvent::Kind::approvalResolved, "unanswered", {}, "s"),
         {"[s] Approval answered: Not answered"},
         Level::approval},
        {event(RunEvent::Kind::retry, "'fetch' attempt 1 of 3 failed (timedOut); retrying in 2 s",
               {}, "fetch"),
         {"[fetch] 'fetch' attempt 1 of 3 failed (Timed out); retrying in 2 s"},
         Level::info},
        {event(RunEvent::Kind::log, "Specialist status: RUNNING",
               JSONValue::object({{"status", "RUNNING"}}), "writer"),
         {"[writer] Specialist status: Running"},
         Level::info},
    };
    for (const auto& c : cases) {
        ConsoleAssembler a;
        const auto out = a.lines(c.event);
        EXPECT_EQ(texts(out), c.lines) << c.event.text;
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0].level, c.level) << c.event.text;
    }
    ConsoleAssembler a;
    EXPECT_TRUE(a.lines(LiveUpdateCases::Plan{}, kT0).empty());
    EXPECT_EQ(texts(a.lines(LiveUpdateCases::StepStatus{"s1", "running"}, kT0)),
              Texts{"[s1] Running"});
    EXPECT_EQ(texts(a.lines(LiveUpdateCases::StepStatus{"s1", "timedOut"}, kT0)),
              Texts{"[s1] Timed out"});
    EXPECT_EQ(texts(a.lines(LiveUpdateCases::Status{RunStatus::waitingApproval}, kT0)),
              Texts{"Waiting for approval"});
}

TEST(ConsoleAssemblerTest, RedactsLiveToolArguments) {
    const std::string secret = "console-test-secret-93f1";
    Redactor::shared().registerSecret(secret);
    ConsoleAssembler a;
    const auto out = a.lines(
        LiveUpdateCases::ToolStarted{call("c1", JSONValue::object({{"token", secret}}))}, kT0);
    Redactor::shared().unregisterSecret(secret);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text.find(secret), std::string::npos);
    EXPECT_NE(out[0].text.find("«redacted»"), std::string::npos);
}

TEST(ConsoleAssemblerTest, ToolOutputStreamsAreCommittedByTheToolsFinish) {
    ConsoleAssembler a;
    ToolProgress out{ToolProgress::Stream::stdout, "partial out"};
    ToolProgress err{ToolProgress::Stream::stderr, "line\npartial err"};
    EXPECT_TRUE(a.lines(LiveUpdateCases::ToolProgressed{"c1", out}, kT0).empty());
    EXPECT_EQ(texts(a.lines(LiveUpdateCases::ToolProgressed{"c1", err}, kT0)), Texts{"line"});
    ToolResult result;
    result.status = ToolStatus::failed;
    result.summary = "exit 1";
    const auto finished = a.lines(LiveUpdateCases::ToolFinished{call("c1"), result}, kT0);
    ASSERT_EQ(texts(finished), (Texts{"partial out", "partial err",
                                      "\u25A0 shell.run Failed in 0 ms \u2014 exit 1"}));
    EXPECT_EQ(finished[1].level, Level::stderr);
    EXPECT_EQ(finished[2].level, Level::error);
}

} // namespace
} // namespace tarq::features::runs
