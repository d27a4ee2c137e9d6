#include "core/Sleep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace tarq {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SleepTest, ReturnsTrueOnceTheTimeHasPassed)
{
    struct Case {
        std::string label;
        std::chrono::milliseconds duration;
    };
    const Case cases[] = {{"zero", 0ms}, {"negative", -5ms}, {"short", 3ms}};
    for (const auto& c : cases) {
        const auto start = Clock::now();
        EXPECT_TRUE(sleepFor(c.duration, std::stop_token{})) << c.label;
        EXPECT_GE(Clock::now() - start, c.duration) << c.label;
    }
    EXPECT_TRUE(sleepUntil(Clock::now() - 1s, std::stop_token{})) << "past deadline";
    EXPECT_TRUE(sleepUntil(std::chrono::system_clock::now() + 2ms, std::stop_token{}))
        << "other clock";
}

TEST(SleepTest, StoppedTokenReturnsFalseWithoutWaiting)
{
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(sleepFor(std::chrono::hours(1), stop.get_token()));
    EXPECT_FALSE(sleepUntil(Clock::now() + std::chrono::hours(1), stop.get_token()));
    EXPECT_FALSE(sleepFor(0ms, stop.get_token())) << "a stop wins over a finished sleep";
}

TEST(SleepTest, StopWakesALongSleep)
{
    std::stop_source stop;
    std::promise<void> started;
    // hours::max() also checks that a duration too long to add to now does not overflow.
    auto sleeper = std::async(std::launch::async, [&] {
        started.set_value();
        return sleepFor(std::chrono::hours::max(), stop.get_token());
    });
    started.get_future().wait();
    stop.request_stop();
    EXPECT_FALSE(sleeper.get());
}

} // namespace
} // namespace tarq
