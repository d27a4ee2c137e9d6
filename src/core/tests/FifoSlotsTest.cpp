#include "core/FifoSlots.h"

#include "core/Cancellation.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarq {
namespace {

using test::eventually;

// Records the order in which threads got their slots.
class Arrivals {
public:
    void add(std::string name)
    {
        std::lock_guard lock(m_mutex);
        m_names.push_back(std::move(name));
    }
    std::vector<std::string> names()
    {
        std::lock_guard lock(m_mutex);
        return m_names;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_names;
};

TEST(FifoSlotsTest, SlotsGoBackWhenReleasedDestroyedOrMovedOver)
{
    FifoSlots slots(2);
    {
        auto first = slots.acquire({});
        auto second = slots.tryAcquire();
        ASSERT_TRUE(second);
        EXPECT_EQ(slots.available(), 0u);
        EXPECT_FALSE(slots.tryAcquire());
        EXPECT_FALSE(slots.tryAcquireExclusive());

        second->release();
        EXPECT_EQ(slots.available(), 1u);
        FifoSlots::Slot moved = std::move(first);
        EXPECT_FALSE(first);
        EXPECT_EQ(moved.count(), 1u);
        moved = *slots.tryAcquire(); // the slot moved over goes back
        EXPECT_EQ(slots.available(), 1u);
    }
    EXPECT_EQ(slots.available(), 2u);
    auto all = slots.tryAcquireExclusive();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->count(), 2u);
    EXPECT_EQ(slots.available(), 0u);
}

TEST(FifoSlotsTest, AStoppedTokenGetsNoSlotEvenWhenOneIsFree)
{
    FifoSlots slots(1);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(slots.acquire(stop.get_token()), CancellationError);
    EXPECT_THROW(slots.acquireExclusive(stop.get_token()), CancellationError);
    EXPECT_EQ(slots.available(), 1u);
}

TEST(FifoSlotsTest, WaitersAreServedInArrivalOrder)
{
    FifoSlots slots(1);
    auto held = slots.acquire({});
    Arrivals arrivals;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 6; ++i) {
        waiters.emplace_back([&, i] {
            auto slot = slots.acquire({});
            arrivals.add(std::to_string(i));
        });
        ASSERT_TRUE(eventually([&] { return slots.waiterCount() == std::size_t(i + 1); }));
    }
    EXPECT_FALSE(slots.tryAcquire()) << "no overtaking";
    held.release();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(arrivals.names(), (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(slots.available(), 1u);
}

TEST(FifoSlotsTest, ExclusiveWaitsForAllSlotsAndLaterArrivalsQueueBehindIt)
{
    FifoSlots slots(2);
    auto held = slots.acquire({});
    Arrivals arrivals;
    std::thread exclusive([&] {
        auto all = slots.acquireExclusive({});
        arrivals.add("exclusive");
    });
    ASSERT_TRUE(eventually([&] { return slots.waiterCount() == 1; }));
    std::thread single([&] {
        auto slot = slots.acquire({});
        arrivals.add("single");
    });
    ASSERT_TRUE(eventually([&] { return slots.waiterCount() == 2; }));
    EXPECT_EQ(slots.available(), 1u) << "the free slot waits for the exclusive turn";
    EXPECT_FALSE(slots.tryAcquire());

    held.release();
    exclusive.join();
    single.join();
    EXPECT_EQ(arrivals.names(), (std::vector<std::string>{"exclusive", "single"}));
    EXPECT_EQ(slots.available(), 2u);
}

TEST(FifoSlotsTest, AStoppedWaiterLeavesWithoutTakingASlotOrBlockingOthers)
{
    struct Case {
        std::string label;
        bool stoppedWaitsExclusive; // exclusive at the head holds back the free slot
    };
    for (const Case& c : {Case{"stopped single", false}, Case{"stopped exclusive", true}}) {
        FifoSlots slots(2);
        auto held = slots.acquire({});
        std::optional<FifoSlots::Slot> other;
        if (!c.stoppedWaitsExclusive) {
            other = slots.acquire({}); // no slot free: both waiters queue
        }
        std::stop_source stop;
        auto stopped = std::async(std::launch::async, [&] {
            return c.stoppedWaitsExclusive ? slots.acquireExclusive(stop.get_token())
                                           : slots.acquire(stop.get_token());
        });
        ASSERT_TRUE(eventually([&] { return slots.waiterCount() == 1; })) << c.label;
        std::atomic<bool> behindGotSlot = false;
        std::thread behind([&] {
            auto slot = slots.acquire({});
            behindGotSlot = true;
        });
        ASSERT_TRUE(eventually([&] { return slots.waiterCount() == 2; })) << c.label;

        stop.request_stop();
        EXPECT_THROW(stopped.get(), CancellationError) << c.label;
        if (c.stoppedWaitsExclusive) {
            // The slot that was free all along now goes to the waiter behind.
            EXPECT_TRUE(eventually([&] { return behindGotSlot.load(); })) << c.label;
        } else {
            EXPECT_EQ(slots.waiterCount(), 1u) << c.label;
            other.reset();
        }
        behind.join();
        held.release();
        EXPECT_EQ(slots.available(), 2u) << c.label;
        EXPECT_EQ(slots.waiterCount(), 0u) << c.label;
    }
}

TEST(FifoSlotsTest, NeverHandsOutMoreThanItHasUnderContention)
{
    constexpr std::size_t capacity = 3;
    constexpr int threads = 8;
    constexpr int rounds = 400;
    FifoSlots slots(capacity);
    std::atomic<int> inside = 0;
    std::atomic<bool> exclusiveInside = false;
    std::atomic<int> violations = 0;
    std::atomic<int> acquisitions = 0;
    std::atomic<int> cancelled = 0;
    std::vector<std::stop_source> stops(threads);

    // One pass: a single slot, or every tenth time all of them.
    auto pass = [&](int round, const std::stop_token& stop) {
        if (round % 10 == 0) {
            auto all = slots.acquireExclusive(stop);
            exclusiveInside = true;
            violations += inside != 0;
            exclusiveInside = false;
        } else {
            auto slot = slots.acquire(stop);
            violations += ++inside > int(capacity) || exclusiveInside;
            std::this_thread::yield();
            --inside;
        }
        ++acquisitions;
    };
    // Even threads make a fixed number of passes; odd ones go on until
    // stopped, which usually finds them queued.
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const auto stop = stops[t].get_token();
            for (int round = t; t % 2 == 1 || round < rounds + t; ++round) {
                try {
                    pass(round, stop);
                } catch (const CancellationError&) {
                    ++cancelled;
                    return;
                }
            }
        });
    }
    ASSERT_TRUE(eventually([&] { return acquisitions >= rounds; }));
    for (int t = 1; t < threads; t += 2) {
        stops[t].request_stop();
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(violations, 0);
    EXPECT_EQ(cancelled, threads / 2);
    EXPECT_EQ(slots.available(), capacity);
    EXPECT_EQ(slots.waiterCount(), 0u);
}

} // namespace
} // namespace tarq
