#include "features/runs/RunsListModel.h"

#include "ui/Background.h"

#include "persistence/TARQStore.h"
#include "tests/support/TempDir.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>

namespace tarq::features::runs {
namespace {

const Date kT0 = Date::fromUnixSeconds(1'700'000'000);

class RunsListModelTest : public ::testing::Test {
protected:
    RunsListModelTest() : store(dir / "store.sqlite") {}

    // Runs "run-0000" … queued a minute apart, the last one newest.
    void addRuns(int count, const std::string& kind = "agent") {
        for (int i = 0; i < count; ++i) {
            RunRecord run;
            run.id = fmt::format("run-{:04}", i);
            run.kind = kind;
            run.title = fmt::format("Run {}", i);
            run.status = RunStatus::succeeded;
            run.queuedAt = kT0.addingSeconds(60.0 * i);
            store.writeRun(run, run.queuedAt);
        }
    }

    RunPageReader countingPages() {
        return [this, read = runPagesOf(store)](std::int64_t limit, const std::optional<RunPageCursor>& after,
                                                std::optional<RunStatus> status,
                                                const std::optional<std::string>& search) {
            ++pages;
            return read(limit, after, status, search);
        };
    }

    static void waitFetched(RunsListModel& model, const std::function<void()>& start) {
        QSignalSpy fetched(&model, &RunsListModel::fetched);
        start();
        ASSERT_TRUE(fetched.wait(30000));
    }

    tarq::test::TempDir dir;
    persistence::TARQStore store;
    std::atomic<int> pages = 0;
};

TEST_F(RunsListModelTest, PagesThroughTheHistoryAndStopsAtAShortPage) {
    addRuns(61);
    RunsListModel model(countingPages(), 60);
    waitFetched(model, [&] { model.reload(); });
    ASSERT_EQ(model.rows().size(), 60u);
    EXPECT_EQ(model.rows().front().id, "run-0060") << "newest first";
    EXPECT_TRUE(model.hasMore());
    EXPECT_FALSE(model.isLoading());

    waitFetched(model, [&] { model.loadMore(); });
    EXPECT_EQ(model.rows().size(), 61u);
    EXPECT_FALSE(model.hasMore());
    EXPECT_EQ(model.loadError(), std::nullopt);
}

// Each load-more reads on from the last run shown: runs queued or deleted
// above it shift nothing, and runs queued at the same moment are split by id.
TEST_F(RunsListModelTest, LoadMoreFollowsTheLastRunShownWhateverChangedAbove) {
    for (int i = 0; i < 130; ++i) {
        RunRecord run;
        run.id = fmt::format("same-{:03}", i);
        run.kind = "agent";
        run.title = "Same moment";
        run.status = RunStatus::succeeded;
        run.queuedAt = i < 100 ? kT0 : kT0.addingSeconds(60.0 * i);
        store.writeRun(run, run.queuedAt);
    }
    RunsListModel model(countingPages(), 60);
    waitFetched(model, [&] { model.reload(); });
    ASSERT_EQ(model.rows().size(), 60u);
    EXPECT_EQ(model.rows().back().id, "same-070") << "30 later runs, then the tie by id";

    RunRecord newer;
    newer.id = "newest";
    newer.kind = "agent";
    newer.title = "Started meanwhile";
    newer.status = RunStatus::running;
    newer.queuedAt = kT0.addingSeconds(86'400);
    store.writeRun(newer, newer.queuedAt);
    waitFetched(model, [&] { model.loadMore(); });
    ASSERT_EQ(model.rows().size(), 120u);
    EXPECT_EQ(model.rows()[60].id, "same-069") << "no row repeated";

    ASSERT_TRUE(store.deleteRun("same-010")); // the last run shown goes
    waitFetched(model, [&] { model.loadMore(); });
    std::set<std::string> ids;
    for (const auto& run : model.rows())
        ids.insert(run.id);
    EXPECT_EQ(model.rows().size(), 130u);
    EXPECT_EQ(ids.size(), 130u);
    EXPECT_EQ(model.rows().back().id, "same-000");
    EXPECT_FALSE(ids.contains("newest")) << "shown by the next reload, not in the middle";
}

TEST_F(RunsListModelTest, ExactlyOnePageNeedsAnEmptyReadToKnowTheEnd) {
    addRuns(60);
    RunsListModel model(countingPages(), 60);
    waitFetched(model, [&] { model.reload(); });
    EXPECT_EQ(model.rows().size(), 60u);
    EXPECT_TRUE(model.hasMore());
    waitFetched(model, [&] { model.loadMore(); });
    EXPECT_EQ(model.rows().size(), 60u);
    EXPECT_FALSE(model.hasMore());
    EXPECT_EQ(pages, 2);
}

TEST_F(RunsListModelTest, ARareFilterStopsAfterAbout4000ScannedRecords) {
    addRuns(5000);
    RunsListModel model(countingPages(), 60);
    RunFilter filter;
    filter.kinds = {"script"};
    model.setFilter(filter);
    waitFetched(model, [&] { model.reload(); });
    EXPECT_TRUE(model.rows().empty());
    EXPECT_TRUE(model.hasMore());
    EXPECT_EQ(pages, 67);
}

TEST_F(RunsListModelTest, OldestFirstReadsEverythingReversedAndLoadsNoMore) {
    addRuns(130);
    RunsListModel model(countingPages(), 60);
    RunFilter filter;
    filter.newestFirst = false;
    model.setFilter(filter);
    waitFetched(model, [&] { model.reload(); });
    ASSERT_EQ(model.rows().size(), 130u);
    EXPECT_EQ(model.rows().front().id, "run-0000");
    EXPECT_FALSE(model.hasMore());
    const int before = pages;
    model.loadMore();
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(pages, before);
}

TEST_F(RunsListModelTest, AFromBoundStopsReadingADayPastIt) {
    addRuns(3000); // a minute apart: about two days of history
    RunsListModel model(countingPages(), 60);
    RunFilter filter;
    filter.from = kT0.addingSeconds(60.0 * 2990);
    filter.kinds = {"script"}; // nothing matches, so only the bound can stop the read
    model.setFilter(filter);
    waitFetched(model, [&] { model.reload(); });
    EXPECT_FALSE(model.hasMore());
    // 1,440 minutes past the bound plus the ten runs after it: 25 pages of 60.
    EXPECT_EQ(pages, 25);
}

TEST_F(RunsListModelTest, AFailureOnTheFirstPageEmptiesTheListAndALaterLoadMoreKeepsRows) {
    addRuns(61);
    std::atomic<bool> failing = false;
    RunsListModel model(
        [&, read = runPagesOf(store)](std::int64_t limit, const std::optional<RunPageCursor>& after,
                                      std::optional<RunStatus> status,
                                      const std::optional<std::string>& search) -> std::vector<RunRecord> {
            if (failing)
                throw std::runtime_error("The store is busy.");
            return read(limit, after, status, search);
        },
        60);
    waitFetched(model, [&] { model.reload(); });
    failing = true;
    waitFetched(model, [&] { model.loadMore(); });
    EXPECT_EQ(model.rows().size(), 60u) << "a failed load-more keeps the rows";
    EXPECT_EQ(model.loadError(), QStringLiteral("The store is busy."));
    EXPECT_TRUE(model.hasMore());

    waitFetched(model, [&] { model.reload(); });
    EXPECT_TRUE(model.rows().empty());
    EXPECT_FALSE(model.isLoading());
    failing = false;
    waitFetched(model, [&] { model.loadMore(); });
    EXPECT_EQ(model.rows().size(), 60u);
    EXPECT_EQ(model.loadError(), std::nullopt);
}

TEST_F(RunsListModelTest, AnOvertakenReloadChangesNothingEvenWhenItFails) {
    addRuns(3);
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> calls = 0;
    RunsListModel model(
        [&, read = runPagesOf(store)](std::int64_t limit, const std::optional<RunPageCursor>& after,
                                      std::optional<RunStatus> status,
                                      const std::optional<std::string>& search) -> std::vector<RunRecord> {
            if (calls++ == 0) {
                std::unique_lock lock(mutex);
                released.wait(lock, [&] { return release; });
                throw std::runtime_error("The slow read failed.");
            }
            return read(limit, after, status, search);
        },
        60);
    // Released on every way out, so no pool thread stays blocked past the test.
    const auto unblock = [&] {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
    };
    struct Release {
        std::function<void()> release;
        ~Release() { release(); }
    } guard{unblock};
    model.reload();
    // The first reload's read has begun (and blocks) before the second is asked
    // for: the pool may start queued reads in any order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.load() == 1; }, 30000));
    QSignalSpy fetched(&model, &RunsListModel::fetched);
    QSignalSpy errors(&model, &RunsListModel::loadErrorChanged);
    model.reload();
    ASSERT_TRUE(fetched.wait(30000));
    EXPECT_EQ(model.rows().size(), 3u);
    unblock();
    ui::backgroundPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(fetched.count(), 1);
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(model.loadError(), std::nullopt);
    EXPECT_EQ(model.rows().size(), 3u);
    EXPECT_FALSE(model.isLoading());
}

} // namespace
} // namespace tarq::features::runs
