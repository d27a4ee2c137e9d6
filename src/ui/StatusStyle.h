#pragma once

#include "ui/Theme.h"

#include "core/Permissions.h"
#include "core/RunStatus.h"
#include "core/ToolResult.h"

#include <QString>

#include <string>

namespace tarq::ui {

// How a run status, a tool status or an approval tier is drawn: colour, symbol
// and short label. `isActive` is true while the status means work is still
// going on; only active statuses animate. Plain values, any thread.
struct StatusStyle {
    ThemeColor color;
    std::string symbol;
    QString label;
    bool isActive = false;

    static StatusStyle of(RunStatus status);
    static StatusStyle of(ToolStatus status);

    bool operator==(const StatusStyle&) const = default;
};

// An approval tier's badge: colour, label ("Tier 2 · Consequential"), symbol.
struct TierStyle {
    ThemeColor color;
    QString label;
    std::string symbol;
    bool operator==(const TierStyle&) const = default;
};

TierStyle tierStyle(ApprovalTier tier);

} // namespace tarq::ui
