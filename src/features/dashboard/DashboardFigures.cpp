#include "features/dashboard/DashboardFigures.h"

#include "ui/Format.h"
#include "ui/RunWords.h"

#include "platform/SystemSettings.h"

#include "core/Redactor.h"

#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tarq::features::dashboard {

namespace Theme = ui::Theme;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// "1 finished run", "3 finished runs".
QString runsWord(std::int64_t count, const char* adjective) {
    return QStringLiteral("%1 %2 %3").arg(count).arg(QString::fromUtf8(adjective),
                                                  count == 1 ? QStringLiteral("run") : QStringLiteral("runs"));
}

QString costText(double dollars, bool complete = true) { return qs(ui::Format::cost(dollars, complete)); }

} // namespace

QString percentText(double fraction) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createPercentInstance(status));
    if (U_FAILURE(status) || !format)
        return QStringLiteral("%1%").arg(std::lround(fraction * 100));
    format->setMaximumFractionDigits(0);
    icu::UnicodeString text;
    format->format(fraction, text);
    std::string utf8;
    text.toUTF8String(utf8);
    return qs(utf8);
}

std::vector<TileText> tileTexts(const PeriodMetrics& metrics, bool periodRunsCapped) {
    const auto finished = metrics.finished();
    std::vector<TileText> tiles;
    tiles.push_back({"Runs", QString::number(metrics.runs),
                     metrics.inFlight > 0      ? QStringLiteral("%1 still running").arg(metrics.inFlight)
                     : metrics.interrupted > 0 ? QStringLiteral("%1 failed, %2 to recover")
                                                     .arg(metrics.failed)
                                                     .arg(metrics.interrupted)
                                               : QStringLiteral("%1 failed").arg(metrics.failed),
                     "list.bullet.rectangle", Theme::violet()});
    const auto rate = metrics.successRate();
    tiles.push_back({"Success rate", rate ? percentText(*rate) : QStringLiteral("—"),
                     finished <= 0 ? QStringLiteral("No finished run yet")
                                   : QStringLiteral("%1 of %2").arg(metrics.succeeded).arg(runsWord(finished, "finished")),
                     "checkmark.seal", Theme::success()});
    tiles.push_back({"Tokens", qs(ui::Format::tokens(metrics.tokens)), "Input, output and cache",
                     "text.word.spacing", Theme::blue()});
    tiles.push_back({"Cost", costText(metrics.costUSD, metrics.costIsComplete),
                     metrics.costIsComplete ? "From provider prices" : "Some turns had no price",
                     "dollarsign.circle", Theme::violet()});
    tiles.push_back({"Average duration", qs(ui::Format::duration(metrics.averageDuration)),
                     (periodRunsCapped ? QStringLiteral("Over the latest ") : QStringLiteral("Over ")) +
                         runsWord(metrics.durationSample, "finished"),
                     "timer", Theme::blue()});
    return tiles;
}

std::vector<DailyUsage> chartDays(const std::vector<DailyUsage>& days, DashboardPeriod period) {
    const std::size_t wanted = period == DashboardPeriod::month ? 30 : 7;
    const auto taken = std::min(wanted, days.size());
    return {days.end() - static_cast<std::ptrdiff_t>(taken), days.end()};
}

QString outcomeTitle(Outcome outcome) {
    switch (outcome) {
    case Outcome::succeeded:
        return QStringLiteral("Succeeded");
    case Outcome::failed:
        return QStringLiteral("Failed");
    case Outcome::other:
        return QStringLiteral("Other or running");
    }
    std::unreachable();
}

const ui::ThemeColor& outcomeColor(Outcome outcome) {
    switch (outcome) {
    case Outcome::succeeded:
        return Theme::success();
    case Outcome::failed:
        return Theme::danger();
    case Outcome::other:
        return Theme::neutral();
    }
    std::unreachable();
}

std::vector<OutcomePoint> outcomePoints(const std::vector<DailyUsage>& days) {
    std::vector<OutcomePoint> points;
    points.reserve(days.size() * 3);
    for (const auto& day : days) {
        points.push_back({day.day + "s", day.date, Outcome::succeeded, day.succeeded});
        points.push_back({day.day + "f", day.date, Outcome::failed, day.failed});
        points.push_back({day.day + "o", day.date, Outcome::other,
                          std::max<std::int64_t>(0, day.runs - day.succeeded - day.failed)});
    }
    return points;
}

int axisStride(std::size_t daysDrawn) { return daysDrawn < 11 ? 1 : 5; }

bool hasNoCost(const std::vector<DailyUsage>& days) {
    return std::none_of(days.begin(), days.end(), [](const DailyUsage& day) { return day.costUSD > 0; });
}

SpendFigures spendFigures(const std::vector<DailyUsage>& days, const std::vector<RunRecord>& periodRuns,
                          double limitUSD) {
    SpendFigures figures;
    if (!days.empty()) {
        figures.spent = days.back().costUSD;
        const Date today = days.back().date;
        figures.complete = std::all_of(periodRuns.begin(), periodRuns.end(), [today](const RunRecord& run) {
            return run.queuedAt < today || run.usage.costIsComplete;
        });
    }
    if (limitUSD > 0)
        figures.fraction = figures.spent / limitUSD;
    else
        figures.fraction = figures.spent > 0 ? 1 : 0;
    figures.valueText = costText(figures.spent, figures.complete) + " / " + costText(limitUSD);
    if (limitUSD <= 0)
        figures.detail = "The limit is zero: runs that need a model will not start.";
    else if (figures.fraction >= 1)
        figures.detail = "Limit reached: new model runs are refused until tomorrow.";
    else
        figures.detail = QStringLiteral("%1 left today (%2 used)")
                             .arg(costText(std::max(0.0, limitUSD - figures.spent)), percentText(figures.fraction));
    return figures;
}

QString attentionText(const RunRecord& run, const std::vector<ApprovalRequest>& pendingApprovals,
                      Date windowStart) {
    switch (run.status) {
    case RunStatus::recoveryRequired:
        return ui::stoppedProcessText(run, windowStart) +
               QStringLiteral(" stopped while this run was working. Choose whether it continues.");
    case RunStatus::blockedPermission:
        return run.errorSummary ? ui::runErrorText(*run.errorSummary)
                                : QStringLiteral("Linux refused a permission this run needs. Grant it, then run again.");
    case RunStatus::waitingApproval: {
        const bool asked = std::any_of(pendingApprovals.begin(), pendingApprovals.end(),
                                       [&run](const ApprovalRequest& request) { return request.access.runID == run.id; });
        return asked ? QStringLiteral("Waiting for your answer to the approval above.")
                     : QStringLiteral("Waiting for an approval. Open the run to see what it asks for.");
    }
    default:
        return ui::runErrorText(run.errorSummary.value_or(""));
    }
}

QString permissionTitle(DesktopPermission permission) {
    switch (permission) {
    case DesktopPermission::accessibility:
        return "Accessibility";
    case DesktopPermission::screenRecording:
        return "Screen recording";
    case DesktopPermission::appleEvents:
        return "Automation of other apps";
    case DesktopPermission::fullDiskAccess:
        return "Full disk access";
    case DesktopPermission::notifications:
        return "Notifications";
    }
    std::unreachable();
}

QString permissionStatusText(DesktopPermission permission, desktop::PermissionStatus status) {
    switch (status) {
    case desktop::PermissionStatus::granted:
        return "Allowed";
    case desktop::PermissionStatus::denied:
        return "Not allowed";
    case desktop::PermissionStatus::notDetermined:
        return "Not asked yet";
    case desktop::PermissionStatus::unknown:
        // Linux keeps no consent for scripting other apps; they are reached
        // through accessibility instead.
        return permission == DesktopPermission::appleEvents ? "Through accessibility" : "Cannot tell here";
    }
    std::unreachable();
}

std::string permissionSymbol(DesktopPermission permission) {
    switch (permission) {
    case DesktopPermission::accessibility:
        return "accessibility";
    case DesktopPermission::screenRecording:
        return "rectangle.dashed.badge.record";
    case DesktopPermission::appleEvents:
        return "applescript";
    case DesktopPermission::fullDiskAccess:
        return "internaldrive";
    case DesktopPermission::notifications:
        return "bell";
    }
    std::unreachable();
}

std::string statusSymbol(desktop::PermissionStatus status) {
    switch (status) {
    case desktop::PermissionStatus::granted:
        return "checkmark.circle.fill";
    case desktop::PermissionStatus::denied:
        return "xmark.circle";
    case desktop::PermissionStatus::notDetermined:
        return "questionmark.circle";
    case desktop::PermissionStatus::unknown:
        return "circle.dashed";
    }
    std::unreachable();
}

const ui::ThemeColor& statusColor(desktop::PermissionStatus status) {
    return status == desktop::PermissionStatus::granted ? Theme::success() : Theme::textSecondary();
}

QString permissionsNote() {
    if (platform::SystemSettings::currentDesktop() == platform::SystemSettings::Desktop::other)
        return QStringLiteral("TARQ never grants these itself: Linux keeps them in your desktop's settings.");
    return QStringLiteral("TARQ never grants these itself: Linux keeps them in your desktop's settings, "
                          "such as %1.")
        .arg(qs(platform::SystemSettings::place(DesktopPermission::accessibility)));
}

std::pair<QString, QString> providerStarter(std::size_t configuredProviders) {
    if (configuredProviders == 0)
        return {"Add a provider", "Add your own API key. It stays in your keyring."};
    return {"Manage providers", QStringLiteral("%1 provider %2 saved in your keyring.")
                                    .arg(configuredProviders)
                                    .arg(configuredProviders == 1 ? "key" : "keys")};
}

std::optional<TestBanner> testBanner(const std::optional<services::ProviderTestResult>& result,
                                     const std::optional<ModelRef>& defaultModel) {
    if (!result || !defaultModel || result->model != *defaultModel)
        return std::nullopt;
    if (result->ok)
        return TestBanner{ui::BannerKind::success, QStringLiteral("It answered in %1 ms.").arg(result->latencyMs)};
    if (!result->message)
        return TestBanner{ui::BannerKind::error, "The test failed."};
    return TestBanner{ui::BannerKind::error, qs(Redactor::shared().redact(*result->message))};
}

} // namespace tarq::features::dashboard
