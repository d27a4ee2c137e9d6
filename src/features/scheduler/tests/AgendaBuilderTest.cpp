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

TEST(AgendaBuilderTest, CutsEveryMinuteSchedulesAtTheCap) {
    const auto agenda = AgendaBuilder::build({timed("m", TriggerCases::Cron{"* * * * *", std::nullopt})},
                                             monday, 7, utc);
    ASSERT_EQ(agenda.days.size(), 7u);
    EXPECT_EQ(totals(agenda), (std::vector<int>{809, 1440, 751, 0, 0, 0, 0}));
    EXPECT_EQ(AgendaBuilder::clock(agenda.days[2].items[0].last, utc), "12:30");
    EXPECT_EQ(agenda.truncated, std::vector<std::string>{"m"});
    EXPECT_EQ(agenda.days[0].start, mondayStart);
    EXPECT_EQ(agenda.days[0].items[0].times.size(), 4u);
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
