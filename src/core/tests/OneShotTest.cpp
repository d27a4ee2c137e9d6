#include "core/OneShot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarq {
namespace {

using namespace std::chrono_literals;

enum class Answer { value1, value2, failure };

bool give(OneShot<int>& shot, Answer answer)
{
    switch (answer) {
    case Answer::value1:
        return shot.fulfil(1);
    case Answer::value2:
        return shot.fulfil(2);
    case Answer::failure:
        return shot.fail(std::make_exception_ptr(std::runtime_error("refused")));
    }
    std::unreachable();
}

TEST(OneShotTest, FirstAnswerWinsAndLaterOnesReportFalse)
{
    struct Case {
        std::string label;
        Answer first;
        Answer second;
    };
    const Case cases[] = {
        {"value then value", Answer::value1, Answer::value2},
        {"value then failure", Answer::value1, Answer::failure},
        {"failure then value", Answer::failure, Answer::value2},
    };
    for (const auto& c : cases) {
        OneShot<int> shot;
        EXPECT_TRUE(give(shot, c.first)) << c.label;
        EXPECT_FALSE(give(shot, c.second)) << c.label;
        if (c.first == Answer::failure) {
            EXPECT_THROW(shot.wait({}), std::runtime_error) << c.label;
        } else {
            EXPECT_EQ(shot.wait({}), 1) << c.label;
        }
    }
}

TEST(OneShotTest, HandsAMoveOnlyValueToAWaitingThread)
{
    OneShot<std::unique_ptr<std::string>> shot;
    auto waiter = std::async(std::launch::async, [&] { return shot.wait({}); });
    EXPECT_TRUE(shot.fulfil(std::make_unique<std::string>("done")));
    EXPECT_EQ(*waiter.get(), "done");
}

TEST(OneShotTest, StopAbandonsTheWaitAndALateAnswerIsHarmless)
{
    auto shot = std::make_shared<OneShot<int>>();
    std::stop_source stop;
    std::promise<void> waiting;
    auto waiter = std::async(std::launch::async, [&] {
        waiting.set_value();
        return shot->wait(stop.get_token());
    });
    waiting.get_future().wait();
    stop.request_stop();
    EXPECT_THROW(waiter.get(), CancellationError);

    std::thread late([shot] { EXPECT_TRUE(shot->fulfil(7)); });
    late.join();
    EXPECT_THROW(shot->wait(stop.get_token()), CancellationError) << "a stop wins over an answer";
    EXPECT_EQ(shot->wait({}), 7);
}

TEST(OneShotTest, WaitForGivesUpAtTheDeadlineAndKeepsTheAnswerForLater)
{
    OneShot<int> shot;
    EXPECT_EQ(shot.waitFor(std::chrono::steady_clock::now() + 2ms, {}), std::nullopt);
    shot.fulfil(3);
    EXPECT_EQ(shot.waitFor(std::chrono::steady_clock::now() - 1s, {}), 3)
        << "an answer already there is taken even past the deadline";
}

TEST(OneShotTest, ExactlyOneOfManyRacingAnswerersWins)
{
    OneShot<int> shot;
    std::atomic<int> winners = 0;
    std::atomic<int> winner = -1;
    std::vector<std::thread> answerers;
    for (int i = 0; i < 16; ++i) {
        answerers.emplace_back([&, i] {
            if (shot.fulfil(i)) {
                ++winners;
                winner = i;
            }
        });
    }
    const int value = shot.wait({});
    for (auto& answerer : answerers) {
        answerer.join();
    }
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(value, winner);
}

} // namespace
} // namespace tarq
