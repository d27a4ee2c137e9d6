#include "core/Channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarq {
namespace {

using namespace std::chrono_literals;

std::vector<int> drain(Channel<int>& channel)
{
    std::vector<int> items;
    while (auto item = channel.tryNext()) {
        items.push_back(*item);
    }
    return items;
}

TEST(ChannelTest, DeliversInOrderThenEndsAfterClose)
{
    Channel<std::string> channel;
    EXPECT_TRUE(channel.send("a"));
    EXPECT_TRUE(channel.send("b"));
    EXPECT_TRUE(channel.close());
    EXPECT_FALSE(channel.send("c"));
    EXPECT_FALSE(channel.close(std::make_exception_ptr(std::runtime_error("late"))))
        << "the first close stands";
    EXPECT_EQ(channel.next({}), "a");
    EXPECT_EQ(channel.next({}), "b");
    EXPECT_EQ(channel.next({}), std::nullopt);
    EXPECT_EQ(channel.next({}), std::nullopt) << "the end is seen again";
    EXPECT_TRUE(channel.isFinished());
}

TEST(ChannelTest, KeepNewestDropsTheOldestItemsAndCountsThem)
{
    struct Case {
        std::string label;
        std::size_t limit;
        int sent;
        std::vector<int> kept;
        std::uint64_t dropped;
    };
    const Case cases[] = {
        {"under the limit", 3, 2, {0, 1}, 0},
        {"at the limit", 3, 3, {0, 1, 2}, 0},
        {"over the limit", 3, 7, {4, 5, 6}, 4},
        {"limit of one", 1, 4, {3}, 3},
    };
    for (const auto& c : cases) {
        Channel<int> channel(KeepNewest{c.limit});
        for (int i = 0; i < c.sent; ++i) {
            EXPECT_TRUE(channel.send(i)) << c.label;
        }
        EXPECT_EQ(channel.droppedCount(), c.dropped) << c.label;
        EXPECT_EQ(drain(channel), c.kept) << c.label;
    }
}

TEST(ChannelTest, CloseWithErrorRethrowsItAfterTheBufferedItems)
{
    Channel<int> channel;
    channel.send(1);
    channel.close(std::make_exception_ptr(std::runtime_error("stream broke")));
    EXPECT_EQ(channel.next({}), 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            channel.next({});
            ADD_FAILURE() << "no error after draining";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "stream broke");
        }
    }
    EXPECT_THROW(channel.tryNext(), std::runtime_error);
}

TEST(ChannelTest, CloseWakesAWaitingConsumer)
{
    Channel<int> channel;
    auto consumer = std::async(std::launch::async, [&] { return channel.next({}); });
    channel.close();
    EXPECT_EQ(consumer.get(), std::nullopt);
}

TEST(ChannelTest, StopEndsAWaitingConsumerWithCancellation)
{
    Channel<int> channel;
    std::stop_source stop;
    std::promise<void> waiting;
    auto consumer = std::async(std::launch::async, [&] {
        waiting.set_value();
        return channel.next(stop.get_token());
    });
    waiting.get_future().wait();
    stop.request_stop();
    EXPECT_THROW(consumer.get(), CancellationError);

    channel.send(1);
    EXPECT_THROW(channel.next(stop.get_token()), CancellationError) << "a stop wins over items";
    EXPECT_EQ(channel.tryNext(), 1) << "the item stays for others";
}

TEST(ChannelTest, NextUntilTellsATimeoutFromTheEnd)
{
    Channel<int> channel;
    EXPECT_EQ(channel.nextUntil(std::chrono::steady_clock::now() + 2ms, {}), std::nullopt);
    EXPECT_FALSE(channel.isFinished());
    channel.send(5);
    EXPECT_EQ(channel.nextUntil(std::chrono::steady_clock::now() - 1s, {}), 5);
    channel.close();
    EXPECT_EQ(channel.nextUntil(std::chrono::steady_clock::now() + 1s, {}), std::nullopt);
    EXPECT_TRUE(channel.isFinished());
}

TEST(ChannelTest, ManyProducersAndConsumersPassEveryItemExactlyOnce)
{
    constexpr int producers = 4;
    constexpr int perProducer = 2000;
    constexpr int consumers = 3;
    auto channel = std::make_shared<Channel<int>>();

    std::vector<std::future<std::vector<int>>> taken;
    for (int c = 0; c < consumers; ++c) {
        taken.push_back(std::async(std::launch::async, [channel] {
            std::vector<int> items;
            while (auto item = channel->next({})) {
                items.push_back(*item);
            }
            return items;
        }));
    }
    std::vector<std::thread> senders;
    for (int p = 0; p < producers; ++p) {
        senders.emplace_back([channel, p] {
            for (int i = 0; i < perProducer; ++i) {
                channel->send(p * perProducer + i);
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    channel->close();

    std::vector<int> seen(producers * perProducer, 0);
    for (auto& consumer : taken) {
        const auto items = consumer.get();
        // Each producer's items reach a consumer in the order they were sent.
        std::vector<int> lastOfProducer(producers, -1);
        for (const int item : items) {
            ++seen[item];
            EXPECT_GT(item, lastOfProducer[item / perProducer]);
            lastOfProducer[item / perProducer] = item;
        }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), producers * perProducer);
}

} // namespace
} // namespace tarq
