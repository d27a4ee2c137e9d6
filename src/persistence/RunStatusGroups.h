#pragma once

#include "core/RunStatus.h"

#include <algorithm>
#include <array>
#include <string>

namespace tarq::persistence {

// Run statuses grouped as the store's queries need them, and the conditions on
// run rows that several statements share. Statements read the raw status
// column, so the groups also come as quoted SQL lists.

// The statuses of a run that has not ended, in declaration order: QUEUED,
// RUNNING, PAUSED, RECOVERING, WAITING_APPROVAL.
inline constexpr std::array<RunStatus, 5> kNonTerminalRunStatuses{
    RunStatus::queued,     RunStatus::running,         RunStatus::paused,
    RunStatus::recovering, RunStatus::waitingApproval,
};
static_assert(std::ranges::none_of(kNonTerminalRunStatuses, isTerminal));

// Statuses the usage statistics count as failed.
inline constexpr std::array<RunStatus, 5> kFailedRunStatuses{
    RunStatus::failed,           RunStatus::timedOut,
    RunStatus::budgetExceeded,   RunStatus::blockedPermission,
    RunStatus::recoveryRequired,
};

// The non-terminal statuses quoted and joined for an SQL IN list:
// 'QUEUED','RUNNING','PAUSED','RECOVERING','WAITING_APPROVAL'. Fixed texts, so
// the statements built with it stay cacheable.
std::string nonTerminalList();

// A run row that has not finished: a non-terminal status and no end time. A
// row with an end time counts as finished whatever its status says (a process
// stopped between writing the end and the status leaves such a row).
std::string unfinishedPredicate();

// A run row whose owner is gone: it has none, or one other than the store
// bound as parameter `self` whose liveness row is missing or expired at the
// time bound as parameter `now` (seconds since 2001).
std::string ownerGonePredicate(int self, int now);

} // namespace tarq::persistence
