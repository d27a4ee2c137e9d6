#include "ui/manage/ManageText.h"

#include "services/RunManager.h"

#include "persistence/StorageFailure.h"

#include "core/Redactor.h"

#include <QCoreApplication>

#include <fmt/format.h>

#include <utility>

namespace tarq::ui::ManageText {

namespace {

QString text(const char* english) {
    return QCoreApplication::translate("ManageText", english);
}

} // namespace

std::string personsWords(std::string_view text) {
    std::string worded(text);
    const auto replaceAll = [&worded](std::string_view from, std::string_view to) {
        for (auto at = worded.find(from); at != std::string::npos;
             at = worded.find(from, at + to.size()))
            worded.replace(at, from.size(), to);
    };
    replaceAll("The user refused: ", "You declined: ");
    replaceAll("The user refused.", "You declined it.");
    replaceAll(services::RunManager::kStoppedByUserReason, "Stopped by you.");
    return worded;
}

QString describe(std::string_view errorText) {
    return QString::fromStdString(Redactor::shared().redact(errorText));
}

QString describe(const std::exception& error) {
    if (auto worded = persistence::describeStorageFailure(error, persistence::WriteAttempt::other))
        return describe(std::string_view(*worded));
    return describe(std::string_view(error.what()));
}

QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return describe(thrown);
    } catch (...) {
        return text("An unexpected error occurred.");
    }
}

QString sideEffectLabel(SideEffect sideEffect) {
    switch (sideEffect) {
    case SideEffect::read:
        return text("Reads");
    case SideEffect::write:
        return text("Writes");
    case SideEffect::external:
        return text("Sends outside this computer");
    case SideEffect::destructive:
        return text("Destructive");
    case SideEffect::privileged:
        return text("Privileged");
    }
    std::unreachable();
}

QString modeTitle(ExecutionMode mode) {
    switch (mode) {
    case ExecutionMode::quick:
        return text("Quick");
    case ExecutionMode::guided:
        return text("Guided");
    case ExecutionMode::autonomous:
        return text("Autonomous");
    case ExecutionMode::scheduled:
        return text("Scheduled");
    case ExecutionMode::review:
        return text("Review");
    }
    std::unreachable();
}

QString modeExplanation(ExecutionMode mode) {
    switch (mode) {
    case ExecutionMode::quick:
        return text("One short task. TARQ asks before anything that is not already allowed.");
    case ExecutionMode::guided:
        return text("You see the plan first, approve it, then approve each consequential step.");
    case ExecutionMode::autonomous:
        return text("TARQ works without asking inside what you already allowed. It still asks for "
                    "anything consequential that no grant covers.");
    case ExecutionMode::scheduled:
        return text("Started by a trigger with nobody present. Anything not allowed in advance "
                    "waits for you.");
    case ExecutionMode::review:
        return text("Read-only. Nothing is changed; steps that would change something are "
                    "refused or simulated.");
    }
    std::unreachable();
}

QString permissionTitle(DesktopPermission permission) {
    switch (permission) {
    case DesktopPermission::accessibility:
        return text("Accessibility");
    case DesktopPermission::screenRecording:
        return text("Screen recording");
    case DesktopPermission::appleEvents:
        return text("Automation of other apps");
    case DesktopPermission::fullDiskAccess:
        return text("Full Disk Access");
    case DesktopPermission::notifications:
        return text("Notifications");
    }
    std::unreachable();
}

QString permissionPurpose(DesktopPermission permission) {
    switch (permission) {
    case DesktopPermission::accessibility:
        return text("Read and operate the interface of the apps you name: find a button, press "
                    "it, set a field, wait for a window.");
    case DesktopPermission::screenRecording:
        return text("Capture a window or the screen when a step asks for it, and read text from "
                    "the capture.");
    // Linux asks no per-app question for scripting, and no system folders are
    // guarded the way this permission once meant: the sentences say what holds here.
    case DesktopPermission::appleEvents:
        return text("Operate other apps. The script tools have no runner on Linux; other apps are "
                    "reached through accessibility (AT-SPI), which the row above covers.");
    case DesktopPermission::fullDiskAccess:
        return text("Read folders that a confined install of TARQ cannot reach. Not needed for "
                    "ordinary folders you grant.");
    case DesktopPermission::notifications:
        return text("Tell you when a run finishes or waits for your approval.");
    }
    std::unreachable();
}

Look permissionStatus(desktop::PermissionStatus status) {
    using desktop::PermissionStatus;
    switch (status) {
    case PermissionStatus::granted:
        return {text("Granted"), "checkmark.circle.fill", Theme::success()};
    case PermissionStatus::denied:
        return {text("Not granted"), "xmark.circle.fill", Theme::danger()};
    case PermissionStatus::notDetermined:
        return {text("Not asked yet"), "questionmark.circle.fill", Theme::warning()};
    case PermissionStatus::unknown:
        return {text("Cannot be checked here"), "minus.circle.fill", Theme::neutral()};
    }
    std::unreachable();
}

Look auditKind(AuditEntry::Kind kind) {
    using Kind = AuditEntry::Kind;
    switch (kind) {
    case Kind::toolAllowed:
        return {text("Allowed"), "checkmark.shield", Theme::success()};
    case Kind::toolDenied:
        return {text("Denied"), "nosign", Theme::danger()};
    case Kind::approvalRequested:
        return {text("Approval asked"), "hand.raised", Theme::violet()};
    case Kind::approvalGranted:
        return {text("Approved"), "hand.thumbsup", Theme::success()};
    case Kind::approvalDenied:
        return {text("Refused"), "hand.thumbsdown", Theme::warning()};
    case Kind::grantCreated:
        return {text("Grant added"), "plus.circle", Theme::blue()};
    case Kind::grantRevoked:
        return {text("Grant revoked"), "minus.circle", Theme::warning()};
    case Kind::toolExecuted:
        return {text("Executed"), "wrench.and.screwdriver", Theme::textSecondary()};
    case Kind::toolFailed:
        return {text("Failed"), "exclamationmark.triangle", Theme::danger()};
    case Kind::secretUsed:
        return {text("Secret used"), "key", Theme::warning()};
    case Kind::emergencyStop:
        return {text("Emergency stop"), "stop.circle.fill", Theme::danger()};
    case Kind::skillInstalled:
        return {text("Skill installed"), "puzzlepiece.extension", Theme::blue()};
    case Kind::skillRemoved:
        return {text("Skill removed"), "puzzlepiece.extension", Theme::warning()};
    case Kind::policyViolation:
        return {text("Policy violation"), "exclamationmark.shield", Theme::danger()};
    }
    std::unreachable();
}

QString price(const ModelInfo& model) {
    if (!model.inputPricePerMTok || !model.outputPricePerMTok)
        return text("price unknown");
    // fmt formats without a locale: the decimal separator is always a point.
    return QString::fromStdString(fmt::format("${:.2f} / ${:.2f} per M", *model.inputPricePerMTok,
                                              *model.outputPricePerMTok));
}

} // namespace tarq::ui::ManageText
