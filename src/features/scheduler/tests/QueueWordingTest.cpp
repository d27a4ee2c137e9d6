#include "features/scheduler/QueueWording.h"

#include "scheduler/tests/SchedulerEngineFixture.h"
#include "ui/Format.h"

#include <gtest/gtest.h>

namespace tarq::features::scheduler {
namespace {

using ::tarq::scheduler::QueueItem;

std::string local(const char* iso) {
    return ui::Format::dateTime(*Date::fromISO8601(iso));
}

// The engine's records, as evaluation, dispatch and the operations write them.
TEST(QueueWordingTest, TellsTheEnginesReasonsInTheCardsWords) {
    const std::string seven = local("2024-03-01T07:00:00Z");
    const std::string nine = local("2024-03-01T09:00:00Z");
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"scheduled for 2024-03-01T09:00:00Z", "Scheduled for " + nine},
        {"catch-up: scheduled for 2024-03-01T09:00:00Z, missed while the scheduler was not running",
         "Catching up the run of " + nine + ", missed while no scheduler was running"},
        {"missed: 3 scheduled firing(s) between 2024-03-01T07:00:00Z and 2024-03-01T09:00:00Z "
         "passed while the scheduler was not running; 3 not run (policy skip)",
         "3 runs were missed between " + seven + " and " + nine +
             " while no scheduler was running; none of them ran (Skip missed runs)"},
        {"missed: 3 scheduled firing(s) between 2024-03-01T07:00:00Z and 2024-03-01T09:00:00Z "
         "passed while the scheduler was not running; 3 not run (policy runOnce (covered by the "
         "on-time run))",
         "3 runs were missed between " + seven + " and " + nine +
             " while no scheduler was running; none of them ran (Run once for the latest missed "
             "time; the run on time stood in for them)"},
        {"missed: 1 scheduled firing(s) between 2024-03-01T09:00:00Z and 2024-03-01T09:00:00Z "
         "passed while the scheduler was not running; 1 not run (policy runOnce (covered by the "
         "on-time run))",
         "1 run was missed at " + nine +
             " while no scheduler was running; it did not run (Run once for the latest missed "
             "time; the run on time stood in for them)"},
        {"missed: 3 scheduled firing(s) between 2024-03-01T07:00:00Z and 2024-03-01T09:00:00Z "
         "passed while the scheduler was not running; 1 not run (policy runAll(max: 2))",
         "3 runs were missed between " + seven + " and " + nine +
             " while no scheduler was running; 1 did not run (Catch up, at most 2 missed runs)"},
        {"missed: at least 10000 scheduled firing(s) between 2024-03-01T07:00:00Z and "
         "2024-03-01T09:00:00Z passed while the scheduler was not running; at least 10000 not run "
         "(policy runAll(max: 50))",
         "At least 10,000 runs were missed between " + seven + " and " + nine +
             " while no scheduler was running; at least 10,000 did not run (Catch up, at most 50 "
             "missed runs)"},
        {"skipped: a previous run of this workflow was still active (policy skipIfRunning)",
         "Not run: a run of this workflow was still going (Skip if still running)"},
        {"scheduled for 2024-03-01T09:00:00Z \u2014 waiting for approval \u2014 canceled",
         "Scheduled for " + nine + " \u2014 waiting for approval \u2014 canceled"},
        {"waiting for approval", "Waiting for approval"},
        {"schedule removed", "Not run: the schedule was deleted"},
        {"file change: report.csv", "File change: report.csv"},
    };
    for (const auto& [recorded, shown] : rows) {
        QueueItem item;
        item.reason = recorded;
        EXPECT_EQ(QueueWording::reason(item), shown) << recorded;
    }
}

// The records as the engine writes them now: an hourly schedule last
// evaluated at `since` and evaluated at 10:01, its missed firings told in the
// cards' words, never the engine's policy names, ISO times or "firing(s)".
TEST(QueueWordingTest, TellsTheMissedRecordsTheEngineWritesInTheCardsWords) {
    using namespace ::tarq::scheduler;
    const std::string seven = local("2024-03-01T07:00:00Z");
    const std::string nine = local("2024-03-01T09:00:00Z");
    struct Row {
        const char* label;
        MissedRunPolicy policy;
        const char* since;
        std::string shown;
    };
    const std::vector<Row> rows = {
        {"one missed, run once beside the on-time run", MissedRunCases::RunOnce{},
         "2024-03-01T08:30:00Z",
         "1 run was missed at " + nine +
             " while no scheduler was running; it did not run (Run once for the latest missed "
             "time; the run on time stood in for them)"},
        {"three missed, skipped", MissedRunCases::Skip{}, "2024-03-01T06:30:00Z",
         "3 runs were missed between " + seven + " and " + nine +
             " while no scheduler was running; none of them ran (Skip missed runs)"},
        {"three missed, two caught up", MissedRunCases::RunAll{2}, "2024-03-01T06:30:00Z",
         "3 runs were missed between " + seven + " and " + nine +
             " while no scheduler was running; 1 did not run (Catch up, at most 2 missed runs)"},
    };
    for (const auto& row : rows) {
        ::tarq::scheduler::test::EngineFixture f(::tarq::scheduler::test::utc("2024-03-01T10:01:00Z"));
        auto s = f.schedule("s", TriggerCases::Cron{"0 * * * *", "UTC"},
                            ::tarq::scheduler::test::utc("2024-03-01T00:00:00Z"));
        s.missedRunPolicy = row.policy;
        s.lastEvaluatedAt = ::tarq::scheduler::test::utc(row.since);
        f.store.saveSchedule(s);
        f.store.acquireLease("tarq.scheduler", "other", 30); // evaluate without dispatching
        f.store.releaseLease("tarq.scheduler", "other");
        f.engine->tick();
        const auto skipped = f.itemsOf(QueueItem::Status::skipped);
        ASSERT_EQ(skipped.size(), 1u) << row.label;
        EXPECT_EQ(QueueWording::reason(skipped.front()), row.shown)
            << row.label << ": " << skipped.front().reason;
    }
}

} // namespace
} // namespace tarq::features::scheduler
