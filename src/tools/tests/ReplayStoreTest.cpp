#include "tools/ReplayStore.h"

#include "tests/support/Eventually.h"
#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <future>

namespace tarq::tools {
namespace {

using Kind = ReplayStore::Turn::Kind;
using tarq::test::eventually;

TEST(ReplayStoreTest, KeepsResultsPerRun) {
    ReplayStore store;
    EXPECT_EQ(store.claim("run-1", "k", {}).kind, Kind::first);
    store.store("run-1", "k", ToolResult::success(1, "one"));
    store.settle("run-1", "k");
    const auto replay = store.claim("run-1", "k", {});
    EXPECT_EQ(replay.kind, Kind::replay);
    EXPECT_EQ(replay.stored->output, JSONValue(1));
    EXPECT_EQ(store.claim("run-2", "k", {}).kind, Kind::first);
    store.settle("run-2", "k");
    store.forgetRun("run-1");
    EXPECT_EQ(store.claim("run-1", "k", {}).kind, Kind::first);
}

// When the first call stores nothing, the duplicates take over one at a time,
// oldest first; a stopped duplicate leaves the line.
TEST(ReplayStoreTest, HandsAFailedKeyToTheNextInLine) {
    ReplayStore store;
    ASSERT_EQ(store.claim("run", "k", {}).kind, Kind::first);
    std::stop_source stopSecond;
    auto first = std::async(std::launch::async, [&] { return store.claim("run", "k", {}); });
    ASSERT_TRUE(eventually([&] { return store.waiting("k") == 1; }));
    auto second = std::async(std::launch::async,
                             [&] { return store.claim("run", "k", stopSecond.get_token()); });
    ASSERT_TRUE(eventually([&] { return store.waiting("k") == 2; }));
    auto third = std::async(std::launch::async, [&] { return store.claim("run", "k", {}); });
    ASSERT_TRUE(eventually([&] { return store.waiting("k") == 3; }));

    stopSecond.request_stop();
    EXPECT_EQ(second.get().kind, Kind::canceled);
    EXPECT_EQ(store.waiting("k"), 2u);

    store.settle("run", "k"); // failed: nothing stored
    EXPECT_EQ(first.get().kind, Kind::first);
    EXPECT_EQ(store.waiting("k"), 1u);
    store.store("run", "k", ToolResult::success("ok", "ok"));
    store.settle("run", "k");
    const auto replay = third.get();
    EXPECT_EQ(replay.kind, Kind::replay);
    EXPECT_EQ(replay.stored->output, JSONValue("ok"));
    EXPECT_EQ(store.waiting("k"), 0u);
}

} // namespace
} // namespace tarq::tools
