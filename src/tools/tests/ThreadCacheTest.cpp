#include "tools/ThreadCache.h"

#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarq::tools {
namespace {

TEST(ThreadCacheTest, GivesEveryBodyAThreadOfItsOwn) {
    // Two bodies that each wait for the other finish only side by side.
    auto& cache = ThreadCache::shared();
    std::atomic<int> arrived = 0;
    auto meet = [&] {
        ++arrived;
        while (arrived < 2)
            std::this_thread::yield();
    };
    ThreadCache::Body first = meet;
    ThreadCache::Body second = meet;
    auto one = cache.run(first);
    auto two = cache.run(second);
    ASSERT_TRUE(one && two);
    one->wait();
    two->wait();
    EXPECT_EQ(arrived, 2);
}

TEST(ThreadCacheTest, ReusesAWaitingThreadAndEndsItWhenIdle) {
    // Never destroyed, like the shared cache: a thread may still be leaving it.
    static auto* cache = new ThreadCache(64 * 1024, std::chrono::milliseconds(200));
    std::thread::id firstThread;
    std::thread::id secondThread;
    ThreadCache::Body first = [&] { firstThread = std::this_thread::get_id(); };
    cache->run(first)->wait();
    ASSERT_TRUE(test::eventually([] { return cache->idleCount() == 1; }));
    ThreadCache::Body second = [&] { secondThread = std::this_thread::get_id(); };
    cache->run(second)->wait();
    EXPECT_EQ(firstThread, secondThread);
    EXPECT_TRUE(test::eventually([] { return cache->idleCount() == 0; }));
}

} // namespace
} // namespace tarq::tools
