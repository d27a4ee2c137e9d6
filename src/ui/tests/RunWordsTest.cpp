#include "ui/RunWords.h"
#include "ui/RunEventRow.h"

#include <gtest/gtest.h>

namespace tarq::ui {
namespace {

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
        RunEvent event;
        event.kind = RunEvent::Kind::stepFinished;
        event.stepID = std::move(step);
        event.text = std::move(text);
        event.data = std::move(data);
        return event;
    };
    const auto status = [](const char* name) { return JSONValue::object({{"status", name}}); };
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

} // namespace
} // namespace tarq::ui
