#include "features/dashboard/DashboardFigures.h"

#include <gtest/gtest.h>

namespace tarq::features::dashboard {
namespace {

// `count` days ending today (a day apart, oldest first), all zeros.
std::vector<DailyUsage> daysOf(std::size_t count) {
    std::vector<DailyUsage> days(count);
    const Date today = Date::fromReferenceSeconds(800000000);
    for (std::size_t i = 0; i < count; ++i) {
        days[i].date = today.addingSeconds(-86400.0 * static_cast<double>(count - 1 - i));
        days[i].day = "d" + std::to_string(i);
    }
    return days;
}

TEST(DashboardFiguresTest, TilesWordTheFigures) {
    PeriodMetrics finished;
    finished.runs = 4;
    finished.succeeded = 3;
    finished.failed = 1;
    finished.tokens = 1234;
    finished.costUSD = 0.004;
    finished.averageDuration = 1.5;
    finished.durationSample = 4;
    auto tiles = tileTexts(finished, false);
    ASSERT_EQ(tiles.size(), 5u);
    EXPECT_EQ(tiles[0].value, "4");
    EXPECT_EQ(tiles[0].detail, "1 failed");
    EXPECT_EQ(tiles[1].value, "75%");
    EXPECT_EQ(tiles[1].detail, "3 of 4 finished runs");
    EXPECT_EQ(tiles[2].value, "1.2k");
    EXPECT_EQ(tiles[3].value, "$0.0040");
    EXPECT_EQ(tiles[3].detail, "From provider prices");
    EXPECT_EQ(tiles[4].value, "1.5 s");
    EXPECT_EQ(tiles[4].detail, "Over 4 finished runs");

    PeriodMetrics running;
    running.runs = 3;
    running.inFlight = 3;
    running.costIsComplete = false;
    running.costUSD = 2;
    running.tokens = 2'500'000;
    tiles = tileTexts(running, true);
    EXPECT_EQ(tiles[0].detail, "3 still running");
    EXPECT_EQ(tiles[1].value, "—");
    EXPECT_EQ(tiles[1].detail, "No finished run yet");
    EXPECT_EQ(tiles[2].value, "2.5M");
    EXPECT_EQ(tiles[3].value, "≥ $2.00");
    EXPECT_EQ(tiles[3].detail, "Some turns had no price");
    EXPECT_EQ(tiles[4].value, "—");
    EXPECT_EQ(tiles[4].detail, "Over the latest 0 finished runs");
}

TEST(DashboardFiguresTest, ChartsDrawAWeekOrAMonthOfOutcomes) {
    const auto month = daysOf(30);
    EXPECT_EQ(chartDays(month, DashboardPeriod::today).size(), 7u) << "Today still draws a week";
    EXPECT_EQ(chartDays(month, DashboardPeriod::week).front().day, "d23");
    EXPECT_EQ(chartDays(month, DashboardPeriod::month).size(), 30u);
    EXPECT_EQ(chartDays(daysOf(3), DashboardPeriod::month).size(), 3u);
    EXPECT_TRUE(chartDays({}, DashboardPeriod::week).empty());

    auto days = daysOf(2);
    days[0].runs = 5;
    days[0].succeeded = 2;
    days[0].failed = 1;
    days[1].runs = 1;
    days[1].succeeded = 1;
    days[1].failed = 1; // counted more than it ran
    const auto points = outcomePoints(days);
    ASSERT_EQ(points.size(), 6u);
    std::vector<std::int64_t> counts;
    for (const auto& point : points)
        counts.push_back(point.count);
    EXPECT_EQ(counts, (std::vector<std::int64_t>{2, 1, 2, 1, 1, 0}));
    EXPECT_EQ(points[0].id, "d0s");
    EXPECT_EQ(points[5].id, "d1o");
    EXPECT_EQ(points[2].outcome, Outcome::other);

    EXPECT_EQ(axisStride(10), 1);
    EXPECT_EQ(axisStride(11), 5);
    EXPECT_EQ(axisStride(30), 5);
    EXPECT_TRUE(hasNoCost(days));
    EXPECT_TRUE(hasNoCost({}));
    days[1].costUSD = 0.01;
    EXPECT_FALSE(hasNoCost(days));
}

TEST(DashboardFiguresTest, SpendMeasuresTodayAgainstTheLimit) {
    const auto incompleteAt = [](Date at) {
        RunRecord run;
        run.queuedAt = at;
        run.usage.costIsComplete = false;
        return run;
    };
    struct Case {
        const char* label;
        double limit;
        double spent;
        std::vector<RunRecord> runs;
        double fraction;
        QString value;
        QString detail;
    };
    auto days = daysOf(2);
    const Date today = days[1].date;
    const std::vector<Case> cases{
        {"80 percent", 5, 4, {}, 0.8, "$4.00 / $5.00", "$1.00 left today (80% used)"},
        {"over", 5, 6, {}, 1.2, "$6.00 / $5.00", "Limit reached: new model runs are refused until tomorrow."},
        {"zero limit, nothing spent", 0, 0, {}, 0, "$0.00 / $0.00", "The limit is zero: runs that need a model will not start."},
        {"zero limit, spent", 0, 0.10, {}, 1, "$0.10 / $0.00", "The limit is zero: runs that need a model will not start."},
        {"unpriced today", 5, 1, {incompleteAt(today.addingSeconds(60))}, 0.2, "≥ $1.00 / $5.00", "$4.00 left today (20% used)"},
        {"unpriced yesterday", 5, 1, {incompleteAt(today.addingSeconds(-60))}, 0.2, "$1.00 / $5.00", "$4.00 left today (20% used)"},
    };
    for (const auto& row : cases) {
        days[1].costUSD = row.spent;
        days[0].costUSD = 100; // yesterday's spend never counts
        const auto figures = spendFigures(days, row.runs, row.limit);
        EXPECT_DOUBLE_EQ(figures.fraction, row.fraction) << row.label;
        EXPECT_EQ(figures.valueText, row.value) << row.label;
        EXPECT_EQ(figures.detail, row.detail) << row.label;
    }
    const auto none = spendFigures({}, {incompleteAt(today)}, 5);
    EXPECT_EQ(none.spent, 0);
    EXPECT_TRUE(none.complete);
    EXPECT_EQ(none.valueText, "$0.00 / $5.00");
}

TEST(DashboardFiguresTest, PermissionAndStarterTexts) {
    using Status = desktop::PermissionStatus;
    EXPECT_EQ(permissionStatusText(DesktopPermission::appleEvents, Status::unknown), "Through accessibility");
    EXPECT_EQ(permissionStatusText(DesktopPermission::fullDiskAccess, Status::unknown), "Cannot tell here");
    EXPECT_EQ(permissionStatusText(DesktopPermission::notifications, Status::denied), "Not allowed");
    EXPECT_EQ(statusSymbol(Status::unknown), "circle.dashed");
    EXPECT_EQ(providerStarter(0), std::make_pair(QString("Add a provider"),
                                                 QString("Add your own API key. It stays in your keyring.")));
    EXPECT_EQ(providerStarter(2), std::make_pair(QString("Manage providers"),
                                                 QString("2 provider keys saved in your keyring.")));
    EXPECT_EQ(providerStarter(1).second, "1 provider key saved in your keyring.");
}

} // namespace
} // namespace tarq::features::dashboard
