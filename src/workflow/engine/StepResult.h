#pragma once

// The engine's records about single steps: the status of a step, the result
// of one execution, the write-ahead marker of a step in flight, and the
// operator's decision about such a step after an interruption. Plain values.

#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarq::workflow {

// Stored by case name. Declaration order is the order of allCases<StepStatus>().
enum class StepStatus {
    pending,
    running,
    succeeded,
    simulated, // a dry run only described the step's effect
    skipped,
    failed,
    timedOut,
    canceled,
    notApproved,
    blockedPermission,
    budgetExceeded,
    recoveryRequired,
};
TARQ_ENUM(StepStatus, pending, running, succeeded, simulated, skipped, failed, timedOut, canceled,
          notApproved, blockedPermission, budgetExceeded, recoveryRequired);

// Every case but pending and running.
constexpr bool isTerminal(StepStatus status) noexcept
{
    return status != StepStatus::pending && status != StepStatus::running;
}
// Exactly succeeded and simulated: a skipped step is terminal but no success.
constexpr bool isSuccess(StepStatus status) noexcept
{
    return status == StepStatus::succeeded || status == StepStatus::simulated;
}
inline std::string_view rawValue(StepStatus status) noexcept
{
    return enumName(status);
}

// One execution of one step, recorded under its result key. A step inside a
// loop, a foreach or a sub-workflow has one key per execution.
struct StepResult {
    std::string key;
    std::string stepID;
    std::string kind; // the kind's name, "tool"
    StepStatus status = StepStatus::pending;
    JSONValue output;
    std::int64_t attempts = 0; // 0 for a step that never started
    std::optional<Date> startedAt;
    std::optional<Date> endedAt;
    std::optional<std::string> error;
    std::optional<std::string> errorCode;
    std::optional<std::string> handledBy; // the onError step whose success absorbed the failure
    bool continued = false; // the failure was absorbed and the run went past it
    std::optional<std::string> note;

    const std::string& id() const noexcept { return key; }
    // Absent unless both dates are set.
    std::optional<double> durationSeconds() const
    {
        if (!startedAt || !endedAt)
            return std::nullopt;
        return endedAt->secondsSince(*startedAt);
    }

    friend bool operator==(const StepResult&, const StepResult&) = default;
};
TARQ_CODABLE(StepResult, key, stepID, kind, status, output, attempts, startedAt, endedAt, error,
             errorCode, handledBy, continued, note);

// The write-ahead marker of a step that started and has no result yet; a
// resumed run learns from it which steps were interrupted.
struct InFlightStep {
    std::string key;
    std::string stepID;
    std::string kind;
    bool idempotent = false; // running it again is harmless
    bool isContainer = false; // its inner steps carry markers of their own

    friend bool operator==(const InFlightStep&, const InFlightStep&) = default;
};
TARQ_CODABLE(InFlightStep, key, stepID, kind, idempotent, isContainer);

// The operator's decision for one interrupted step, by result key. Never stored.
struct InFlightResolution {
    // Record the step as succeeded with this output.
    struct MarkSucceeded {
        JSONValue output;
        friend bool operator==(const MarkSucceeded&, const MarkSucceeded&) = default;
    };
    // Execute the step again.
    struct Rerun {
        friend bool operator==(const Rerun&, const Rerun&) = default;
    };

    std::variant<MarkSucceeded, Rerun> value;

    static InFlightResolution markSucceeded(JSONValue output)
    {
        return {MarkSucceeded{std::move(output)}};
    }
    static InFlightResolution rerun() { return {Rerun{}}; }

    friend bool operator==(const InFlightResolution&, const InFlightResolution&) = default;
};

} // namespace tarq::workflow
