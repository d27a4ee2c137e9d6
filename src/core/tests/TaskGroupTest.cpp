#include "core/TaskGroup.h"

#include "core/Channel.h"
#include "core/Sleep.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarq {
namespace {

using test::eventually;

TEST(TaskGroupTest, RunsEveryBodyIncludingOnesSpawnedByBodies)
{
    std::atomic<int> ran = 0;
    TaskGroup group;
    for (int i = 0; i < 10; ++i) {
        group.spawn([&](std::stop_token) {
            ++ran;
            group.spawn([&](std::stop_token) { ++ran; });
        });
    }
    group.wait();
    EXPECT_EQ(ran, 20);
}

TEST(TaskGroupTest, FirstFailureIsRethrownAndCancelsTheRest)
{
    TaskGroup group;
    std::atomic<int> stopped = 0;
    for (int i = 0; i < 3; ++i) {
        group.spawn([&](std::stop_token stop) {
            if (!sleepFor(std::chrono::hours(1), stop)) {
                ++stopped;
                throw CancellationError(); // later than the first failure: not the one rethrown
            }
        });
    }
    group.spawn([](std::stop_token) { throw std::runtime_error("step failed"); });
    try {
        group.wait();
        ADD_FAILURE() << "no failure rethrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "step failed");
    }
    EXPECT_EQ(stopped, 3);
    EXPECT_NO_THROW(group.wait()) << "a failure is rethrown once";
}

TEST(TaskGroupTest, CancelOnFailureDecidesWhetherLaterBodiesSeeAStop)
{
    struct Case {
        std::string label;
        bool cancelOnFailure;
    };
    for (const Case& c : {Case{"cancel", true}, Case{"carry on", false}}) {
        // One worker runs the bodies in order, so the second starts after the
        // first failure was recorded.
        TaskGroup group(TaskGroupOptions{.cancelOnFailure = c.cancelOnFailure, .maxConcurrent = 1});
        std::atomic<bool> sawStop = false;
        std::atomic<bool> ran = false;
        group.spawn([](std::stop_token) { throw std::runtime_error("first"); });
        group.spawn([&](std::stop_token stop) {
            ran = true;
            sawStop = stop.stop_requested();
        });
        EXPECT_THROW(group.wait(), std::runtime_error) << c.label;
        EXPECT_TRUE(ran) << c.label << ": a body queued after a stop still runs";
        EXPECT_EQ(sawStop, c.cancelOnFailure) << c.label;
    }
}

TEST(TaskGroupTest, LimitBoundsHowManyRunAtOnce)
{
    constexpr std::size_t limit = 3;
    TaskGroup group(TaskGroupOptions{.maxConcurrent = limit});
    auto gate = std::make_shared<Channel<int>>(); // closing it lets every waiter through
    std::atomic<int> started = 0;
    std::atomic<int> inside = 0;
    std::atomic<int> mostInside = 0;
    for (int i = 0; i < 10; ++i) {
        group.spawn([&, gate](std::stop_token stop) {
            const int order = ++started;
            const int now = ++inside;
            int most = mostInside;
            while (now > most && !mostInside.compare_exchange_weak(most, now)) {
            }
            if (order <= int(limit)) {
                gate->next(stop); // the first ones hold on until the gate opens
            }
            --inside;
        });
    }
    ASSERT_TRUE(eventually([&] { return started == int(limit); }));
    EXPECT_EQ(started, int(limit)) << "the others wait for a free worker";
    gate->close();
    group.wait();
    EXPECT_EQ(started, 10);
    EXPECT_LE(mostInside, int(limit));
}

TEST(TaskGroupTest, LimitOfOneRunsBodiesInSpawnOrder)
{
    TaskGroup group(TaskGroupOptions{.maxConcurrent = 1});
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 8; ++i) {
        group.spawn([&, i](std::stop_token) {
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
    }
    group.wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(TaskGroupTest, SpawnsFromManyThreadsAllRun)
{
    std::atomic<int> ran = 0;
    TaskGroup group(TaskGroupOptions{.maxConcurrent = 4});
    std::vector<std::thread> spawners;
    for (int t = 0; t < 4; ++t) {
        spawners.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                group.spawn([&](std::stop_token) { ++ran; });
            }
        });
    }
    for (auto& spawner : spawners) {
        spawner.join();
    }
    group.wait();
    EXPECT_EQ(ran, 200);
}

TEST(TaskGroupTest, DestroyingTheGroupStopsAndJoinsItsBodies)
{
    std::atomic<int> stopped = 0;
    std::atomic<int> started = 0;
    {
        TaskGroup group;
        for (int i = 0; i < 3; ++i) {
            group.spawn([&](std::stop_token stop) {
                ++started;
                if (!sleepFor(std::chrono::hours(1), stop)) {
                    ++stopped;
                }
            });
        }
        ASSERT_TRUE(eventually([&] { return started == 3; }));
    }
    EXPECT_EQ(stopped, 3);
}

TEST(TaskGroupTest, AParentStopReachesTheBodies)
{
    std::stop_source parent;
    TaskGroup group(parent.get_token());
    std::atomic<bool> stopped = false;
    group.spawn([&](std::stop_token stop) { stopped = !sleepFor(std::chrono::hours(1), stop); });
    parent.request_stop();
    group.wait();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(group.isStopRequested());

    TaskGroup late(parent.get_token());
    EXPECT_TRUE(late.isStopRequested()) << "a parent stopped already stops the group at once";
}

} // namespace
} // namespace tarq
