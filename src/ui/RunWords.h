#pragma once

#include "core/AgentTypes.h"
#include "core/RunRecord.h"
#include "core/RunEvent.h"
#include "core/ToolResult.h"
#include "workflow/engine/StepResult.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarq::ui {

// A step's run status in the words the studio's step badges use ("Timed out").
QString stepStatusWords(workflow::StepStatus status);

// A plan step's status as a person hears it ("In progress").
QString planStepWords(PlanStep::Status status);

// A run's stored status name ("SUCCEEDED") in the status badges' words
// ("Succeeded"); a name that is no run status is kept.
QString runStatusWords(std::string_view name);

// A run's error line as the person reads it: the engine's "step 'write'
// notApproved: …" opens with the step's id in quotes and its status in the
// screens' words, a refusal the person gave says "You declined", and an
// approval step denied from its card ("approval denied: " with no reason)
// says "Denied by you", and the store's "Interrupted while RUNNING: …" reads
// "Interrupted while running: …". Any other line is kept as it is.
QString runErrorText(std::string_view error);

// Who stopped while `run` was working, to open a sentence: "The background
// agent" when the run began after `windowStart`, as this window has been open
// since and never stopped, and only the background agent runs beside it;
// else "TARQ (its window or the background agent)", as either may have.
QString stoppedProcessText(const RunRecord& run, Date windowStart);

// A dry run's line of what it simulated with the tool's answer in the status
// badges' words: "… was invoked with dryRun: true and answered invalidInput"
// reads "… and answered “Invalid arguments”". Any other line is kept.
QString simulationText(std::string_view line);

// A finished tool call's status as the screens read it, from its event's
// data: the recorded "status", except that a call whose program ended with a
// non-zero "exitCode" reads failed, though the tool answered succeeded and
// left the code to its caller; a workflow's call ("workflowID") keeps
// succeeded, as the workflow went on past the code. None when the data names
// no tool status.
std::optional<ToolStatus> shownToolStatus(const JSONValue& data);
// The non-zero exit code of a workflow's call that answered succeeded, from
// its event's data: the workflow went on past it. None otherwise.
std::optional<std::int64_t> exitCodeTheWorkflowWentOnPast(const JSONValue& data);
// The same for a workflow's call from its answer's status and output.
std::optional<std::int64_t> exitCodeTheWorkflowWentOnPast(ToolStatus status,
                                                          const JSONValue& output);
// A call's summary followed by "; the workflow went on"; with no summary
// "Exited with code <code>; the workflow went on".
QString wentOnText(std::string_view summary, std::int64_t exitCode);
// The same reading of an answer's status and its output (or of an event's
// data, which carries the "exitCode" at the same place).
ToolStatus shownToolStatus(ToolStatus status, const JSONValue& output);

// The text of a finished tool call: its summary, which for a workflow's
// call whose program exited non-zero goes on "; the workflow went on" ("grep
// exited with code 1 in 9 ms; the workflow went on"; with no summary "Exited
// with code 1; the workflow went on"). Any other call's text is kept.
QString toolFinishedText(const RunEvent& event);

// The text of a status change in the status badges' words: a workflow's
// "QUEUED → RUNNING" (its data's "from" and "to") reads "Queued → Running", an
// agent's "RUNNING" reads "Running". Text that names no status is kept.
QString statusChangeText(const RunEvent& event);

// The text of a finished step in the step badges' words: the engine's
// "write: notApproved (note)" reads "write: Not approved (note)". Text that
// does not open with the step's id and its data's status is kept.
QString stepFinishedText(const RunEvent& event);

// The text of a step's retry with its detail in the step badges' words: the
// engine's "'fetch' attempt 1 of 3 failed (timedOut); retrying in 2 s", whose
// step had no error text, reads "… failed (Timed out); …". An error text in
// the parentheses, and any text of another shape, is kept.
QString retryText(const RunEvent& event);

// The text of a log line that closes with its data's run status in the status
// badges' words: a specialist's "Specialist status: RUNNING" reads
// "Specialist status: Running"; a stop the person gave says "Stopped by you".
// Any other line is kept.
QString logText(const RunEvent& event);

// The text of a plan update in the plan card's words: each of the agent's
// "[inProgress] Draft the report" lines reads "In progress: Draft the report".
// A line whose brackets name no plan step status is kept.
QString planText(const RunEvent& event);

} // namespace tarq::ui
