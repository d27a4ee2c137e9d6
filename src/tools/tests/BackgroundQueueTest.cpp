#include "tools/BackgroundQueue.h"

#include "tests/support/Eventually.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace tarq::tools {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundQueueTest, RunsJobsByDueTimeAndSkipsCanceledOnes) {
    std::mutex mutex;
    std::vector<int> ran;
    auto record = [&](int value) {
        return [&, value] {
            std::lock_guard lock(mutex);
            ran.push_back(value);
        };
    };
    {
        BackgroundQueue queue;
        // Holds the queue's one thread until every job is in, so the ones due
        // at once are ordered by the queue and not by when they came.
        std::promise<void> allIn;
        queue.after(-1h, [held = allIn.get_future()] { held.wait(); });
        queue.after(300ms, record(3));
        auto canceled = queue.after(100ms, record(99));
        queue.after(0ms, record(1));
        queue.after(-5s, record(0));
        queue.after(200ms, record(2));
        queue.cancel(canceled);
        allIn.set_value();
        ASSERT_TRUE(test::eventually([&] {
            std::lock_guard lock(mutex);
            return ran.size() == 4;
        }));
        queue.after(1h, record(100)); // dropped when the queue goes
    }
    EXPECT_THAT(ran, ::testing::ElementsAre(0, 1, 2, 3));
}

} // namespace
} // namespace tarq::tools
