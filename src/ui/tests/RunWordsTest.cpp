#include "ui/RunWords.h"
#include "ui/Icons.h"
#include "ui/RunEventRow.h"
#include "ui/tests/Shots.h"

#include <gtest/gtest.h>

namespace tarq::ui {
namespace {

RunEvent eventOf(RunEvent::Kind kind, std::optional<std::string> step, std::string text,
                 JSONValue data = {}) {
    RunEvent event;
    event.kind = kind;
    event.stepID = std::move(step);
    event.text = std::move(text);
    event.data = std::move(data);
    return event;
}

JSONValue status(const char* name) {
    return JSONValue::object({{"status", name}});
}

TEST(RunWordsTest, RunErrorsInThePersonsWords) {
    const struct {
        const char* label;
        const char* error;
        const char* shown;
    } cases[] = {
        {"a refusal without a reason",
         "step 'write' notApproved: filesystem.write was not approved. The user refused.",
         "Step “write” · Not approved: filesystem.write was not approved. You declined it."},
        {"a refusal with a reason",
         "step 'write' notApproved: filesystem.write was not approved. The user refused: not now",
         "Step “write” · Not approved: filesystem.write was not approved. You declined: not now"},
        {"another status", "step 'fetch' timedOut: step timed out after 30 s",
         "Step “fetch” · Timed out: step timed out after 30 s"},
        {"a missing permission", "step 'shot' blockedPermission: screen recording is off",
         "Step “shot” · Permission missing: screen recording is off"},
        {"an unknown status stays", "step 'x' exploded: boom", "step 'x' exploded: boom"},
        {"a line of the engine's own", "Stopped by the emergency stop.", "Stopped by the emergency stop."},
        {"a stop the person gave", "Stopped by the user.", "Stopped by you."},
        {"an approval step denied from its card", "step 'gate' failed: approval denied: ",
         "Step “gate” · Denied by you"},
        {"an approval step denied with a reason", "step 'gate' failed: approval denied: The run was canceled.",
         "Step “gate” · Denied: The run was canceled."},
        {"a cut-off opening", "step 'x", "step 'x"},
        // The engine counts iterations from 0; a person from 1.
        {"the 37th iteration of a foreach", "iteration 36: step 'work' failed: it broke",
         "Iteration 37 · Step “work” · Failed: it broke"},
        {"an iteration inside an iteration", "iteration 0: iteration 4: step 'x' timedOut: slow",
         "Iteration 1 › Iteration 5 · Step “x” · Timed out: slow"},
        {"not a number", "iteration x: step 'x' failed: y", "iteration x: step 'x' failed: y"},
        // A container's failure holds its inner step's; a failed handler's follows.
        {"the spending limit inside a loop", "step 'each' failed: step 'ask' budgetExceeded: the daily limit was reached",
         "Step “each” · Failed: Step “ask” · Budget exceeded: the daily limit was reached"},
        {"a handler that failed too", "step 'send' failed: no route; its onError step 'tell' timedOut: slow",
         "Step “send” · Failed: no route; its error handler: Step “tell” · Timed out: slow"},
        // The store's words for a run whose process went.
        {"an interrupted run", "Interrupted while RUNNING: the process running it stopped before it finished.",
         "Interrupted while running: the process running it stopped before it finished."},
        {"an interrupted run in a backup",
         "Interrupted while WAITING_APPROVAL in the backup put back here: it was taken before the run finished.",
         "Interrupted while waiting for approval in the backup put back here: it was taken before the run "
         "finished."},
        {"no status after while", "Interrupted while BLUE: x", "Interrupted while BLUE: x"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(runErrorText(row.error), QString::fromUtf8(row.shown)) << row.label;
}

// Event lists name a status change as the status badges do.
TEST(RunWordsTest, StatusChangesInTheBadgesWords) {
    const auto change = [](std::string text, JSONValue data) {
        RunEvent event;
        event.kind = RunEvent::Kind::statusChanged;
        event.text = std::move(text);
        event.data = std::move(data);
        return event;
    };
    const struct {
        const char* label;
        RunEvent event;
        const char* shown;
    } cases[] = {
        {"a workflow's change", change("QUEUED → RUNNING", JSONValue::object({{"from", "QUEUED"}, {"to", "RUNNING"}})),
         "Queued → Running"},
        {"a resume", change("RECOVERY_REQUIRED → RECOVERING",
                            JSONValue::object({{"from", "RECOVERY_REQUIRED"}, {"to", "RECOVERING"}})),
         "Needs recovery → Recovering"},
        {"an end", change("RUNNING → WAITING_APPROVAL",
                          JSONValue::object({{"from", "RUNNING"}, {"to", "WAITING_APPROVAL"}})),
         "Running → Waiting for approval"},
        {"an agent's status", change("PARTIALLY_SUCCEEDED", JSONValue::object({{"status", "PARTIALLY_SUCCEEDED"}})),
         "Partially succeeded"},
        {"a status in the text alone", change("TIMED_OUT", JSONValue()), "Timed out"},
        {"unknown names stay", change("NAPPING → DREAMING", JSONValue::object({{"from", "NAPPING"}, {"to", "DREAMING"}})),
         "NAPPING → DREAMING"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(statusChangeText(row.event), QString::fromUtf8(row.shown)) << row.label;
        EXPECT_EQ(EventRowContent::of(row.event).text, QString::fromUtf8(row.shown)) << row.label << " in a row";
    }
    RunEvent log = change("QUEUED", JSONValue());
    log.kind = RunEvent::Kind::log;
    EXPECT_EQ(EventRowContent::of(log).text, "QUEUED") << "only status changes are reworded";
}

// A finished step's line says its status as the step badges do, in the run
// detail as in the console.
TEST(RunWordsTest, FinishedStepsInTheBadgesWords) {
    const auto finished = [](std::optional<std::string> step, std::string text, JSONValue data) {
        return eventOf(RunEvent::Kind::stepFinished, std::move(step), std::move(text),
                       std::move(data));
    };
    const struct {
        const char* label;
        RunEvent event;
        const char* shown;
    } cases[] = {
        {"a success", finished("fetch", "fetch: succeeded", status("succeeded")),
         "fetch: Succeeded"},
        {"with a note",
         finished("write", "write: notApproved (asked twice)", status("notApproved")),
         "write: Not approved (asked twice)"},
        {"a permission", finished("shot", "shot: blockedPermission", status("blockedPermission")),
         "shot: Permission missing"},
        {"an unknown status stays", finished("x", "x: exploded", status("exploded")),
         "x: exploded"},
        {"a text of another shape stays", finished("x", "done", status("failed")), "done"},
        {"no step stays", finished(std::nullopt, "x: failed", status("failed")), "x: failed"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(stepFinishedText(row.event), QString::fromUtf8(row.shown)) << row.label;
        EXPECT_EQ(EventRowContent::of(row.event).text, QString::fromUtf8(row.shown))
            << row.label << " in a row";
    }
}

// A plan's recorded lines say each step's status as the chat's plan card does,
// in the run detail as in the console.
TEST(RunWordsTest, PlanLinesInThePlanCardsWords) {
    const auto plan = [](std::string text) {
        return eventOf(RunEvent::Kind::planUpdated, std::nullopt, std::move(text));
    };
    const struct {
        const char* label;
        RunEvent event;
        const char* shown;
    } cases[] = {
        {"every status",
         plan("[pending] Send\n[inProgress] Draft\n[done] Read\n[failed] Fetch\n[skipped] Tidy"),
         "Pending: Send\nIn progress: Draft\nDone: Read\nFailed: Fetch\nSkipped: Tidy"},
        {"brackets in a title stay", plan("[done] Sort [2024] into folders"),
         "Done: Sort [2024] into folders"},
        {"an unknown status stays", plan("[napping] Rest\n[done] Read"),
         "[napping] Rest\nDone: Read"},
        {"a run status is no plan status", plan("[RUNNING] Draft"), "[RUNNING] Draft"},
        {"a line of another shape stays", plan("one\n[done]Read"), "one\n[done]Read"},
        {"no text", plan(""), ""},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(planText(row.event).toStdString(), row.shown) << row.label;
        EXPECT_EQ(EventRowContent::of(row.event).text.toStdString(), row.shown)
            << row.label << " in a row";
    }
}

// An answer the emergency stop took away takes the stop's symbol in a row; an
// answer nobody gave takes the withdrawn hand.
TEST(RunWordsTest, AnAnswerTheEmergencyStopTookAwayTakesTheStopsSymbol) {
    RunEvent answer;
    answer.kind = RunEvent::Kind::approvalResolved;
    answer.text = "unanswered";
    EXPECT_EQ(EventRowContent::of(answer).symbol, "hand.raised.slash.fill");
    EXPECT_EQ(EventRowContent::of(answer, true).symbol, "stop.circle");
    EXPECT_EQ(EventRowContent::of(answer, true).text, "Canceled by the emergency stop");
    EXPECT_TRUE(Icons::isMapped(EventRowContent::of(answer, true).symbol));
    RunEvent log;
    log.kind = RunEvent::Kind::log;
    EXPECT_EQ(EventRowContent::of(log, true).symbol, "text.alignleft") << "answers only";
}

// Retries, a specialist's status and a stored status name say a status as the
// badges do wherever a line falls back to its recorded name.
TEST(RunWordsTest, RetriesAndStatusLinesInTheBadgesWords) {
    using K = RunEvent::Kind;
    const struct {
        const char* label;
        RunEvent event;
        const char* shown;
    } cases[] = {
        {"a retry after a time-out",
         eventOf(K::retry, "fetch", "'fetch' attempt 1 of 3 failed (timedOut); retrying in 2 s"),
         "'fetch' attempt 1 of 3 failed (Timed out); retrying in 2 s"},
        {"a forced retry",
         eventOf(K::retry, "fetch",
                 "'fetch' attempt 2 of 3 failed (failed); retrying in 4 s (forced: the step is not "
                 "idempotent)"),
         "'fetch' attempt 2 of 3 failed (Failed); retrying in 4 s (forced: the step is not "
         "idempotent)"},
        {"an error text stays",
         eventOf(K::retry, "fetch", "'fetch' attempt 1 of 3 failed (HTTP 503); retrying in 1 s"),
         "'fetch' attempt 1 of 3 failed (HTTP 503); retrying in 1 s"},
        {"a retry not made stays",
         eventOf(K::retry, "fetch",
                 "'fetch' failed and was not retried: it writes and retry.force is not set"),
         "'fetch' failed and was not retried: it writes and retry.force is not set"},
        {"a provider's retry stays",
         eventOf(K::retry, std::nullopt,
                 "Provider error, retrying in 1.0 s (attempt 2 of 3): busy"),
         "Provider error, retrying in 1.0 s (attempt 2 of 3): busy"},
        {"a specialist's status",
         eventOf(K::log, "writer", "Specialist status: RUNNING", status("RUNNING")),
         "Specialist status: Running"},
        {"a specialist's end",
         eventOf(K::log, "writer", "Specialist status: BUDGET_EXCEEDED", status("BUDGET_EXCEEDED")),
         "Specialist status: Budget exceeded"},
        {"a log naming another status stays",
         eventOf(K::log, "writer", "Specialist status: RUNNING", status("FAILED")),
         "Specialist status: RUNNING"},
        {"a log without a status stays",
         eventOf(K::log, std::nullopt, "Delegating to writer: draft"),
         "Delegating to writer: draft"},
        {"a stop the person gave",
         eventOf(K::log, std::nullopt, "Stopped by the user.", JSONValue::object({{"canceled", true}})),
         "Stopped by you."},
    };
    for (const auto& row : cases) {
        const QString text = row.event.kind == K::retry ? retryText(row.event) : logText(row.event);
        EXPECT_EQ(text, QString::fromUtf8(row.shown)) << row.label;
        EXPECT_EQ(EventRowContent::of(row.event).text, QString::fromUtf8(row.shown))
            << row.label << " in a row";
    }
    EXPECT_EQ(runStatusWords("SUCCEEDED"), "Succeeded");
    EXPECT_EQ(runStatusWords("WAITING_APPROVAL"), "Waiting for approval");
    EXPECT_EQ(runStatusWords("succeeded"), "succeeded") << "no run status";
}

// An approval's answer and a finished step show their outcome's symbol and
// colour: a denial is no thumbs-up, a failed step no check mark.
TEST(RunWordsTest, AnswersAndFinishedStepsShowTheirOutcomesSymbol) {
    using K = RunEvent::Kind;
    const struct {
        const char* label;
        RunEvent event;
        const char* text;
        const char* symbol;
        const ThemeColor& tint;
    } cases[] = {
        {"a step denied from its card", eventOf(K::approvalResolved, "gate", "denied: ", JSONValue::object({{"approved", false}})),
         "Denied by you", "hand.thumbsdown", Theme::warning()},
        {"a step denied with a reason", eventOf(K::approvalResolved, "gate", "denied: later"),
         "Denied: later", "hand.thumbsdown", Theme::warning()},
        {"a tool call denied", eventOf(K::approvalResolved, std::nullopt, "deny"), "Denied",
         "hand.thumbsdown", Theme::warning()},
        {"an approval", eventOf(K::approvalResolved, "gate", "approved"), "Approved", "hand.thumbsup",
         Theme::violet()},
        {"a failed step", eventOf(K::stepFinished, "gate", "gate: failed", status("failed")), "gate: Failed",
         "xmark.octagon", Theme::danger()},
        {"a step not approved",
         eventOf(K::stepFinished, "gate", "gate: notApproved", status("notApproved")),
         "gate: Not approved", "hand.raised.slash.fill", Theme::warning()},
        {"a canceled step", eventOf(K::stepFinished, "x", "x: canceled", status("canceled")), "x: Canceled",
         "stop.circle", Theme::textSecondary()},
        {"a succeeded step", eventOf(K::stepFinished, "x", "x: succeeded", status("succeeded")),
         "x: Succeeded", "checkmark", Theme::textSecondary()},
        {"a step without a status", eventOf(K::stepFinished, "x", "x"), "x", "checkmark",
         Theme::textSecondary()},
    };
    for (const auto& row : cases) {
        const auto content = EventRowContent::of(row.event);
        EXPECT_EQ(content.text.toStdString(), row.text) << row.label;
        EXPECT_EQ(content.symbol, row.symbol) << row.label;
        EXPECT_TRUE(Icons::isMapped(content.symbol)) << row.label;
        EXPECT_EQ(content.tint, &row.tint) << row.label;
    }
}

// A script that ended with a non-zero exit code reads failed with its code,
// though the tool answered succeeded and left the code to its caller.
TEST(RunWordsTest, ANonZeroExitCodeReadsAsFailed) {
    const auto finished = [](const char* status, std::optional<int> exitCode) {
        auto data = JSONValue::object({{"toolID", "shell.script"}, {"status", status}, {"durationMs", 9}});
        if (exitCode)
            data.set("exitCode", *exitCode);
        return eventOf(RunEvent::Kind::toolFinished, std::nullopt, "bash script exited with code 2 in 9 ms",
                       std::move(data));
    };
    const struct {
        const char* label;
        RunEvent event;
        std::optional<ToolStatus> shown;
    } cases[] = {
        {"a non-zero code", finished("succeeded", 2), ToolStatus::failed},
        {"a negative code", finished("succeeded", -1), ToolStatus::failed},
        {"code 0", finished("succeeded", 0), ToolStatus::succeeded},
        {"no code", finished("succeeded", std::nullopt), ToolStatus::succeeded},
        {"another status keeps its own", finished("timedOut", 2), ToolStatus::timedOut},
        {"no status", eventOf(RunEvent::Kind::toolFinished, std::nullopt, "x"), std::nullopt},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(shownToolStatus(row.event.data), row.shown) << row.label;
        EXPECT_EQ(EventRowContent::of(row.event).status, row.shown) << row.label;
    }
    const auto row = EventRowContent::of(finished("succeeded", 2));
    EXPECT_EQ(row.text, "bash script exited with code 2 in 9 ms");
    EXPECT_TRUE(row.spoken().contains("shell.script \u00b7 Failed")) << row.spoken().toStdString();
    EXPECT_TRUE(row.spoken().contains("exited with code 2")) << row.spoken().toStdString();
    EXPECT_EQ(shownToolStatus(ToolStatus::succeeded, JSONValue::object({{"exitCode", 1}})), ToolStatus::failed);
    EXPECT_EQ(shownToolStatus(ToolStatus::succeeded, JSONValue("exitCode")), ToolStatus::succeeded);
}

// A workflow goes on past a program's exit code: its call does not read
// failed in a run that went on, and says that it went on.
TEST(RunWordsTest, AWorkflowsCallWithANonZeroExitCodeSaysTheWorkflowWentOn) {
    const auto finished = [](const char* status, int exitCode, std::string text) {
        return eventOf(RunEvent::Kind::toolFinished, std::nullopt, std::move(text),
                       JSONValue::object({{"toolID", "shell.run"},
                                          {"status", status},
                                          {"exitCode", exitCode},
                                          {"workflowID", "nightly"}}));
    };
    const struct {
        const char* label;
        RunEvent event;
        ToolStatus shown;
        QString text;
    } cases[] = {
        {"a non-zero code", finished("succeeded", 1, "grep exited with code 1 in 9 ms"),
         ToolStatus::succeeded, "grep exited with code 1 in 9 ms; the workflow went on"},
        {"no summary", finished("succeeded", 2, ""), ToolStatus::succeeded,
         "Exited with code 2; the workflow went on"},
        {"code 0", finished("succeeded", 0, "grep exited with code 0 in 9 ms"),
         ToolStatus::succeeded, "grep exited with code 0 in 9 ms"},
        {"a failed call keeps its words", finished("failed", 1, "it broke"), ToolStatus::failed,
         "it broke"},
    };
    for (const auto& row : cases) {
        const auto content = EventRowContent::of(row.event);
        EXPECT_EQ(content.status, row.shown) << row.label;
        EXPECT_EQ(content.text, row.text) << row.label;
    }
    test::renderBoth("event-row-workflow-went-on", QSize(560, 90),
                     [&] { return new RunEventRow(cases[0].event); });
}

// What a dry run simulated says the tool's answer in the badges' words.
TEST(RunWordsTest, SimulatedLinesSayTheAnswerInTheBadgesWords) {
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {
        {"send: dry run: http.post was invoked with dryRun: true and answered invalidInput",
         "send: dry run: http.post was invoked with dryRun: true and answered “Invalid arguments”"},
        {"send: dry run: http.post was invoked with dryRun: true and answered denied",
         "send: dry run: http.post was invoked with dryRun: true and answered “Denied by policy”"},
        {"gate: simulated: approval was not requested", "gate: simulated: approval was not requested"},
        {"x: dry run: t was invoked with dryRun: true and answered napping",
         "x: dry run: t was invoked with dryRun: true and answered napping"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(simulationText(row.line).toStdString(), row.shown) << row.line;
}

} // namespace
} // namespace tarq::ui
