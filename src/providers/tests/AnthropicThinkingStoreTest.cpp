#include "providers/AnthropicThinkingStore.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tarq::providers {
namespace {

ThinkingStore::Stored block(std::string signature, std::int64_t textBlocksBefore = 0) {
    return {JSONValue::object({{"type", "redacted_thinking"}, {"data", std::move(signature)}}),
            textBlocksBefore};
}

std::string idOf(int number) {
    return "toolu_" + std::to_string(number);
}

TEST(AnthropicThinkingStoreTest, KeepsTheNewestFiveHundredTwelveIdsByFirstInsertion) {
    ThinkingStore store;
    for (int number = 0; number < 513; ++number) {
        store.remember({{idOf(number), {block("s")}}});
        if (number == 1)
            store.remember({{idOf(0), {block("again", 2)}}}); // replaced, keeps its age
    }
    EXPECT_EQ(store.size(), ThinkingStore::capacity);
    EXPECT_TRUE(store.stored(idOf(0)).empty()) << "the oldest goes first, even though rewritten";
    EXPECT_EQ(store.stored(idOf(1)), std::vector{block("s")});
    EXPECT_EQ(store.stored(idOf(512)), std::vector{block("s")});
}

TEST(AnthropicThinkingStoreTest, RewritingAnIdReplacesItsListAndEmptyListsAreSkipped) {
    ThinkingStore store;
    store.remember({{"a", {block("1"), block("2", 1)}}, {"b", {}}});
    EXPECT_EQ(store.size(), 1u);
    store.remember({{"a", {block("3")}}});
    EXPECT_EQ(store.stored("a"), std::vector{block("3")});
}

TEST(AnthropicThinkingStoreTest, ForgetDropsOnlyKnownIds) {
    ThinkingStore store;
    store.remember({{"a", {block("1")}}, {"b", {block("2")}}, {"c", {block("3")}}});
    const std::vector<std::string> unknown = {"x", "y"};
    store.forget(unknown);
    EXPECT_EQ(store.size(), 3u);
    const std::vector<std::string> known = {"b", "x"};
    store.forget(known);
    EXPECT_EQ(store.size(), 2u);
    EXPECT_TRUE(store.stored("b").empty());
    // The age order lost "b" too: filling up evicts "a" first, then "c".
    for (int number = 0; number < 511; ++number)
        store.remember({{idOf(number), {block("s")}}});
    EXPECT_TRUE(store.stored("a").empty());
    EXPECT_EQ(store.stored("c"), std::vector{block("3")});
}

TEST(AnthropicThinkingStoreTest, SharedByConcurrentRequests) {
    ThinkingStore store;
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&store, thread] {
            for (int number = 0; number < 400; ++number) {
                const std::string id = idOf(thread * 1000 + number);
                store.remember({{id, {block("s")}}});
                (void)store.stored(id);
                if (number % 3 == 0)
                    store.forget(std::vector{id});
            }
        });
    threads.clear();
    EXPECT_LE(store.size(), ThinkingStore::capacity);
}

} // namespace
} // namespace tarq::providers
