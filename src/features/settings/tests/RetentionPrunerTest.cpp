#include "features/settings/RetentionPruner.h"

#include "features/settings/tests/SettingsFixture.h"

#include "ui/Background.h"
#include "ui/tests/FakeAppServices.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace tarq::features::settings {
namespace {

using test::eventually;
using test::runEnded;

// What a pass wrongly started would have done by now: its deletion on the pool
// and its report on the main thread.
void landed() {
    ui::backgroundPool().waitForDone();
    QCoreApplication::processEvents();
}

struct RetentionPrunerTest : test::SettingsFixture {
    // A pruner on a timer the test elapses; its passes land in `passes`.
    std::unique_ptr<RetentionPruner> makePruner() {
        auto made = std::make_unique<RetentionPruner>(*app, *container, std::make_unique<ui::test::ManualTimer>(clock));
        QObject::connect(made.get(), &RetentionPruner::pruned,
                         [this](std::optional<std::int64_t> deleted) { passes.push_back(deleted); });
        return made;
    }
    std::shared_ptr<ui::test::ManualTimer::State> clock = std::make_shared<ui::test::ManualTimer::State>();
    std::vector<std::optional<std::int64_t>> passes;
};

TEST_F(RetentionPrunerTest, PrunesAtStartAndThenDaily) {
    auto& store = container->store();
    app->editSettings([](services::AppSettings& settings) {
        settings.retentionDays = 30;
        settings.retentionNoticeSeen = true;
    });
    store.saveRun(runEnded("old-finished", RunStatus::failed, 40));
    store.saveRun(runEnded("recent-finished", RunStatus::succeeded, 2));
    store.saveRun(runEnded("old-running", RunStatus::running, 40));

    auto pruner = makePruner();
    pruner->start();
    ASSERT_TRUE(eventually([&] { return passes.size() == 1; }));
    EXPECT_EQ(passes[0], std::optional<std::int64_t>(1));
    EXPECT_FALSE(store.run("old-finished").has_value());
    EXPECT_TRUE(store.run("recent-finished").has_value());
    EXPECT_TRUE(store.run("old-running").has_value());
    ASSERT_EQ(clock->delays.size(), 1u);
    EXPECT_EQ(clock->delays[0], std::chrono::hours(24));

    // A day later the retention has caught up with another run.
    store.saveRun(runEnded("aged", RunStatus::canceled, 31));
    ASSERT_TRUE(ui::test::ManualTimer::elapse(*clock));
    ASSERT_TRUE(eventually([&] { return passes.size() == 2; }));
    EXPECT_EQ(passes[1], std::optional<std::int64_t>(1));
    EXPECT_FALSE(store.run("aged").has_value());
    EXPECT_TRUE(store.run("recent-finished").has_value());
    EXPECT_TRUE(store.run("old-running").has_value());
    EXPECT_EQ(clock->delays.size(), 2u);
    ASSERT_TRUE(app->settings().historyPrunedAt.has_value());
    EXPECT_LT(Date::now().secondsSince(*app->settings().historyPrunedAt), 60.0);
}

TEST_F(RetentionPrunerTest, WaitsUntilTheSettingWasSeenAndWhileSwitchedOff) {
    auto& store = container->store();
    app->editSettings([](services::AppSettings& settings) { settings.retentionDays = 30; });
    store.saveRun(runEnded("old-finished", RunStatus::failed, 40));
    store.saveRun(runEnded("older-finished", RunStatus::failed, 50));

    auto pruner = makePruner();
    pruner->start();
    EXPECT_TRUE(pruner->isWaiting()) << "nobody has seen the setting yet";
    landed();
    EXPECT_TRUE(passes.empty());
    EXPECT_TRUE(store.run("old-finished").has_value());
    EXPECT_FALSE(app->settings().historyPrunedAt.has_value());

    // Switched off before being seen: seeing it now still deletes nothing.
    app->editSettings([](services::AppSettings& settings) {
        settings.pruneHistoryDaily = false;
        settings.retentionNoticeSeen = true;
    });
    EXPECT_TRUE(pruner->isWaiting()) << "switched off";
    landed();
    EXPECT_TRUE(passes.empty());
    EXPECT_TRUE(store.run("older-finished").has_value());

    // Switched on: the waiting pass runs at once, then daily.
    app->editSettings([](services::AppSettings& settings) { settings.pruneHistoryDaily = true; });
    ASSERT_TRUE(eventually([&] { return passes.size() == 1; }));
    EXPECT_EQ(passes[0], std::optional<std::int64_t>(2));
    EXPECT_TRUE(app->settings().historyPrunedAt.has_value());
    ASSERT_EQ(clock->delays.size(), 1u);

    // Off again: the daily pass due then deletes nothing and waits.
    app->editSettings([](services::AppSettings& settings) { settings.pruneHistoryDaily = false; });
    store.saveRun(runEnded("aged", RunStatus::canceled, 31));
    ASSERT_TRUE(ui::test::ManualTimer::elapse(*clock));
    EXPECT_TRUE(pruner->isWaiting());
    landed();
    EXPECT_EQ(passes.size(), 1u);
    EXPECT_TRUE(store.run("aged").has_value());
}

} // namespace
} // namespace tarq::features::settings
