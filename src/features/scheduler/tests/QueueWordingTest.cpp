#include "features/scheduler/QueueWording.h"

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

} // namespace
} // namespace tarq::features::scheduler
