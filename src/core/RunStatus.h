#pragma once

#include "core/Coding.h"

namespace tarq {

// The life-cycle state of every run: agent, workflow and script runs alike.
// Stored everywhere as its upper snake case text ("WAITING_APPROVAL"); the
// declaration order is the order of allCases<RunStatus>(). enumName gives the
// stored text, enumFromName reads it back exactly (case-sensitive, untrimmed).
enum class RunStatus {
    queued,
    running,
    paused,
    recovering,      // resumed from its last checkpoint after an interruption
    waitingApproval, // held until the user answers an approval request
    succeeded,
    partiallySucceeded,
    failed,
    canceled,
    timedOut,
    blockedPermission,
    budgetExceeded,
    recoveryRequired, // interrupted; waits for the user to recover or cancel it
};
TARQ_ENUM(RunStatus, (queued, "QUEUED"), (running, "RUNNING"), (paused, "PAUSED"),
          (recovering, "RECOVERING"), (waitingApproval, "WAITING_APPROVAL"),
          (succeeded, "SUCCEEDED"), (partiallySucceeded, "PARTIALLY_SUCCEEDED"), (failed, "FAILED"),
          (canceled, "CANCELED"), (timedOut, "TIMED_OUT"),
          (blockedPermission, "BLOCKED_PERMISSION"), (budgetExceeded, "BUDGET_EXCEEDED"),
          (recoveryRequired, "RECOVERY_REQUIRED"));

// A run is active while its status is not terminal: `succeeded` and every
// case after it are terminal, `recoveryRequired` included.
constexpr bool isTerminal(RunStatus status) noexcept {
    return status >= RunStatus::succeeded;
}

// Whether a run in `from` may change to `to`. Never to itself, never back to
// `queued`; of the terminal statuses only `recoveryRequired` moves on (to
// `recovering` or `canceled`). 38 of the 169 pairs are allowed.
bool canTransition(RunStatus from, RunStatus to) noexcept;

} // namespace tarq
