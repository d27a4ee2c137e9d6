#pragma once

// A run seen from the outside: its stored record, its running totals and the
// things observed while it ran.

#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"
#include "core/ModelTypes.h"
#include "core/Permissions.h"
#include "core/RunStatus.h"
#include "core/TokenUsage.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarq {

// What a run consumed so far. The default value is a run that did nothing yet.
struct RunUsage {
    std::int64_t turns = 0;
    std::int64_t toolCalls = 0;
    TokenUsage tokens;
    double costUSD = 0.0; // of the turns whose price was known
    // False once a turn that used tokens had no price: costUSD is then a lower
    // bound. Never returns to true.
    bool costIsComplete = true;

    // One model turn: its tokens are added; its cost, when known, too; a turn
    // with tokens but no cost marks the cost incomplete.
    void addTurn(const TokenUsage& usage, std::optional<double> cost);
    void addToolCall() { ++toolCalls; }
    // Takes in another run's usage (a workflow absorbing an agent step):
    // everything summed, complete only when both were.
    void absorb(const RunUsage& other);

    bool operator==(const RunUsage&) const = default;
};
TARQ_CODABLE(RunUsage, turns, toolCalls, tokens, costUSD, costIsComplete);

// The stored record of one run, identified by `id`: its events, receipt,
// artifacts folder and checkpoints are kept under that id.
struct RunRecord {
    std::string id;
    std::string kind; // "agent", "workflow" or "script"
    std::string title;
    std::optional<std::string> sessionID;
    std::optional<std::string> workflowID;
    std::optional<std::int64_t> workflowVersion;
    std::string trigger; // "manual", or the name of the scheduler's trigger kind
    ExecutionMode mode = ExecutionMode::guided;
    RunStatus status = RunStatus::queued;
    std::optional<ModelRef> model; // absent when no model applies
    Date queuedAt;
    std::optional<Date> startedAt;
    std::optional<Date> endedAt; // absent while the run goes on
    RunUsage usage;
    std::optional<std::string> errorSummary; // one line, when it failed or stopped early
    std::optional<std::string> parentRunID;
    std::int64_t modelVersion = 1; // of the stored form

    // Seconds from start to end, or to `now` while the run goes on; absent
    // before it started. Not clamped: an end before the start gives a
    // negative number.
    std::optional<double> durationSeconds(Date now = Date::now()) const;

    bool operator==(const RunRecord&) const = default;
};
TARQ_CODABLE(RunRecord, id, kind, title, sessionID, workflowID, workflowVersion, trigger, mode,
             status, model, queuedAt, startedAt, endedAt, usage, errorSummary, parentRunID,
             modelVersion);

// One thing observed during a run, identified by `id`.
struct RunObservation {
    std::string id;
    Date timestamp;
    std::string source;
    std::string summary;
    JSONValue data;
    // Came from outside the user's own instructions (tool output, a web page):
    // data only, never instructions.
    bool untrusted = false;

    bool operator==(const RunObservation&) const = default;
};
TARQ_CODABLE(RunObservation, id, timestamp, source, summary, data, untrusted);

} // namespace tarq
