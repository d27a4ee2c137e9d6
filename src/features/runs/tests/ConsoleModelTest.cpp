#include "features/runs/console/ConsoleModel.h"

#include "core/UUID.h"
#include "persistence/TARQStore.h"
#include "services/LiveHub.h"
#include "tests/support/TempDir.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace tarq::features::runs {
namespace {

using namespace services;

const Date kT0 = Date::fromUnixSeconds(1'700'000'000);

// A real store file and live hub; the model's ticker is off so each test
// drives flush() and tick() itself.
class ConsoleModelTest : public ::testing::Test {
protected:
    ConsoleModelTest() : store(dir / "store.sqlite") { model.setTicking(false); }

    void saveRun(const std::string& id, RunStatus status) {
        RunRecord run;
        run.id = id;
        run.title = "run";
        run.status = status;
        store.saveRun(run);
    }

    void addEvents(const std::string& runID, int count, RunEvent::Kind kind = RunEvent::Kind::log,
                   std::string prefix = "event ") {
        std::vector<RunEvent> events;
        for (int i = 0; i < count; ++i) {
            RunEvent event;
            event.id = randomUUIDString();
            event.runID = runID;
            event.kind = kind;
            event.timestamp = kT0.addingSeconds(++clock);
            event.text = prefix + std::to_string(clock);
            events.push_back(std::move(event));
        }
        store.appendAll(events);
    }

    ConsoleServices services() {
        auto s = ConsoleServices::over(store, live);
        auto read = s.events;
        s.events = [this, read](const std::string& runID, std::int64_t after, std::int64_t limit) {
            ++pageReads;
            return read(runID, after, limit);
        };
        return s;
    }

    void startAndWait(const std::string& runID) {
        QSignalSpy started(&model, &ConsoleModel::started);
        model.start(runID, services());
        ASSERT_TRUE(started.wait(60000));
    }

    void refreshAndWait() {
        QSignalSpy refreshed(&model, &ConsoleModel::refreshed);
        model.refreshPersisted();
        ASSERT_TRUE(refreshed.wait(60000));
    }

    test::TempDir dir;
    persistence::TARQStore store;
    LiveHub live;
    ConsoleModel model;
    std::atomic<int> pageReads = 0;
    int clock = 0;
};

TEST_F(ConsoleModelTest, ReadsStoredEventsInPagesAndLaterOnlyNewerOnes) {
    saveRun("big", RunStatus::succeeded);
    addEvents("big", 2500);
    startAndWait("big");
    EXPECT_EQ(pageReads, 3);
    EXPECT_EQ(model.buffer().lines().size(), 2500u);
    EXPECT_FALSE(model.isLive());

    saveRun("exact", RunStatus::succeeded);
    addEvents("exact", 1000);
    pageReads = 0;
    startAndWait("exact");
    EXPECT_EQ(pageReads, 2);
    EXPECT_EQ(model.buffer().lines().size(), 1000u);

    addEvents("exact", 3);
    refreshAndWait();
    EXPECT_EQ(model.buffer().lines().size(), 1003u);
    EXPECT_EQ(model.buffer().lines().back().text, "event " + std::to_string(clock));
}

TEST_F(ConsoleModelTest, OverlappingRefreshesAddNoDuplicate) {
    saveRun("r", RunStatus::succeeded);
    addEvents("r", 5);
    startAndWait("r");
    addEvents("r", 4);
    QSignalSpy refreshed(&model, &ConsoleModel::refreshed);
    model.refreshPersisted();
    model.refreshPersisted();
    model.refreshPersisted();
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed.count() >= 2; }, 60000));
    EXPECT_EQ(model.buffer().lines().size(), 9u);
}

TEST_F(ConsoleModelTest, KeepsMatchCountsExactAcrossATrimWithMixedBatches) {
    ConsoleModel small(4);
    small.setTicking(false);
    small.setQuery("error");
    // A live line and stored lines in one batch, out of order inside it.
    small.ingest({{"error late", Level::stderr, kT0.addingSeconds(3)},
                  {"error early", Level::error, kT0.addingSeconds(1)},
                  {"fine", Level::stdout, kT0.addingSeconds(2)}});
    small.flush();
    EXPECT_EQ(small.matches().size(), 2u);
    small.ingest({{"error a", Level::error, kT0.addingSeconds(4)},
                  {"ok", Level::stdout, kT0.addingSeconds(5)},
                  {"error b", Level::error, kT0.addingSeconds(6)}});
    small.flush();
    // Kept: error late (3), error a (4), ok (5), error b (6).
    EXPECT_EQ(small.buffer().dropped(), 2);
    EXPECT_EQ(small.matches(), small.buffer().search("error", LevelSet::all()));
    EXPECT_EQ(small.matches().size(), 3u);
    for (std::size_t i = 1; i < small.buffer().lines().size(); ++i)
        EXPECT_LT(small.buffer().lines()[i - 1].id, small.buffer().lines()[i].id);
}

TEST_F(ConsoleModelTest, FollowsALiveRunAndFlushesAnIdlePartialLine) {
    saveRun("live", RunStatus::running);
    startAndWait("live");
    EXPECT_TRUE(model.isLive());
    live.publish("live", LiveUpdateCases::Text{"hello\nwor"});
    // The follower thread queues; the tick takes what arrived.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            model.tick(Date::now());
            return model.buffer().lines().size() == 1;
        },
        60000));
    EXPECT_EQ(model.buffer().lines().back().text, "hello");
    model.tick(Date::now().addingSeconds(0.2));
    EXPECT_EQ(model.buffer().lines().size(), 1u);
    model.tick(Date::now().addingSeconds(1));
    ASSERT_EQ(model.buffer().lines().size(), 2u);
    EXPECT_EQ(model.buffer().lines().back().text, "wor");

    live.publish("live", LiveUpdateCases::Text{"tail"});
    live.finish("live");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            model.tick(Date::now());
            return !model.isLive();
        },
        60000));
    // The end of the stream commits the unfinished line at once.
    const auto& lines = model.buffer().lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const ConsoleLine& line) { return line.text == "tail"; }),
              1);
}

TEST_F(ConsoleModelTest, NavigatesMatchesCyclicallyAndStopsFollowing) {
    model.ingest({{"error one", Level::error, kT0},
                  {"info", Level::info, kT0},
                  {"error two", Level::error, kT0},
                  {"ERROR three", Level::error, kT0}});
    model.flush();
    model.nextMatch(); // no query yet: nothing
    EXPECT_TRUE(model.follow());
    model.setQuery("error");
    ASSERT_EQ(model.matches().size(), 3u);
    EXPECT_EQ(model.currentMatch(), 2u);
    model.nextMatch();
    EXPECT_EQ(model.currentMatch(), 0u);
    EXPECT_FALSE(model.follow());
    model.previousMatch();
    EXPECT_EQ(model.currentMatch(), 2u);
    // A level change keeps the current match on its line.
    const auto id = model.currentMatchID();
    model.setLevels(LevelSet::of({Level::error}));
    EXPECT_EQ(model.currentMatchID(), id);
}

TEST_F(ConsoleModelTest, CopiesSelectedShownLinesAndClearsTheView) {
    model.ingest({{"a", Level::stdout, kT0}, {"b", Level::stderr, kT0}});
    model.flush();
    const auto all = model.text({});
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1);
    EXPECT_TRUE(all.ends_with("OUT     a\n" + ConsoleBuffer::timestamp(kT0) + "  ERR     b"));
    model.setLevels(LevelSet::of({Level::stdout}));
    EXPECT_EQ(model.text({1}), "");
    EXPECT_EQ(model.text({0, 1}), ConsoleBuffer::render(model.buffer().lines()[0]));

    model.setQuery("a");
    model.clear();
    EXPECT_TRUE(model.visible().empty());
    EXPECT_TRUE(model.matches().empty());
    EXPECT_EQ(model.dropped(), 0);
}

} // namespace
} // namespace tarq::features::runs
