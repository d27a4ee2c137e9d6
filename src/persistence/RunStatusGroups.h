#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tarq::persistence {

// The status texts the runs table stores (the raw values of the run status),
// grouped as the store's queries need them. The statistics and pruning read the
// raw column, so they need only these texts, not the run record types.

inline constexpr std::array<std::string_view, 13> kRunStatusTexts{
    "QUEUED",
    "RUNNING",
    "PAUSED",
    "RECOVERING",
    "WAITING_APPROVAL",
    "SUCCEEDED",
    "PARTIALLY_SUCCEEDED",
    "FAILED",
    "CANCELED",
    "TIMED_OUT",
    "BLOCKED_PERMISSION",
    "BUDGET_EXCEEDED",
    "RECOVERY_REQUIRED",
};

// Statuses of a run that has not ended, in declaration order.
inline constexpr std::array<std::string_view, 5> kNonTerminalRunStatuses{
    "QUEUED", "RUNNING", "PAUSED", "RECOVERING", "WAITING_APPROVAL",
};

// Statuses the usage statistics count as failed.
inline constexpr std::array<std::string_view, 5> kFailedRunStatuses{
    "FAILED", "TIMED_OUT", "BUDGET_EXCEEDED", "BLOCKED_PERMISSION", "RECOVERY_REQUIRED",
};

// The non-terminal statuses quoted and joined for an SQL IN list:
// 'QUEUED','RUNNING','PAUSED','RECOVERING','WAITING_APPROVAL'. Fixed texts, so
// the statements built with it stay cacheable.
std::string nonTerminalList();

} // namespace tarq::persistence
