#include "services/LiveHub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarq::services {
namespace {

using Text = LiveUpdateCases::Text;

std::vector<std::string> drained(Subscription<LiveUpdate>& subscription) {
    std::vector<std::string> texts;
    while (auto update = subscription.tryNext())
        texts.push_back(std::get<Text>(*update).delta);
    return texts;
}

TEST(LiveHubTest, SubscribersReceiveLaterUpdatesInOrderUntilTheRunFinishes) {
    LiveHub hub;
    auto early = hub.subscribe("run");
    hub.publish("run", Text{"1"});
    auto late = hub.subscribe("run");
    auto other = hub.subscribe("other");
    hub.publish("run", Text{"2"});
    hub.publish("run", LiveUpdateCases::Finished{RunStatus::succeeded});
    hub.finish("run");
    hub.publish("run", Text{"after"});

    EXPECT_EQ(std::get<Text>(*early.next()).delta, "1");
    EXPECT_EQ(std::get<Text>(*early.next()).delta, "2");
    EXPECT_EQ(*early.next(), LiveUpdate(LiveUpdateCases::Finished{RunStatus::succeeded}));
    EXPECT_EQ(early.next(), std::nullopt);
    EXPECT_EQ(std::get<Text>(*late.next()).delta, "2");
    EXPECT_TRUE(other.tryNext() == std::nullopt && !other.isFinished());
}

TEST(LiveHubTest, ASlowSubscriberKeepsTheNewestUpdatesAndLeavingOneKeepsTheOthers) {
    LiveHub hub;
    auto slow = hub.subscribe("run");
    auto leaving = hub.subscribe("run");
    leaving.cancel();
    for (std::size_t i = 1; i <= LiveHub::kKeep + 1; ++i)
        hub.publish("run", Text{std::to_string(i)});
    const auto texts = drained(slow);
    ASSERT_EQ(texts.size(), LiveHub::kKeep);
    EXPECT_EQ(texts.front(), "2");
    EXPECT_EQ(texts.back(), std::to_string(LiveHub::kKeep + 1));
    EXPECT_TRUE(drained(leaving).empty());
}

} // namespace
} // namespace tarq::services
