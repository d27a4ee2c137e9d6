#include "ui/RunWords.h"
#include "ui/Icons.h"
#include "ui/RunEventRow.h"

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
        {"a cut-off opening", "step 'x", "step 'x"},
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
// answer given keeps the thumbs-up.
TEST(RunWordsTest, AnAnswerTheEmergencyStopTookAwayTakesTheStopsSymbol) {
    RunEvent answer;
    answer.kind = RunEvent::Kind::approvalResolved;
    answer.text = "unanswered";
    EXPECT_EQ(EventRowContent::of(answer).symbol, "hand.thumbsup");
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

} // namespace
} // namespace tarq::ui
