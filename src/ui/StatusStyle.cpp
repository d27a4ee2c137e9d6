#include "ui/StatusStyle.h"

#include <utility>

namespace tarq::ui {

StatusStyle StatusStyle::of(RunStatus status) {
    switch (status) {
    case RunStatus::queued:
        return {Theme::neutral(), "clock", "Queued", false};
    case RunStatus::running:
        return {Theme::blue(), "play.circle.fill", "Running", true};
    case RunStatus::paused:
        return {Theme::warning(), "pause.circle.fill", "Paused", false};
    case RunStatus::recovering:
        return {Theme::warning(), "arrow.triangle.2.circlepath", "Recovering", true};
    case RunStatus::waitingApproval:
        return {Theme::violet(), "hand.raised.fill", "Waiting for approval", true};
    case RunStatus::succeeded:
        return {Theme::success(), "checkmark.circle.fill", "Succeeded", false};
    case RunStatus::partiallySucceeded:
        return {Theme::warning(), "checkmark.circle.trianglebadge.exclamationmark",
                "Partially succeeded", false};
    case RunStatus::failed:
        return {Theme::danger(), "xmark.octagon.fill", "Failed", false};
    case RunStatus::canceled:
        return {Theme::neutral(), "stop.circle.fill", "Canceled", false};
    case RunStatus::timedOut:
        return {Theme::danger(), "clock.badge.exclamationmark", "Timed out", false};
    case RunStatus::blockedPermission:
        return {Theme::danger(), "lock.trianglebadge.exclamationmark", "Blocked by a permission",
                false};
    case RunStatus::budgetExceeded:
        return {Theme::warning(), "gauge.with.dots.needle.100percent", "Budget exceeded", false};
    case RunStatus::recoveryRequired:
        return {Theme::warning(), "bandage.fill", "Needs recovery", false};
    }
    std::unreachable();
}

StatusStyle StatusStyle::of(ToolStatus status) {
    switch (status) {
    case ToolStatus::succeeded:
        return {Theme::success(), "checkmark.circle.fill", "Succeeded", false};
    case ToolStatus::failed:
        return {Theme::danger(), "xmark.octagon.fill", "Failed", false};
    case ToolStatus::denied:
        return {Theme::danger(), "nosign", "Denied by policy", false};
    case ToolStatus::notApproved:
        return {Theme::warning(), "hand.raised.slash.fill", "Not approved", false};
    case ToolStatus::blockedPermission:
        // The desktop permission, named for this platform.
        return {Theme::danger(), "lock.trianglebadge.exclamationmark", "Linux permission missing",
                false};
    case ToolStatus::timedOut:
        return {Theme::danger(), "clock.badge.exclamationmark", "Timed out", false};
    case ToolStatus::canceled:
        return {Theme::neutral(), "stop.circle.fill", "Canceled", false};
    case ToolStatus::invalidInput:
        return {Theme::warning(), "exclamationmark.triangle.fill", "Invalid arguments", false};
    case ToolStatus::unsupported:
        return {Theme::neutral(), "questionmark.circle.fill", "Unsupported", false};
    case ToolStatus::simulated:
        return {Theme::info(), "eye.circle.fill", "Simulated", false};
    }
    std::unreachable();
}

TierStyle tierStyle(ApprovalTier tier) {
    switch (tier) {
    case ApprovalTier::readOnly:
        return {Theme::success(), QString::fromUtf8("Tier 0 · Read-only"), "eye"};
    case ApprovalTier::reversibleWrite:
        return {Theme::blue(), QString::fromUtf8("Tier 1 · Reversible"), "pencil"};
    case ApprovalTier::consequential:
        return {Theme::warning(), QString::fromUtf8("Tier 2 · Consequential"),
                "exclamationmark.triangle"};
    case ApprovalTier::highRisk:
        return {Theme::danger(), QString::fromUtf8("Tier 3 · High-risk"), "flame"};
    }
    std::unreachable();
}

} // namespace tarq::ui
