#include "agent/RunControl.h"

#include "tests/support/Eventually.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarq::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(RunControlTest, StopBeforeAttachCancelsTheRunOnArrival) {
    RunControl control;
    control.cancel();
    std::stop_source run;
    control.attach(run);
    EXPECT_TRUE(run.stop_requested());
    EXPECT_EQ(control.stopReason(), RunControl::StopReason::user);
}

TEST(RunControlTest, FirstStopReasonWins) {
    RunControl control;
    std::stop_source run;
    control.attach(run);
    control.stop(RunControl::StopReason::timeout);
    control.cancel();
    EXPECT_TRUE(run.stop_requested());
    EXPECT_EQ(control.stopReason(), RunControl::StopReason::timeout);
}

TEST(RunControlTest, ResumeReleasesEveryPausedWait) {
    RunControl control;
    control.pause();
    control.pause();
    std::atomic<int> released = 0;
    std::jthread first([&] {
        control.waitWhilePaused({});
        ++released;
    });
    std::jthread second([&] {
        control.waitWhilePaused({});
        ++released;
    });
    EXPECT_TRUE(control.isPaused());
    control.resume();
    ASSERT_TRUE(test::eventually([&] { return released == 2; }));
    EXPECT_FALSE(control.isPaused());
}

TEST(RunControlTest, CancelAndTheRunTokenBothEndAPausedWait) {
    RunControl control;
    control.pause();
    std::atomic<bool> done = false;
    std::jthread waiter([&] {
        control.waitWhilePaused({});
        done = true;
    });
    control.cancel();
    ASSERT_TRUE(test::eventually([&] { return done.load(); }));
    EXPECT_FALSE(control.isPaused());
    EXPECT_EQ(control.stopReason(), RunControl::StopReason::user);

    RunControl other;
    other.pause();
    std::atomic<bool> ended = false;
    std::jthread tokenWaiter([&](std::stop_token stop) {
        other.waitWhilePaused(stop);
        ended = true;
    });
    tokenWaiter.request_stop();
    ASSERT_TRUE(test::eventually([&] { return ended.load(); }));
    EXPECT_TRUE(other.isPaused());
}

TEST(RunControlTest, WaitReturnsAtOnceWhenNotPausedOrStopped) {
    RunControl control;
    control.waitWhilePaused({});
    control.cancel();
    control.pause();
    control.waitWhilePaused({});
    SUCCEED();
}

TEST(RunControlTest, SteeringDrainsInOrderOfArrival) {
    RunControl control;
    control.steer("one");
    control.steer("two", "id-2");
    control.steer("three");
    using Instruction = RunControl::Instruction;
    EXPECT_THAT(
        control.drainSteering(),
        ElementsAre(Instruction{"one", ""}, Instruction{"two", "id-2"}, Instruction{"three", ""}));
    EXPECT_THAT(control.drainSteering(), IsEmpty());
}

} // namespace
} // namespace tarq::agent
