#pragma once

// The small enumerations every tool, run and permission decision speaks in.

#include "core/Coding.h"

#include <compare>
#include <optional>
#include <string_view>

namespace tarq {

// What kind of effect a tool has; ordered from least to most serious.
enum class SideEffect { read, write, external, destructive, privileged };
TARQ_ENUM(SideEffect, read, write, external, destructive, privileged);

// The risk of one call, stored as its integer 0 to 3. Standing grants never
// cover `highRisk`.
enum class ApprovalTier { readOnly = 0, reversibleWrite = 1, consequential = 2, highRisk = 3 };
TARQ_ENUM_INTEGERS(ApprovalTier, readOnly, reversibleWrite, consequential, highRisk);

// "Tier 1 · Reversible write" and so on.
std::string_view label(ApprovalTier tier);
// The tier of an integer; absent for anything but 0 to 3.
std::optional<ApprovalTier> approvalTier(std::int64_t value);

// How a run treats approvals. Not ordered.
enum class ExecutionMode { quick, guided, autonomous, scheduled, review };
TARQ_ENUM(ExecutionMode, quick, guided, autonomous, scheduled, review);

// The privacy permissions a tool may depend on, in the order the permissions
// screen walks them. The names stay as stored; on Linux each maps to the
// nearest desktop facility. Not ordered.
enum class DesktopPermission { accessibility, screenRecording, appleEvents, fullDiskAccess, notifications };
TARQ_ENUM(DesktopPermission, accessibility, screenRecording, appleEvents, fullDiskAccess, notifications);

// SideEffect and ApprovalTier compare by declaration order; scoped enums do
// that already with the built-in relational operators.

} // namespace tarq
