#include "features/scheduler/AgendaBuilder.h"

#include <gtest/gtest.h>

namespace tarq::features::scheduler {
namespace {

const TimeZone utc = TimeZone::utc();
// Monday 2024-01-15 10:30 UTC.
const Date monday = Date::fromUnixSeconds(1705314600);
const Date mondayStart = Date::fromUnixSeconds(1705276800);

Schedule timed(std::string id, TriggerSpec trigger, std::string name = "") {
    Schedule schedule;
    schedule.id = id;
    schedule.workflowID = "wf";
    schedule.name = name.empty() ? id : name;
    schedule.trigger = std::move(trigger);
    schedule.createdAt = mondayStart.addingSeconds(8 * 3600);
    return schedule;
}

std::vector<int> totals(const AgendaBuilder::Agenda& agenda) {
    std::vector<int> out;
    for (const auto& day : agenda.days)
        out.push_back(day.items.empty() ? 0 : day.items.front().total);
    return out;
}

std::vector<std::string> clocks(const std::vector<Date>& dates) {
    std::vector<std::string> out;
    for (const Date date : dates)
        out.push_back(AgendaBuilder::clock(date, utc));
    return out;
}

// The cap bounds each day's count: a schedule firing every minute fills all
// seven days, from mid-morning and from just after midnight alike.
TEST(AgendaBuilderTest, EveryMinuteSchedulesFillEveryDayOfTheWeek) {
    const auto minutely = timed("m", TriggerCases::Cron{"* * * * *", std::nullopt});
    const auto midMorning = AgendaBuilder::build({minutely}, monday, 7, utc);
    ASSERT_EQ(midMorning.days.size(), 7u);
    EXPECT_EQ(totals(midMorning), (std::vector<int>{809, 1440, 1440, 1440, 1440, 1440, 1440}));
    EXPECT_TRUE(midMorning.truncated.empty());
    EXPECT_EQ(midMorning.days[0].start, mondayStart);
    EXPECT_EQ(clocks(midMorning.days[0].items[0].times), (std::vector<std::string>{"10:31", "10:32", "10:33", "10:34"}));
    const AgendaItem& sunday = midMorning.days[6].items.at(0);
    EXPECT_EQ(clocks(sunday.times), (std::vector<std::string>{"00:00", "00:01", "00:02", "00:03"}));
    EXPECT_EQ(AgendaBuilder::clock(sunday.last, utc), "23:59");
    EXPECT_FALSE(sunday.truncated);

    const auto afterMidnight = AgendaBuilder::build({minutely}, mondayStart.addingSeconds(30), 7, utc);
    EXPECT_EQ(totals(afterMidnight), (std::vector<int>{1439, 1440, 1440, 1440, 1440, 1440, 1440}));
    EXPECT_EQ(clocks(afterMidnight.days[0].items[0].times).front(), "00:01");
    EXPECT_EQ(clocks(afterMidnight.days[1].items[0].times).front(), "00:00") << "midnight opens its own day";
    EXPECT_EQ(totals(AgendaBuilder::build({minutely}, mondayStart, 7, utc)).front(), 1439)
        << "a firing exactly at the start is not listed";
}

TEST(AgendaBuilderTest, CutsEachDayAtTheCapAndNamesTheSchedule) {
    // Every 28 s fires 3,085 or 3,086 times a full day, every 29 s at most 2,980;
    // both start at 08:00 on Monday, when they were made.
    const auto agenda = AgendaBuilder::build({timed("fast", TriggerCases::Interval{28}, "Fast"),
                                              timed("edge", TriggerCases::Interval{29}, "Edge")},
                                             mondayStart.addingSeconds(30), 7, utc);
    EXPECT_EQ(agenda.truncated, std::vector<std::string>{"Fast"});
    EXPECT_FALSE(agenda.days[0].items.at(0).truncated) << "2,057 times from 08:00";
    for (const AgendaDay& day : std::vector(agenda.days.begin() + 1, agenda.days.end())) {
        ASSERT_EQ(day.items.size(), 2u);
        for (const AgendaItem& item : day.items) {
            SCOPED_TRACE(item.name);
            EXPECT_EQ(item.truncated, item.name == "Fast");
            if (item.truncated)
                EXPECT_EQ(item.total, AgendaBuilder::perScheduleCap);
            else
                EXPECT_GE(item.total, 2979);
        }
    }

    // fireDates at its own cap: exactly `cap` in the window is whole, one more is cut.
    const auto hourly = timed("h", TriggerCases::Cron{"0 * * * *", std::nullopt});
    const Date through = mondayStart.addingSeconds(86400 - 1);
    EXPECT_EQ(AgendaBuilder::fireDates(hourly, mondayStart.addingSeconds(-1), through, 24, utc).truncated, false);
    const auto cut = AgendaBuilder::fireDates(hourly, mondayStart.addingSeconds(-1), through, 23, utc);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.dates.size(), 23u);
}

TEST(AgendaBuilderTest, FillsDaysFromCronOnceAndIntervalTriggers) {
    const std::vector<Schedule> schedules{
        timed("daily", TriggerCases::Cron{"0 9 * * *", std::nullopt}),
        timed("quarter", TriggerCases::Cron{"*/15 * * * *", "UTC"}),
        timed("interval", TriggerCases::Interval{3 * 3600}),
        timed("once", TriggerCases::Once{monday.addingSeconds(86400)}),
        timed("past", TriggerCases::Once{monday.addingSeconds(-60)}),
        timed("files", TriggerCases::FileChange{"/tmp", true, std::nullopt, 2}),
        timed("manual", TriggerCases::Manual{}),
        timed("lost", TriggerCases::Cron{"0 9 * * *", "Nowhere/Else"}),
    };
    auto disabled = timed("off", TriggerCases::Cron{"0 12 * * *", std::nullopt});
    disabled.enabled = false;
    auto paused = timed("paused", TriggerCases::Cron{"0 12 * * *", std::nullopt});
    paused.paused = true;
    std::vector<Schedule> all = schedules;
    all.push_back(disabled);
    all.push_back(paused);

    const auto agenda = AgendaBuilder::build(all, monday, 7, utc);
    EXPECT_TRUE(agenda.truncated.empty());
    const auto find = [&](std::size_t day, const std::string& id) -> const AgendaItem* {
        for (const auto& item : agenda.days.at(day).items)
            if (item.scheduleID == id)
                return &item;
        return nullptr;
    };
    EXPECT_EQ(find(0, "daily"), nullptr) << "09:00 has passed";
    for (std::size_t day = 1; day < 7; ++day)
        EXPECT_EQ(find(day, "daily")->total, 1) << day;
    for (const char* id : {"files", "manual", "lost", "off", "paused", "past"})
        for (std::size_t day = 0; day < 7; ++day)
            EXPECT_EQ(find(day, id), nullptr) << id;
    ASSERT_NE(find(1, "once"), nullptr);
    EXPECT_EQ(find(1, "once")->total, 1);

    const AgendaItem* quarter = find(1, "quarter");
    EXPECT_EQ(quarter->total, 96);
    EXPECT_EQ(clocks(quarter->times), (std::vector<std::string>{"00:00", "00:15", "00:30", "00:45"}));
    EXPECT_EQ(AgendaBuilder::clock(quarter->last, utc), "23:45");
    EXPECT_EQ(quarter->timezone, "UTC");
    EXPECT_EQ(find(0, "quarter")->total, 53) << "only times after 10:30";

    const AgendaItem* today = find(0, "interval");
    EXPECT_EQ(clocks(today->times), (std::vector<std::string>{"11:00", "14:00", "17:00", "20:00"}));
    EXPECT_EQ(today->total, 5);
    EXPECT_EQ(AgendaBuilder::clock(today->last, utc), "23:00");
    const AgendaItem* tomorrow = find(1, "interval");
    EXPECT_EQ(clocks(tomorrow->times), (std::vector<std::string>{"02:00", "05:00", "08:00", "11:00"}));
    EXPECT_EQ(tomorrow->total, 8);
}

TEST(AgendaBuilderTest, OrdersItemsByFirstTimeThenName) {
    const auto agenda = AgendaBuilder::build(
        {timed("b", TriggerCases::Cron{"0 12 * * *", std::nullopt}, "Zeta"),
         timed("a", TriggerCases::Cron{"0 12 * * *", std::nullopt}, "Alpha"),
         timed("c", TriggerCases::Cron{"0 11 * * *", std::nullopt}, "Omega")},
        monday, 2, utc);
    std::vector<std::string> names;
    for (const auto& item : agenda.days[1].items)
        names.push_back(item.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Omega", "Alpha", "Zeta"}));
    EXPECT_TRUE(AgendaBuilder::build({timed("c", TriggerCases::Cron{"* * * * *", std::nullopt})}, monday, 0, utc)
                    .days.empty());
}

TEST(AgendaBuilderTest, CountsDaysAcrossDaylightSavingInTheirTrueLength) {
    const TimeZone berlin = *TimeZone::named("Europe/Berlin");
    const auto hourly = timed("h", TriggerCases::Cron{"0 * * * *", std::nullopt});
    // Saturday 2024-03-30 12:00 UTC; the clocks go forward on Sunday.
    const auto spring = AgendaBuilder::build({hourly}, Date::fromUnixSeconds(1711800000), 3, berlin);
    ASSERT_EQ(spring.days.size(), 3u);
    EXPECT_EQ(spring.days[1].start.secondsSince(spring.days[0].start), 86400);
    EXPECT_EQ(spring.days[2].start.secondsSince(spring.days[1].start), 23 * 3600);
    EXPECT_EQ(spring.days[1].items.at(0).total, 23);
    // Saturday 2024-10-26 12:00 UTC; the clocks go back on Sunday.
    const auto autumn = AgendaBuilder::build({hourly}, Date::fromUnixSeconds(1729944000), 3, berlin);
    EXPECT_EQ(autumn.days[2].start.secondsSince(autumn.days[1].start), 25 * 3600);
    EXPECT_EQ(AgendaBuilder::clock(autumn.days[1].start, berlin), "00:00");
}

TEST(AgendaBuilderTest, WritesClocksIdsAndForeignZones) {
    const TimeZone berlin = *TimeZone::named("Europe/Berlin");
    EXPECT_EQ(AgendaBuilder::clock(Date::fromUnixSeconds(1705338300), berlin), "18:05");
    EXPECT_EQ(AgendaBuilder::clock(mondayStart, utc), "00:00");

    AgendaItem item{"S", "n", "Europe/Berlin", {Date::fromUnixSeconds(1705338300)}, 1, {}};
    EXPECT_EQ(item.id(), "S@1705338300.0");
    item.times = {Date::fromUnixSeconds(1705338300.25)};
    EXPECT_EQ(item.id(), "S@1705338300.25");
    EXPECT_EQ(AgendaBuilder::foreignZone(item, utc)->identifier(), "Europe/Berlin");
    EXPECT_EQ(AgendaBuilder::foreignZone(item, *TimeZone::named("Europe/Paris")), std::nullopt)
        << "the same offset is not foreign";
    item.timezone = "Nowhere/Else";
    EXPECT_EQ(AgendaBuilder::foreignZone(item, utc), std::nullopt);
    item.times.clear();
    item.timezone = "Europe/Berlin";
    EXPECT_EQ(AgendaBuilder::foreignZone(item, utc), std::nullopt);
    EXPECT_EQ(item.id(), "S@0.0");
}

} // namespace
} // namespace tarq::features::scheduler
