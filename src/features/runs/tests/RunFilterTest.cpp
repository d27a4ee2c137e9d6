#include "features/runs/RunFilter.h"

#include <gtest/gtest.h>

namespace tarq::features::runs {
namespace {

const Date kT0 = Date::fromUnixSeconds(1'700'000'000);

RunRecord runAt(std::optional<Date> started, Date queued = kT0) {
    RunRecord run;
    run.id = "r";
    run.kind = "agent";
    run.trigger = "manual";
    run.status = RunStatus::succeeded;
    run.queuedAt = queued;
    run.startedAt = started;
    return run;
}

TEST(RunFilterTest, MatchesByStatusKindTriggerAndInclusiveDateWindow) {
    RunFilter window;
    window.from = kT0;
    window.to = kT0.addingSeconds(60);
    RunFilter byTrigger;
    byTrigger.triggers = {TriggerGroup::schedule};
    RunFilter byKindAndStatus;
    byKindAndStatus.kinds = {"workflow"};
    byKindAndStatus.statuses = {RunStatus::failed, RunStatus::succeeded};

    auto cron = runAt(kT0);
    cron.trigger = "cron";
    auto capitalCron = runAt(kT0);
    capitalCron.trigger = "Cron";
    auto workflow = runAt(kT0);
    workflow.kind = "workflow";
    auto canceledWorkflow = workflow;
    canceledWorkflow.status = RunStatus::canceled;

    struct Case {
        const char* label;
        const RunFilter& filter;
        RunRecord run;
        bool matches;
    };
    const Case cases[] = {
        {"started at from", window, runAt(kT0), true},
        {"started at to", window, runAt(kT0.addingSeconds(60)), true},
        {"a moment before from", window, runAt(kT0.addingSeconds(-0.001)), false},
        {"a moment after to", window, runAt(kT0.addingSeconds(60.001)), false},
        {"not started: dated by its queue time", window, runAt(std::nullopt, kT0.addingSeconds(30)),
         true},
        {"queued inside, started after", window, runAt(kT0.addingSeconds(90), kT0), false},
        {"cron is a schedule", byTrigger, cron, true},
        {"Cron is no trigger group", byTrigger, capitalCron, false},
        {"manual is not a schedule", byTrigger, runAt(kT0), false},
        {"kind and one of two statuses", byKindAndStatus, workflow, true},
        {"kind with another status", byKindAndStatus, canceledWorkflow, false},
        {"another kind", byKindAndStatus, runAt(kT0), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.filter.matches(c.run), c.matches) << c.label;
}

TEST(RunFilterTest, CountsChosenCriteriaButNotSearchOrOrder) {
    RunFilter filter;
    filter.search = "report";
    filter.newestFirst = false;
    EXPECT_FALSE(filter.isActive());
    EXPECT_EQ(filter.activeCount(), 0);
    EXPECT_EQ(filter.storeStatus(), std::nullopt);

    filter.statuses = {RunStatus::failed};
    EXPECT_EQ(filter.storeStatus(), RunStatus::failed);
    filter.statuses.insert(RunStatus::canceled);
    filter.kinds = {"agent"};
    filter.triggers = {TriggerGroup::manual};
    filter.from = kT0;
    filter.to = kT0;
    EXPECT_TRUE(filter.isActive());
    EXPECT_EQ(filter.activeCount(), 6);
    EXPECT_EQ(filter.storeStatus(), std::nullopt) << "two statuses are filtered in memory";
}

TEST(RunFilterTest, NamesTriggersKindsAndModes) {
    EXPECT_EQ(TriggerGroups::of("interval"), TriggerGroup::schedule);
    EXPECT_EQ(TriggerGroups::of("fileChange"), TriggerGroup::fileChange);
    EXPECT_EQ(TriggerGroups::of("networkAvailable"), TriggerGroup::systemEvent);
    EXPECT_EQ(TriggerGroups::of("Manual"), std::nullopt);
    EXPECT_EQ(TriggerGroups::title("login"), "System event");
    EXPECT_EQ(TriggerGroups::title("shedule"), "shedule");
    EXPECT_EQ(RunKind::title("workflow"), "Workflow");
    EXPECT_EQ(RunKind::title("Workflow"), "Workflow");
    EXPECT_EQ(RunKind::symbol("Workflow"), "circle");
    EXPECT_EQ(RunKind::symbol("agent"), "sparkles");
    EXPECT_EQ(title(ExecutionMode::review), "Review (read-only)");
    EXPECT_EQ(title(ExecutionMode::quick), "Quick action");
}

} // namespace
} // namespace tarq::features::runs
