#include "features/scheduler/ScheduleDraft.h"
#include "features/scheduler/TriggerDescriber.h"

#include "core/PathResolver.h"
#include "core/UUID.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace tarq::features::scheduler {
namespace {

// Monday 2024-01-15 10:30 UTC.
const Date monday = Date::fromUnixSeconds(1705314600);

Schedule stored(TriggerSpec trigger) {
    Schedule schedule;
    schedule.id = "S1";
    schedule.workflowID = "wf";
    schedule.name = "Morning";
    schedule.trigger = std::move(trigger);
    schedule.missedRunPolicy = MissedRunCases::RunAll{7};
    schedule.concurrency = ConcurrencyCases::Parallel{4};
    schedule.maxRetries = 2;
    schedule.retryBackoffSeconds = 45;
    schedule.createdAt = monday.addingSeconds(-86400);
    schedule.paused = true;
    schedule.lastFiredAt = monday.addingSeconds(-60);
    return schedule;
}

TEST(ScheduleDraftTest, NewDraftIsAWeeklyMondayCronNeedingAWorkflow) {
    const ScheduleDraft draft(monday);
    EXPECT_EQ(draft.cronExpression(), "0 9 * * 1");
    EXPECT_EQ(draft.trigger(), TriggerSpec(TriggerCases::Cron{"0 9 * * 1", std::nullopt}));
    EXPECT_FALSE(draft.enabled);
    EXPECT_EQ(draft.onceAt, monday.addingSeconds(3600));
    EXPECT_EQ(draft.problems(monday), std::vector<std::string>{"Choose a workflow."});
}

TEST(ScheduleDraftTest, ReportsEveryProblemInOrder) {
    struct Case {
        const char* label;
        std::function<void(ScheduleDraft&)> edit;
        std::vector<std::string> problems;
    };
    const std::vector<Case> cases{
        {"unknown zone", [](ScheduleDraft& d) { d.timezone = "Nowhere/Else"; },
         {"Unknown time zone “Nowhere/Else”."}},
        {"hour out of range",
         [](ScheduleDraft& d) { d.useRawCron = true; d.rawCron = "0 25 * * *"; },
         {"Problem in the hour field: value 25 is out of range 0-23"}},
        {"never fires",
         [](ScheduleDraft& d) { d.useRawCron = true; d.rawCron = "0 0 30 2 *"; },
         {"This schedule never fires (the date does not exist)."}},
        {"no weekday", [](ScheduleDraft& d) { d.weekdays.clear(); },
         {"Choose at least one day of the week."}},
        {"once now", [](ScheduleDraft& d) { d.kind = ScheduleDraft::Kind::once; d.onceAt = monday; },
         {"The date is in the past: it would never run."}},
        {"half a second",
         [](ScheduleDraft& d) {
             d.kind = ScheduleDraft::Kind::interval;
             d.intervalValue = 0.5;
             d.intervalUnit = ScheduleDraft::IntervalUnit::seconds;
         },
         {"The interval must be at least one second."}},
        {"blank folder", [](ScheduleDraft& d) { d.kind = ScheduleDraft::Kind::fileChange; d.path = "  \t"; },
         {"Choose the folder to watch."}},
        {"blank app", [](ScheduleDraft& d) { d.kind = ScheduleDraft::Kind::appLaunch; d.bundleID = " "; },
         {"Choose the application."}},
        {"catch-up of none",
         [](ScheduleDraft& d) { d.missed = ScheduleDraft::Missed::runAll; d.missedMax = 0; },
         {"Catch-up needs at least one run."}},
        {"skip with zero", [](ScheduleDraft& d) { d.missedMax = 0; }, {}},
        {"login", [](ScheduleDraft& d) { d.kind = ScheduleDraft::Kind::login; d.rawCron = "x"; }, {}},
    };
    for (const auto& c : cases) {
        ScheduleDraft draft(monday);
        draft.workflowID = "wf";
        c.edit(draft);
        EXPECT_EQ(draft.problems(monday), c.problems) << c.label;
    }
    // An empty weekday set still makes a text: every day.
    ScheduleDraft everyDay(monday);
    everyDay.weekdays.clear();
    EXPECT_EQ(everyDay.cronExpression(), "0 9 * * *");
}

TEST(ScheduleDraftTest, PreviewsFiringsInTheDraftsZone) {
    ScheduleDraft draft(monday);
    draft.timezone = "Europe/Berlin";
    draft.shape = ScheduleDraft::BuilderShape::weekdays;
    draft.hour = 8;
    draft.minute = 30;
    const auto dates = draft.cronPreview(monday, 5);
    ASSERT_TRUE(dates.has_value());
    ASSERT_EQ(dates->size(), 5u);
    // 08:30 in Berlin is 07:30 UTC in January: Tuesday to the next Monday.
    EXPECT_EQ(dates->front(), Date::fromUnixSeconds(1705390200));
    EXPECT_EQ(dates->back(), Date::fromUnixSeconds(1705390200 + 6 * 86400));
    EXPECT_EQ(draft.cronPreview(monday, 0).error().description,
              "This schedule never fires (the date does not exist).");
}

TEST(ScheduleDraftTest, OpensStoredSchedulesAndRoundTrips) {
    const std::vector<std::tuple<double, ScheduleDraft::IntervalUnit, double>> intervals{
        {90, ScheduleDraft::IntervalUnit::seconds, 90},
        {7200, ScheduleDraft::IntervalUnit::hours, 2},
        {129600, ScheduleDraft::IntervalUnit::hours, 36},
        {86400, ScheduleDraft::IntervalUnit::days, 1},
        {120, ScheduleDraft::IntervalUnit::minutes, 2},
    };
    for (const auto& [seconds, unit, value] : intervals) {
        const Schedule schedule = stored(TriggerCases::Interval{seconds});
        const ScheduleDraft draft = ScheduleDraft::of(schedule, monday);
        EXPECT_EQ(draft.intervalUnit, unit) << seconds;
        EXPECT_EQ(draft.intervalValue, value) << seconds;
        EXPECT_EQ(draft.makeSchedule(schedule, monday), schedule) << seconds;
    }

    const ScheduleDraft weekdays = ScheduleDraft::of(stored(TriggerCases::Cron{"0 9 * * 1-5", "UTC"}), monday);
    EXPECT_FALSE(weekdays.useRawCron);
    EXPECT_EQ(weekdays.shape, ScheduleDraft::BuilderShape::weekdays);
    EXPECT_EQ(weekdays.rawCron, "0 9 * * 1-5");
    EXPECT_EQ(weekdays.timezone, "UTC");
    EXPECT_EQ(weekdays.missed, ScheduleDraft::Missed::runAll);
    EXPECT_EQ(weekdays.missedMax, 7);
    EXPECT_EQ(weekdays.parallelMax, 4);
    EXPECT_EQ(weekdays.backoff, 45);

    const ScheduleDraft raw = ScheduleDraft::of(stored(TriggerCases::Cron{"0 9 * 1 *", std::nullopt}), monday);
    EXPECT_TRUE(raw.useRawCron);
    EXPECT_EQ(raw.cronExpression(), "0 9 * 1 *");

    const Schedule manual = stored(TriggerCases::Manual{});
    EXPECT_EQ(ScheduleDraft::of(manual, monday).makeSchedule(manual, monday).trigger,
              TriggerSpec(TriggerCases::Cron{"0 9 * * 1", std::nullopt}));
}

TEST(ScheduleDraftTest, MakesNewAndEditedSchedules) {
    ScheduleDraft draft(monday);
    draft.workflowID = "wf";
    draft.name = "Daily";
    draft.missed = ScheduleDraft::Missed::runAll;
    draft.missedMax = 5;
    draft.concurrency = ScheduleDraft::Concurrency::queue;
    const Schedule fresh = draft.makeSchedule(std::nullopt, monday);
    EXPECT_TRUE(isUUIDString(fresh.id)) << fresh.id;
    EXPECT_EQ(fresh.id, [&] { std::string up = fresh.id; for (char& c : up) c = static_cast<char>(std::toupper(c)); return up; }());
    EXPECT_NE(fresh.id, draft.makeSchedule(std::nullopt, monday).id);
    EXPECT_EQ(fresh.createdAt, monday);
    EXPECT_FALSE(fresh.paused);
    EXPECT_EQ(fresh.missedRunPolicy, MissedRunPolicy(MissedRunCases::RunAll{5}));
    EXPECT_EQ(fresh.concurrency, ConcurrencyPolicy(ConcurrencyCases::Queue{}));

    const Schedule existing = stored(TriggerCases::Login{});
    const Schedule edited = draft.makeSchedule(existing, monday);
    EXPECT_EQ(edited.id, existing.id);
    EXPECT_EQ(edited.createdAt, existing.createdAt);
    EXPECT_TRUE(edited.paused);
    EXPECT_EQ(edited.lastFiredAt, existing.lastFiredAt);
    EXPECT_EQ(edited.name, "Daily");

    // A watched folder: "~" and relative paths start at home, links resolved.
    tarq::test::TempDir folder;
    std::filesystem::create_directories(folder / "real");
    std::filesystem::create_symlink(folder / "real", folder / "link");
    draft.kind = ScheduleDraft::Kind::fileChange;
    const std::string home = PathResolver::shared().home();
    const std::vector<std::pair<std::string, std::string>> paths{
        {"~/Downloads", home + "/Downloads"},
        {"Documents/in", home + "/Documents/in"},
        {(folder / "link").string(), PathResolver::resolveSymlinks((folder / "real").string())},
    };
    for (const auto& [typed, saved] : paths) {
        draft.path = typed;
        const Schedule made = draft.makeSchedule(std::nullopt);
        const auto* trigger = std::get_if<TriggerCases::FileChange>(&made.trigger);
        ASSERT_NE(trigger, nullptr);
        EXPECT_EQ(trigger->path, PathResolver::resolveSymlinks(saved)) << typed;
    }
    draft.path = "  /srv/in ";
    EXPECT_EQ(std::get<TriggerCases::FileChange>(draft.trigger()).path, "  /srv/in ")
        << "the trigger keeps the text as typed";
}

// The editor's pickers and the cards word each policy alike.
TEST(ScheduleDraftTest, ThePickersWordThePoliciesAsTheCardsDo) {
    using D = ScheduleDraft;
    namespace Words = TriggerDescriber;
    EXPECT_EQ(D::title(D::Missed::skip), Words::describe(MissedRunPolicy(MissedRunCases::Skip{})));
    EXPECT_EQ(D::title(D::Missed::runOnce),
              Words::describe(MissedRunPolicy(MissedRunCases::RunOnce{})));
    EXPECT_EQ(D::title(D::Concurrency::skipIfRunning),
              Words::describe(ConcurrencyPolicy(ConcurrencyCases::SkipIfRunning{})));
    EXPECT_EQ(D::title(D::Concurrency::queue),
              Words::describe(ConcurrencyPolicy(ConcurrencyCases::Queue{})));
}

} // namespace
} // namespace tarq::features::scheduler
