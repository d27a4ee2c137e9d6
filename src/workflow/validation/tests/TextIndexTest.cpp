#include "workflow/validation/TextIndex.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace tarq::workflow::validation {
namespace {

// Enough texts to grow the table several times, of every length around the
// eight-byte steps the hash reads, some differing only in their last byte.
std::vector<std::string> manyTexts() {
    std::vector<std::string> texts{"", "a", "b", "ab", "ba", "abcdefgh", "abcdefgi", "abcdefghi"};
    for (int i = 0; i < 2'000; ++i)
        texts.push_back(fmt::format("{}{}", std::string(static_cast<std::size_t>(i % 19), 's'), i));
    return texts;
}

TEST(TextIndexTest, KeepsTheFirstValueOfEachTextThroughGrowth) {
    const auto texts = manyTexts();
    TextIndex<std::size_t> index;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto [kept, added] = index.tryAdd(texts[i], i);
        EXPECT_TRUE(added) << texts[i];
        EXPECT_EQ(*kept, i) << texts[i];
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto [kept, added] = index.tryAdd(texts[i], i + 100'000);
        EXPECT_FALSE(added) << texts[i];
        EXPECT_EQ(*kept, i) << texts[i];
    }
    EXPECT_EQ(index.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto* found = index.find(texts[i]);
        ASSERT_NE(found, nullptr) << texts[i];
        EXPECT_EQ(*found, i) << texts[i];
    }
}

TEST(TextIndexTest, FindsNothingForTextsNeverAdded) {
    TextIndex<int> index;
    EXPECT_FALSE(index.contains(""));
    EXPECT_FALSE(index.contains("s1"));
    const auto texts = manyTexts();
    for (const auto& text : texts)
        index.tryAdd(text, 1);
    for (const auto* missing : {"c", "abcdefg", "abcdefghij", "s2000", "sss2", "s 1"})
        EXPECT_FALSE(index.contains(missing)) << missing;
}

} // namespace
} // namespace tarq::workflow::validation
