#pragma once

#include "core/Date.h"
#include "core/Permissions.h"
#include "core/RunRecord.h"
#include "core/RunStatus.h"

#include <QString>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tarq::features::runs {

// The groups the many trigger strings of a run record fold into.
enum class TriggerGroup { manual, schedule, fileChange, systemEvent, agent, debug };

namespace TriggerGroups {
inline constexpr std::array<TriggerGroup, 6> allCases{
    TriggerGroup::manual,      TriggerGroup::schedule, TriggerGroup::fileChange,
    TriggerGroup::systemEvent, TriggerGroup::agent,    TriggerGroup::debug};
// The case name, also the group's id.
std::string_view id(TriggerGroup group);
QString title(TriggerGroup group);
// The group of a trigger string, compared exactly (case-sensitive); none for
// any string outside the table.
std::optional<TriggerGroup> of(std::string_view trigger);
// The group's title, or the raw string unchanged when it has no group.
QString title(std::string_view rawTrigger);
} // namespace TriggerGroups

// Display names and symbols of RunRecord::kind strings: the three known kinds
// by name, any other string unchanged with a plain circle.
namespace RunKind {
inline constexpr std::array<std::string_view, 3> known{"agent", "workflow", "script"};
QString title(std::string_view kind);
std::string symbol(std::string_view kind);
} // namespace RunKind

// The display name of an execution mode.
QString title(ExecutionMode mode);

// The user's choice of runs in the history: search (matched by the store),
// statuses, kinds, trigger groups, a date window and the order. A plain value.
struct RunFilter {
    std::string search;
    std::set<RunStatus> statuses; // empty: every status
    std::set<std::string> kinds;  // empty: every kind
    std::set<TriggerGroup> triggers;
    std::optional<Date> from; // inclusive bound of the start (else queue) time
    std::optional<Date> to;   // inclusive
    bool newestFirst = true;

    // The one status the store can filter by: set only when exactly one is chosen.
    std::optional<RunStatus> storeStatus() const;
    // A status, kind, trigger or date bound is chosen; search and order do not count.
    bool isActive() const;
    int activeCount() const;
    // The in-memory test of one record; the search text is the store's.
    bool matches(const RunRecord& run) const;

    bool operator==(const RunFilter&) const = default;
};

} // namespace tarq::features::runs
