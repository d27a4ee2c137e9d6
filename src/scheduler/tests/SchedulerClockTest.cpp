#include "scheduler/SchedulerClock.h"

#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarq::scheduler {
namespace {

using test::eventually;

const Date T = Date::fromReferenceSeconds(700'000'000);

TEST(ManualSchedulerClockTest, SleepersWakeWhenTheirDeadlineIsReached) {
    ManualSchedulerClock clock(T);
    EXPECT_TRUE(clock.sleepUntil(T, {}));
    EXPECT_EQ(clock.sleeperCount(), 0u);

    std::atomic<int> woke = 0;
    std::jthread five([&] { woke += clock.sleepUntil(T.addingSeconds(5), {}); });
    std::jthread ten([&] { woke += clock.sleepUntil(T.addingSeconds(10), {}); });
    ASSERT_TRUE(eventually([&] { return clock.sleeperCount() == 2; }));
    clock.advance(4);
    clock.set(T); // earlier: wakes nobody
    EXPECT_EQ(clock.now(), T);
    EXPECT_EQ(clock.sleeperCount(), 2u);
    clock.set(T.addingSeconds(20));
    five.join();
    ten.join();
    EXPECT_EQ(woke, 2);
    EXPECT_EQ(clock.sleeperCount(), 0u);

    std::stop_source stop;
    std::atomic<int> result = -1;
    std::jthread canceled([&] { result = clock.sleepUntil(T.addingSeconds(99), stop.get_token()); });
    ASSERT_TRUE(eventually([&] { return clock.sleeperCount() == 1; }));
    stop.request_stop();
    canceled.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(WakeSignalTest, SignalsWithoutWaitersAreRememberedOnce) {
    WakeSignal wake;
    ManualSchedulerClock clock(T);
    wake.signal();
    wake.signal();
    wake.wait({}); // consumes the one pending signal

    std::atomic<int> returned = 0;
    std::jthread a([&] { wake.wait({}); ++returned; });
    std::jthread b([&] { wake.waitUntil(T.addingSeconds(10), clock, {}); ++returned; });
    ASSERT_TRUE(eventually([&] { return wake.waiterCount() == 2; }));
    wake.signal();
    a.join();
    b.join();
    EXPECT_EQ(returned, 2);
    EXPECT_EQ(clock.sleeperCount(), 0u);

    // Nothing pending after a signal that had waiters: the deadline ends this one.
    std::jthread c([&] { wake.waitUntil(T.addingSeconds(10), clock, {}); ++returned; });
    ASSERT_TRUE(eventually([&] { return clock.sleeperCount() == 1; }));
    EXPECT_EQ(returned, 2);
    clock.advance(10);
    c.join();
    EXPECT_EQ(wake.waiterCount(), 0u);

    std::stop_source stop;
    std::jthread d([&] { wake.wait(stop.get_token()); ++returned; });
    ASSERT_TRUE(eventually([&] { return wake.waiterCount() == 1; }));
    stop.request_stop();
    d.join();
    EXPECT_EQ(returned, 4);
}

TEST(SystemSchedulerClockTest, PastDeadlinesReturnAndAStopEndsTheSleep) {
    SystemSchedulerClock clock;
    EXPECT_TRUE(clock.sleepUntil(Date::now().addingSeconds(-1), {}));
    std::stop_source stop;
    std::atomic<int> result = -1;
    std::jthread sleeper([&] { result = clock.sleepUntil(Date::now().addingSeconds(75), stop.get_token()); });
    stop.request_stop();
    sleeper.join();
    EXPECT_EQ(result, 0);
}

} // namespace
} // namespace tarq::scheduler
