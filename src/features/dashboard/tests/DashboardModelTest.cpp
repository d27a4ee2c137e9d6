#include "features/dashboard/DashboardFigures.h"
#include "features/dashboard/DashboardModel.h"
#include "features/dashboard/tests/DashboardFixture.h"

#include "services/ProviderHub.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tarq::features::dashboard::test {
namespace {

using Status = desktop::PermissionStatus;

class DashboardModelTest : public DashboardFixture {};

TEST_F(DashboardModelTest, AnEmptyStoreGivesThirtyZeroDaysAndNoFigures) {
    DashboardModel model(sources());
    EXPECT_FALSE(model.loaded());
    loadAll(model);
    ASSERT_TRUE(model.loaded());
    ASSERT_EQ(model.days().size(), 30u);
    for (const auto& day : model.days())
        EXPECT_EQ(day.runs + day.succeeded + day.failed + day.tokens, 0) << day.day;
    EXPECT_TRUE(model.recent().empty());
    EXPECT_TRUE(model.periodRuns().empty());
    EXPECT_FALSE(model.periodRunsCapped());
    EXPECT_TRUE(model.attention().empty());
    EXPECT_TRUE(model.upcoming().empty());
    EXPECT_TRUE(model.activeHere().empty());
    for (const auto period : kDashboardPeriods) {
        const auto metrics = PeriodMetrics::aggregate(model.days(), model.periodRuns(), period);
        EXPECT_EQ(metrics, PeriodMetrics{}) << periodTitle(period);
        EXPECT_EQ(metrics.successRate(), std::nullopt);
    }
}

TEST_F(DashboardModelTest, SuccessRateCountsOnlyFinishedRuns) {
    struct Case {
        const char* label;
        std::int64_t runs, succeeded, inFlight;
        std::optional<double> rate;
    };
    for (const auto& row : std::vector<Case>{{"one still running", 4, 3, 1, 1.0},
                                             {"all finished", 4, 3, 0, 0.75},
                                             {"none finished", 3, 0, 3, std::nullopt},
                                             {"more in flight than runs", 2, 0, 5, std::nullopt}}) {
        PeriodMetrics metrics;
        metrics.runs = row.runs;
        metrics.succeeded = row.succeeded;
        metrics.inFlight = row.inFlight;
        EXPECT_EQ(metrics.successRate(), row.rate) << row.label;
    }
    EXPECT_EQ(dashboardPeriod(7), DashboardPeriod::week);
    EXPECT_EQ(dashboardPeriod(2), std::nullopt);
}

// Counts from the store's days; in-flight runs, completeness and durations
// from the runs queued since the period's first day.
TEST_F(DashboardModelTest, PeriodsStartAtTheirFirstLocalDay) {
    auto running = runAt("yesterday-running", RunStatus::running, 0);
    running.queuedAt = Date::now().addingSeconds(-86400 - 60); // surely before today's start
    running.startedAt = running.queuedAt;
    running.usage.costIsComplete = false;
    save(running);
    auto ok = runAt("today-ok", RunStatus::succeeded, 0);
    ok.usage.costUSD = 0.5;
    ok.usage.tokens.inputTokens = 100;
    ok.endedAt = ok.startedAt->addingSeconds(30);
    save(ok);
    auto noStart = runAt("today-no-start", RunStatus::failed, 0);
    noStart.startedAt.reset();
    save(noStart);
    auto backwards = runAt("today-backwards", RunStatus::canceled, 0);
    backwards.endedAt = backwards.startedAt->addingSeconds(-5);
    save(backwards);
    auto old = runAt("ten-days-ago", RunStatus::succeeded, 240);
    old.endedAt = old.startedAt->addingSeconds(90);
    save(old);

    DashboardModel model(sources());
    loadAll(model);
    ASSERT_EQ(model.periodRuns().size(), 5u);

    const auto today = PeriodMetrics::aggregate(model.days(), model.periodRuns(), DashboardPeriod::today);
    EXPECT_EQ(today.runs, 3);
    EXPECT_EQ(today.succeeded, 1);
    EXPECT_EQ(today.failed, 1);
    EXPECT_EQ(today.inFlight, 0) << "queued before the period began";
    EXPECT_TRUE(today.costIsComplete);
    EXPECT_DOUBLE_EQ(today.costUSD, 0.5);
    EXPECT_EQ(today.durationSample, 1) << "no start, or an end before the start, is not sampled";
    EXPECT_EQ(today.averageDuration, 30.0);

    const auto week = PeriodMetrics::aggregate(model.days(), model.periodRuns(), DashboardPeriod::week);
    EXPECT_EQ(week.runs, 4);
    EXPECT_EQ(week.inFlight, 1);
    EXPECT_FALSE(week.costIsComplete);
    EXPECT_EQ(week.durationSample, 1);

    const auto month = PeriodMetrics::aggregate(model.days(), model.periodRuns(), DashboardPeriod::month);
    EXPECT_EQ(month.runs, 5);
    EXPECT_EQ(month.durationSample, 2);
    EXPECT_EQ(month.averageDuration, 60.0);
}

// The Runs tile's "still running" is the count the header and the tray show:
// a run that ended after the board loaded, or one going when it loaded in
// another process, counts as the list of what goes says now.
TEST_F(DashboardModelTest, TheRunsTileCountsWhatGoesNow) {
    save(runAt("loaded-running", RunStatus::running, 0));
    DashboardModel model(sources());
    loadAll(model);
    auto startedSince = runAt("started-since", RunStatus::running, 0);
    auto before = runAt("queued-yesterday", RunStatus::running, 0);
    before.queuedAt = Date::now().addingSeconds(-86400 - 60);

    const struct {
        const char* label;
        std::vector<RunRecord> active;
        std::int64_t inFlight;
    } cases[] = {{"ended since the load", {}, 0},
                 {"one more since the load", {model.periodRuns().front(), startedSince}, 2},
                 {"queued before the period", {before}, 0}};
    for (const auto& row : cases) {
        const auto today = PeriodMetrics::aggregate(model.days(), model.periodRuns(),
                                                    DashboardPeriod::today, nullptr, &row.active);
        EXPECT_EQ(today.inFlight, row.inFlight) << row.label;
    }
    EXPECT_EQ(PeriodMetrics::aggregate(model.days(), model.periodRuns(), DashboardPeriod::today).inFlight, 1)
        << "without the list, the loaded runs";
}

// A run its process left unfinished waits to be recovered: it came to no
// outcome, so the success rate and the average duration both leave it out,
// whether or not its end was written, and it is not counted failed, though
// the store's day counts group it with the failures.
TEST_F(DashboardModelTest, AnInterruptedRunIsNotAFinishedRun) {
    const auto ended = [this](const std::string& id, RunStatus status) {
        auto run = runAt(id, status, 1);
        run.endedAt = run.startedAt->addingSeconds(10);
        save(run);
    };
    for (int i = 0; i < 5; ++i)
        ended("ok-" + std::to_string(i), RunStatus::succeeded);
    for (int i = 0; i < 3; ++i)
        ended("failed-" + std::to_string(i), RunStatus::failed);
    ended("interrupted-with-end", RunStatus::recoveryRequired);
    auto interrupted = runAt("interrupted", RunStatus::recoveryRequired, 1);
    interrupted.endedAt.reset();
    save(interrupted);

    DashboardModel model(sources());
    loadAll(model);
    const auto week =
        PeriodMetrics::aggregate(model.days(), model.periodRuns(), DashboardPeriod::week);
    EXPECT_EQ(week.runs, 10);
    EXPECT_EQ(week.interrupted, 2);
    EXPECT_EQ(week.finished(), 8);
    EXPECT_EQ(week.durationSample, 8);
    const auto tiles = tileTexts(week, false);
    EXPECT_EQ(tiles[1].value, "62%"); // 5 of 8, rounded half to even
    EXPECT_EQ(tiles[1].detail, "5 of 8 finished runs");
    EXPECT_EQ(tiles[4].detail, "Over 8 finished runs");
    EXPECT_EQ(week.failed, 3);
    EXPECT_EQ(tiles[0].detail, "3 failed, 2 to recover");
    std::map<Outcome, std::int64_t> bars;
    for (const auto& point : outcomePoints(chartDays(model.days(), DashboardPeriod::week)))
        bars[point.outcome] += point.count;
    EXPECT_EQ(bars[Outcome::failed], 3);
    EXPECT_EQ(bars[Outcome::other], 2) << "the chart shows them among the other runs";
}

TEST_F(DashboardModelTest, ReadsAtMostTheCapPlusOnePage) {
    auto& store = container->store();
    for (int i = 0; i < 3200; ++i) {
        auto run = runAt("r" + std::to_string(10000 + i), RunStatus::succeeded, 0);
        run.queuedAt = Date::now().addingSeconds(-i); // r10000 newest
        store.writeRun(run, run.queuedAt);
    }
    // Older than every run the cap keeps: still not failures.
    for (int i = 0; i < 2; ++i) {
        auto run = runAt("interrupted-" + std::to_string(i), RunStatus::recoveryRequired, 0);
        run.queuedAt = Date::now().addingSeconds(-4000 - i);
        store.writeRun(run, run.queuedAt);
    }
    DashboardModel model(sources());
    loadAll(model);
    EXPECT_TRUE(model.periodRunsCapped());
    ASSERT_GE(model.periodRuns().size(), 3000u);
    ASSERT_LE(model.periodRuns().size(), 3499u);
    EXPECT_EQ(model.periodRuns().front().id, "r10000");
    EXPECT_EQ(model.periodRuns().back().id, "r" + std::to_string(10000 + model.periodRuns().size() - 1))
        << "the newest runs, in order";
    const auto week = PeriodMetrics::aggregate(model.days(), model.periodRuns(), DashboardPeriod::week,
                                               &model.recoveries());
    EXPECT_EQ(week.runs, 3202) << "counts come from the store's days, not the capped list";
    EXPECT_EQ(week.failed, 0) << "the runs to recover beyond the cap are no failures either";
    EXPECT_EQ(week.interrupted, 2);
    EXPECT_EQ(week.finished(), 3200);
    EXPECT_EQ(tileTexts(week, model.periodRunsCapped())[4].detail.left(16), "Over the latest ");
}

TEST_F(DashboardModelTest, ARunArrivingBetweenPagesIsCountedOnce) {
    for (int i = 0; i < 700; ++i) {
        auto run = runAt("p" + std::to_string(1000 + i), i % 2 ? RunStatus::succeeded : RunStatus::queued, 0);
        run.queuedAt = Date::now().addingSeconds(-1000 - i);
        save(run);
    }
    auto made = sources();
    const auto read = made.runs;
    bool arrived = false;
    made.runs = [&, read](std::int64_t limit, std::int64_t offset, std::optional<RunStatus> status) {
        auto page = read(limit, offset, status);
        if (offset == 0 && limit == DashboardLoad::kPageSize && !arrived) {
            arrived = true;
            save(runAt("newcomer", RunStatus::queued, 0)); // shifts every later offset by one
        }
        return page;
    };
    const auto [runs, capped] = DashboardLoad::periodRuns(made, Date::now().addingSeconds(-86400 * 2));
    ASSERT_TRUE(arrived);
    EXPECT_FALSE(capped);
    std::set<std::string> ids;
    for (const auto& run : runs)
        ids.insert(run.id);
    EXPECT_EQ(ids.size(), runs.size()) << "no run twice";
    EXPECT_EQ(runs.size(), 700u);
    const auto inFlight = std::count_if(runs.begin(), runs.end(), [](const RunRecord& run) { return !isTerminal(run.status); });
    EXPECT_EQ(inFlight, 350);
}

TEST_F(DashboardModelTest, AttentionPutsWaitingFirstAndDropsOldBlockedRuns) {
    const auto at = Date::now().addingSeconds(-3600);
    auto recover = runAt("recover", RunStatus::recoveryRequired, 1);
    recover.queuedAt = at;
    auto waiting = runAt("waiting", RunStatus::waitingApproval, 1);
    waiting.queuedAt = at;
    auto blockedOld = runAt("blocked-old", RunStatus::blockedPermission, 24 * 9);
    blockedOld.endedAt = Date::now().addingSeconds(-8 * 86400);
    auto blockedOpen = runAt("blocked-open", RunStatus::blockedPermission, 24 * 6);
    blockedOpen.endedAt.reset();
    auto newest = runAt("newest-recover", RunStatus::recoveryRequired, 0.1);
    for (const auto& run : {recover, waiting, blockedOld, blockedOpen, newest})
        save(run);
    save(runAt("plain", RunStatus::succeeded, 0));

    DashboardModel model(sources());
    loadAll(model);
    std::vector<std::string> ids;
    for (const auto& run : model.attention())
        ids.push_back(run.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"newest-recover", "waiting", "recover", "blocked-open"}));

    ApprovalRequest asking;
    asking.access.runID = "waiting";
    struct Case {
        const char* label;
        RunRecord run;
        std::vector<ApprovalRequest> approvals;
        QString text;
    };
    auto summarised = blockedOpen;
    summarised.errorSummary = "Screen recording is off.";
    auto failed = runAt("failed", RunStatus::failed, 0);
    auto overBudget = runAt("over", RunStatus::budgetExceeded, 0);
    overBudget.errorSummary = "step 'ask' budgetExceeded: the daily spending limit was reached";
    // This window opened between the two runs that need recovery: the newer
    // one's process stopped while the window stayed open.
    const Date windowStart = at.addingSeconds(60);
    auto begunBefore = recover;
    begunBefore.startedAt = at;
    auto begunSince = newest;
    begunSince.startedAt = windowStart.addingSeconds(1);
    for (const auto& row : std::vector<Case>{
             {"recover, begun before this window",
              begunBefore,
              {},
              "TARQ (its window or the background agent) stopped while this run was working. Choose "
              "whether it continues."},
             {"recover, begun since", begunSince, {}, "The background agent stopped while this run was working. Choose whether it continues."},
             {"blocked, no summary", blockedOpen, {}, "Linux refused a permission this run needs. Grant it, then run again."},
             {"blocked, summary", summarised, {}, "Screen recording is off."},
             {"waiting, asked above", waiting, {asking}, "Waiting for your answer to the approval above."},
             {"waiting, answered", waiting, {}, "Waiting for an approval. Open the run to see what it asks for."},
             {"over the budget", overBudget, {}, "Step “ask” · Budget exceeded: the daily spending limit was reached"},
             {"other without summary", failed, {}, ""}})
        EXPECT_EQ(attentionText(row.run, row.approvals, windowStart), row.text) << row.label;
}

TEST_F(DashboardModelTest, ListsWorkflowsUpcomingAndActiveRuns) {
    for (int i = 0; i < 7; ++i)
        container->workflows().save("apiVersion: tarqsys/v1\nkind: Automation\nmetadata: {id: w" + std::to_string(i) +
                                        ", name: Flow " + std::to_string(i) + "}\nspec:\n  steps:\n    - {id: one, set: {a: 1}}\n",
                                    workflow::WorkflowFormat::yaml);
    DashboardModel model(sources());
    loadAll(model);
    ASSERT_EQ(model.workflows().size(), 6u);
    for (const auto& row : model.workflows())
        EXPECT_NE(row.id, "w0") << "the one updated longest ago is left out";
    EXPECT_EQ(model.permissions().at(DesktopPermission::accessibility), Status::granted);
}

TEST_F(DashboardModelTest, ALoadAskedForDuringALoadRunsOnceMoreAndPermissionsAreCached) {
    DashboardModel model(sources());
    model.load();
    model.load();
    model.load();
    ASSERT_TRUE(eventually([&] { return model.loadsStarted() == 2 && !model.isLoading(); }));
    EXPECT_EQ(model.loadsStarted(), 2) << "one more load, however many were asked for";
    EXPECT_EQ(probes, 1) << "the snapshot is reused while it is fresh";
    // A run saved now shows in the next load.
    save(runAt("late", RunStatus::running, 0));
    loadAll(model);
    ASSERT_EQ(model.recent().size(), 1u);
    EXPECT_EQ(model.recent().front().id, "late");
}

TEST_F(DashboardModelTest, TestsTheDefaultModelThroughTheHub) {
    serveVendor();
    container->providers().setKey(kKey, ProviderID::openai());
    const ModelRef model{ProviderID::openai(), "gpt-answering"};
    DashboardModel data(sources());
    data.testProvider(container->providers(), model);
    EXPECT_TRUE(data.testing());
    EXPECT_EQ(data.providerTest(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return !data.testing(); }));
    ASSERT_TRUE(data.providerTest().has_value());
    EXPECT_TRUE(data.providerTest()->ok) << data.providerTest()->message.value_or("");
    const auto banner = testBanner(data.providerTest(), model);
    ASSERT_TRUE(banner.has_value());
    EXPECT_EQ(banner->kind, ui::BannerKind::success);
    EXPECT_EQ(banner->text, QStringLiteral("It answered in %1 ms.").arg(data.providerTest()->latencyMs));
    EXPECT_EQ(testBanner(data.providerTest(), ModelRef{ProviderID::openai(), "gpt-other"}), std::nullopt)
        << "no banner once another model is the default";

    // The vendor refuses and repeats the key in its message.
    vendor.serveRoutes({{"/v1/chat/completions", [](const auto&) {
                             return tarq::test::ScriptedResponse::json(
                                 401, std::string(R"({"error":{"message":"Incorrect API key provided: )") + kKey + R"("}})");
                         }}});
    data.testProvider(container->providers(), model);
    ASSERT_TRUE(eventually([&] { return !data.testing(); }));
    ASSERT_TRUE(data.providerTest().has_value());
    EXPECT_FALSE(data.providerTest()->ok);
    const auto failure = testBanner(data.providerTest(), model);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, ui::BannerKind::error);
    EXPECT_FALSE(failure->text.contains(kKey)) << failure->text.toStdString();
    EXPECT_FALSE(failure->text.isEmpty());

    services::ProviderTestResult silent{model, false, 0, std::nullopt};
    EXPECT_EQ(testBanner(silent, model)->text, "The test failed.");
    services::ProviderTestResult instant{model, true, 0, std::nullopt};
    EXPECT_EQ(testBanner(instant, model)->text, "It answered in 0 ms.");
}

} // namespace
} // namespace tarq::features::dashboard::test
