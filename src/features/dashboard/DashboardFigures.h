#pragma once

// What the dashboard's tiles, charts, spend meter and cards show, as plain
// values: the widgets only draw these. Pure functions; any thread.

#include "features/dashboard/DashboardModel.h"

#include "ui/Banner.h"
#include "ui/Theme.h"

#include "core/AccessRequest.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tarq::features::dashboard {

struct TileText {
    QString title;
    QString value;
    QString detail;
    std::string symbol;
    ui::ThemeColor tint;
    bool operator==(const TileText&) const = default;
};

// Runs, success rate, tokens, cost, average duration.
std::vector<TileText> tileTexts(const PeriodMetrics& metrics, bool periodRunsCapped);
// A fraction as a whole percentage in the user's locale ("75%").
QString percentText(double fraction);

// The days the charts draw: the last 7 for Today and 7 days, the last 30 for
// 30 days (all of them when fewer are held).
std::vector<DailyUsage> chartDays(const std::vector<DailyUsage>& days, DashboardPeriod period);

enum class Outcome { succeeded, failed, other };
inline constexpr Outcome kOutcomes[] = {Outcome::succeeded, Outcome::failed, Outcome::other};
// "Succeeded", "Failed", "Other or running".
QString outcomeTitle(Outcome outcome);
const ui::ThemeColor& outcomeColor(Outcome outcome);

// One bar segment of the runs chart: the day's text and the outcome's letter
// ("2026-12-17s") name it.
struct OutcomePoint {
    std::string id;
    Date date;
    Outcome outcome = Outcome::succeeded;
    std::int64_t count = 0;
    bool operator==(const OutcomePoint&) const = default;
};
// Three per day, oldest day first: succeeded, failed, and the rest (never
// below 0).
std::vector<OutcomePoint> outcomePoints(const std::vector<DailyUsage>& days);
// Every day labelled below 11 days drawn, else every 5th.
int axisStride(std::size_t daysDrawn);
// No day drawn cost anything (also when none is drawn).
bool hasNoCost(const std::vector<DailyUsage>& days);

// Today's spend against the daily limit.
struct SpendFigures {
    double spent = 0;
    bool complete = true; // every run queued today priced its turns
    double fraction = 0;
    QString valueText;
    QString detail;
    bool operator==(const SpendFigures&) const = default;
};
SpendFigures spendFigures(const std::vector<DailyUsage>& days, const std::vector<RunRecord>& periodRuns,
                          double limitUSD);

// The sentence under a run that needs the user, in the person's words
// (ui::runErrorText); who stopped a run that needs recovery is told from
// when this window opened (ui::stoppedProcessText).
QString attentionText(const RunRecord& run, const std::vector<ApprovalRequest>& pendingApprovals,
                      Date windowStart);

// "Accessibility", "Screen recording", "Automation of other apps", …
QString permissionTitle(DesktopPermission permission);
// "Allowed", "Not allowed", "Not asked yet", and for unknown "Through
// accessibility" (Automation) or "Cannot tell here".
QString permissionStatusText(DesktopPermission permission, desktop::PermissionStatus status);
std::string permissionSymbol(DesktopPermission permission);
std::string statusSymbol(desktop::PermissionStatus status);
const ui::ThemeColor& statusColor(desktop::PermissionStatus status);
// Under the permission rows: where Linux keeps these switches.
QString permissionsNote();

// The third starter's title and detail, by the number of saved keys.
std::pair<QString, QString> providerStarter(std::size_t configuredProviders);

// The banner under the default model after a test: none without a result or
// for a result of another model; the failure's message redacted.
struct TestBanner {
    ui::BannerKind kind = ui::BannerKind::info;
    QString text;
    bool operator==(const TestBanner&) const = default;
};
std::optional<TestBanner> testBanner(const std::optional<services::ProviderTestResult>& result,
                                     const std::optional<ModelRef>& defaultModel);

} // namespace tarq::features::dashboard
