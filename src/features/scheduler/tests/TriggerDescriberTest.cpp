#include "features/scheduler/CronPreset.h"
#include "features/scheduler/TriggerDescriber.h"

#include "ui/Format.h"

#include "core/PathResolver.h"

#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <unicode/calendar.h>
#include <unicode/timezone.h>

namespace tarq::features::scheduler {
namespace {

const icu::Locale english("en");

TEST(TriggerDescriberTest, DescribesCronExpressions) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"* * * * *", "Every minute"},
        {"*/15 * * * *", "Every 15 minutes"},
        {"0 * * * *", "Every hour, on the hour"},
        {"@hourly", "Every hour, on the hour"},
        {"5 * * * *", "Every hour at minute 5"},
        {"0 */2 * * *", "Every 2 hours at minute 0"},
        {"0 9 * * *", "Every day at 09:00"},
        {"@DAILY", "Every day at 00:00"},
        {"0 9 * * 1-5", "Every weekday at 09:00"},
        {"0 9 * * MON-FRI", "Every weekday at 09:00"},
        {"0 9 * * 0-6", "Every day at 09:00"},
        {"0 9 * * 1-7", "Every day at 09:00"},
        {"0 0 * * 0", "Every Sunday at 00:00"},
        {"0 0 * * 7", "Every Sunday at 00:00"},
        {"0 9 * * 1,3,5", "Every Monday, Wednesday, and Friday at 09:00"},
        {"0 9,17 * * *", "Every day at 09:00 and 17:00"},
        {"30 8-17 * * *", "Every hour from 08:30 to 17:30"},
        {"*/10 9-17 * * 1-5", "Every weekday, every 10 minutes from 09:00 to 17:59"},
        {"* 9-17 * * *", "Every minute from 09:00 to 17:59"},
        {"0 0 1 * *", "On day 1 of every month at 00:00"},
        {"0 9 1,15 * *", "On days 1 and 15 of every month at 09:00"},
        {"0 9 1 * 1", "On day 1 of the month or every Monday at 09:00"},
        {"0 9 */2 * *", "Every 2 days of the month at 09:00"},
        {"0 0 1 1 *", "Every year on January 1 at 00:00"},
        {"@yearly", "Every year on January 1 at 00:00"},
        {"*/15 * 1 1 *", "Every year on January 1 every 15 minutes"},
        {"0 9 * 1,7 *", "Every day in January and July at 09:00"},
        {"0 9 * */3 *", "Every day, every 3 months at 09:00"},
        {"* 9 * * *", "On the schedule “* 9 * * *”"},
        {"0,30 9,12,18 * * *", "On the schedule “0,30 9,12,18 * * *”"},
        {"0 9 * * */2", "On the schedule “0 9 * * */2”"},
        {"  0\t9 * * *  ", "On the schedule “0\t9 * * *”"},
    };
    for (const auto& [expression, words] : cases)
        EXPECT_EQ(TriggerDescriber::describeCron(expression, english), words) << expression;
    for (const char* invalid : {"not cron", "", "0 25 * * *", "* * * *"})
        EXPECT_EQ(TriggerDescriber::describeCron(invalid, english), std::nullopt) << invalid;
}

// Clock times follow the hour cycle the locale asks for, and the card's
// dates, the descriptions and the agenda all use the person's one clock.
TEST(TriggerDescriberTest, WritesClockTimesOnThePersonsClock) {
    const icu::Locale twelve("en@hours=h12");
    EXPECT_EQ(TriggerDescriber::describeCron("30 22 * * *", twelve), "Every day at 10:30 PM");
    EXPECT_EQ(TriggerDescriber::describeCron("0 0,12 * * *", twelve), "Every day at 12:00 AM and 12:00 PM");
    EXPECT_EQ(TriggerDescriber::describeCron("30 22 * * *", icu::Locale("en@hours=h23")), "Every day at 22:30");

    const bool person = ui::Format::prefersTwelveHourClock();
    EXPECT_EQ(TriggerDescriber::hasTwelveHourClock(TriggerDescriber::appLocale()), person);
    const std::string clock = TriggerDescriber::clockText(22, 30, person);
    const auto described = TriggerDescriber::describeCron("30 22 * * *", TriggerDescriber::appLocale());
    EXPECT_NE(described->find(clock), std::string::npos) << *described;
    // 22:30 on this computer's clock, today.
    icu::TimeZone* zone = icu::TimeZone::createDefault(); // adopted by the calendar
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone, status));
    calendar->set(2026, 11, 28, 22, 30, 0);
    const Date evening = Date::fromUnixMilliseconds(calendar->getTime(status));
    std::string dated = ui::Format::dateTime(evening);
    // ICU may set "PM" off with a narrow no-break space.
    for (std::size_t at; (at = dated.find("\u202F")) != std::string::npos;)
        dated.replace(at, 3, " ");
    EXPECT_NE(dated.find(clock), std::string::npos) << dated << " vs " << clock;
}

TEST(TriggerDescriberTest, DescribesEveryTriggerKind) {
    const std::string home = PathResolver::shared().home();
    const std::vector<std::pair<TriggerSpec, std::string>> cases{
        {TriggerCases::Cron{"0 9 * * 1-5", "Europe/Berlin"}, "Every weekday at 09:00 (Europe/Berlin)"},
        {TriggerCases::Cron{"0 9 * * 1-5", std::nullopt},
         "Every weekday at 09:00 (this computer's time zone)"},
        {TriggerCases::Cron{"* 9 * * *", std::nullopt},
         "On the schedule “* 9 * * *” (this computer's time zone)"},
        {TriggerCases::Cron{"not cron", "UTC"}, "Invalid schedule “not cron”"},
        {TriggerCases::Interval{5400}, "Every 90 minutes"},
        {TriggerCases::FileChange{home + "/Downloads", false, "*.pdf", 2},
         "When files matching *.pdf change in ~/Downloads (top level only)"},
        {TriggerCases::FileChange{"/srv/in", true, "", 2}, "When files change in /srv/in"},
        {TriggerCases::AppLaunch{"../x"}, "When ../x opens"},
        {TriggerCases::AppLaunch{""}, "When an app opens (no app chosen yet)"},
        {TriggerCases::AppLaunch{" \t"}, "When an app opens (no app chosen yet)"},
        {TriggerCases::Login{}, "When you log in"},
        {TriggerCases::PowerConnected{}, "When the power adapter is connected"},
        {TriggerCases::NetworkAvailable{}, "When the network becomes available"},
        {TriggerCases::Manual{}, "Only when started by hand"},
    };
    for (const auto& [trigger, words] : cases)
        EXPECT_EQ(TriggerDescriber::describe(trigger, english), words) << words;
    EXPECT_TRUE(TriggerDescriber::describe(TriggerCases::Once{Date::fromUnixSeconds(1.7e9)}, english)
                    .starts_with("Once, on "));
    EXPECT_EQ(TriggerDescriber::symbol(TriggerCases::Cron{}), "calendar.badge.clock");
    EXPECT_EQ(TriggerDescriber::symbol(TriggerCases::AppLaunch{}), "macwindow.badge.plus");
    EXPECT_EQ(TriggerDescriber::symbol(TriggerCases::Manual{}), "hand.tap");
}

TEST(TriggerDescriberTest, DescribesIntervalsAndPolicies) {
    const std::vector<std::pair<double, std::string>> intervals{
        {0.4, "Every 0 seconds"},      {0.5, "Every second"},    {1, "Every second"},
        {-3, "Every -3 seconds"},      {59.5, "Every minute"},   {60, "Every minute"},
        {61, "Every 61 seconds"},      {120, "Every 2 minutes"}, {3600, "Every hour"},
        {5400, "Every 90 minutes"},    {7200, "Every 2 hours"},  {90000, "Every 25 hours"},
        {86400, "Every day (24 hours after the previous run time)"},
        {172800, "Every 2 days"},
    };
    for (const auto& [seconds, words] : intervals)
        EXPECT_EQ(TriggerDescriber::describeInterval(seconds), words) << seconds;
    EXPECT_EQ(TriggerDescriber::describe(MissedRunPolicy(MissedRunCases::Skip{})), "Skip missed runs");
    EXPECT_EQ(TriggerDescriber::describe(MissedRunPolicy(MissedRunCases::RunOnce{})),
              "Run once for the latest missed time");
    EXPECT_EQ(TriggerDescriber::describe(MissedRunPolicy(MissedRunCases::RunAll{4})),
              "Catch up, at most 4 missed runs");
    EXPECT_EQ(TriggerDescriber::describe(ConcurrencyPolicy(ConcurrencyCases::SkipIfRunning{})),
              "Skip if still running");
    EXPECT_EQ(TriggerDescriber::describe(ConcurrencyPolicy(ConcurrencyCases::Queue{})),
              "Wait for the running one");
    EXPECT_EQ(TriggerDescriber::describe(ConcurrencyPolicy(ConcurrencyCases::Parallel{3})),
              "Up to 3 at the same time");
}

TEST(TriggerDescriberTest, NamesApplicationsFromDesktopFilesOnly) {
    tarq::test::TempDir data;
    std::filesystem::create_directories(data / "applications");
    std::ofstream(data / "applications" / "org.example.Calc.desktop")
        << "[Desktop Entry]\nType=Application\nName=Calculator\nExec=calc\n";
    std::ofstream(data / "x.desktop") << "[Desktop Entry]\nType=Application\nName=Outside\n";
    const tarq::test::ScopedVariable dataHome("XDG_DATA_HOME", data.path().string());
    EXPECT_EQ(TriggerDescriber::appName("org.example.Calc"), "Calculator");
    EXPECT_EQ(TriggerDescriber::appName("org.example.Missing"), "org.example.Missing");
    // A stored id never reaches outside the application folders.
    EXPECT_EQ(TriggerDescriber::appName("../x"), "../x");
    EXPECT_EQ(TriggerDescriber::appName("a/../../x"), "a/../../x");
    EXPECT_FALSE(TriggerDescriber::isSafeApplicationID("../x"));
    EXPECT_FALSE(TriggerDescriber::isSafeApplicationID("org..x"));
    EXPECT_TRUE(TriggerDescriber::isSafeApplicationID("org.gnome.Calculator"));
}

TEST(TriggerDescriberTest, ReadsFieldsWithSevenAsSunday) {
    const auto& days = TriggerDescriber::dayNames();
    const auto read = [&](const char* text) { return TriggerDescriber::parseField(text, 0, 6, days, true); };
    EXPECT_EQ(read("5-7")->values, (std::vector<int>{0, 5, 6}));
    EXPECT_EQ(read("mon-fri")->values, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(read("*/1")->kind, CronField::Kind::any);
    EXPECT_EQ(read("*/2")->step, 2);
    EXPECT_EQ(read("1/2")->values, (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(read("5-3"), std::nullopt);
    EXPECT_EQ(read("8-9"), std::nullopt);
    EXPECT_EQ(read("1/0"), std::nullopt);
    EXPECT_EQ(read("x"), std::nullopt);
}

TEST(CronPresetTest, MatchesAndWritesPresets) {
    using P = CronPreset;
    const std::vector<std::pair<std::string, std::optional<P>>> cases{
        {"* * * * *", P{P::EveryMinutes{1}}},
        {"*/1 * * * *", P{P::EveryMinutes{1}}},
        {"*/15 * * * *", P{P::EveryMinutes{15}}},
        {"*/0 * * * *", std::nullopt},
        {"*/x * * * *", std::nullopt},
        {"@hourly", P{P::Hourly{0}}},
        {"75 * * * *", P{P::Hourly{75}}},
        {"@daily", P{P::Daily{0, 0}}},
        {"@midnight", P{P::Daily{0, 0}}},
        {"@weekly", P{P::Weekly{{0}, 0, 0}}},
        {"@monthly", P{P::Monthly{1, 0, 0}}},
        {"@yearly", std::nullopt},
        {"30 9 * * mon-fri", P{P::Weekdays{9, 30}}},
        {"30 9 * * 1-5", P{P::Weekdays{9, 30}}},
        {"30 9 * * 1,2,3,4,5", P{P::Weekly{{1, 2, 3, 4, 5}, 9, 30}}},
        {"30 9 * * 1-5/1", P{P::Weekly{{1, 2, 3, 4, 5}, 9, 30}}},
        {"0 9 * * 7", P{P::Weekly{{0}, 9, 0}}},
        {"0 9 * * SUN", P{P::Weekly{{0}, 9, 0}}},
        {"0 9 * * 5-7", P{P::Weekly{{0, 5, 6}, 9, 0}}},
        {"0 9 * * */2", std::nullopt},
        {"0 9 1 * 1", std::nullopt},
        {"0 9 * 1 *", std::nullopt},
        {"0 9-17 * * *", std::nullopt},
        {"0 9 15 * *", P{P::Monthly{15, 9, 0}}},
        {"  0  9 * * *  ", P{P::Daily{9, 0}}},
        {"0 9 * *", std::nullopt},
    };
    for (const auto& [text, preset] : cases)
        EXPECT_EQ(CronPreset::match(text), preset) << text;

    const std::vector<std::pair<P, std::string>> expressions{
        {P{P::EveryMinutes{0}}, "* * * * *"},      {P{P::EveryMinutes{1}}, "* * * * *"},
        {P{P::EveryMinutes{15}}, "*/15 * * * *"},  {P{P::Hourly{5}}, "5 * * * *"},
        {P{P::Daily{9, 30}}, "30 9 * * *"},        {P{P::Weekdays{8, 30}}, "30 8 * * 1-5"},
        {P{P::Weekly{{5, 1}, 9, 0}}, "0 9 * * 1,5"}, {P{P::Weekly{{}, 9, 0}}, "0 9 * * *"},
        {P{P::Monthly{31, 23, 59}}, "59 23 31 * *"},
    };
    for (const auto& [preset, text] : expressions)
        EXPECT_EQ(preset.expression(), text) << text;
    EXPECT_EQ(CronPreset::match(P{P::Weekly{{}, 9, 0}}.expression()), (P{P::Daily{9, 0}}));
}

} // namespace
} // namespace tarq::features::scheduler
