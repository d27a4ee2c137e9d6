#include "core/Regex.h"

#include "core/tests/UTF16Mapping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tarq {
namespace {

Regex compiled(std::string_view pattern, RegexOptions options = {}) {
    auto regex = Regex::compile(pattern, options);
    EXPECT_TRUE(regex.has_value()) << pattern;
    return *regex;
}

TEST(RegexTest, RefusesPatternsThatDoNotCompile) {
    for (const char* pattern : {"[a-", "(abc", "a{2,1}", "*", "\\", "x\xFF"}) {
        const auto regex = Regex::compile(pattern);
        ASSERT_FALSE(regex.has_value()) << pattern;
        EXPECT_FALSE(regex.error().message.empty()) << pattern;
    }
}

TEST(RegexTest, SearchesAnywhereAndMatchesWhole) {
    struct Case {
        const char* pattern;
        const char* text;
        bool found;
        bool whole;
    };
    const Case cases[] = {
        {"[0-9]", "abc7def", true, false},
        {"[0-9]", "abcdef", false, false},
        {"^[a-z]+$", "abc", true, true},
        {"^[a-z]+$", "abc1", false, false},
        {"\\d{3}-\\d{4}", "call 555-1234 now", true, false},
        {"\\p{Lu}\\p{Ll}+", "\xC3\x89t\xC3\xA9", true, true}, // Ete with accents
        {"caf\\x{e9}", "caf\xC3\xA9", true, true},
        {"", "", true, true},
        {"a|", "b", true, false},
    };
    for (const auto& c : cases) {
        const Regex regex = compiled(c.pattern);
        EXPECT_EQ(regex.search(c.text), c.found) << c.pattern << " in " << c.text;
        EXPECT_EQ(regex.matchesWhole(c.text), c.whole) << c.pattern << " on " << c.text;
    }
}

TEST(RegexTest, ReportsByteOffsetsIntoUTF8Text) {
    // "e-acute 12 u-umlaut 345": digits at bytes 2-3 and 6-8.
    const std::string text = "\xC3\xA9"
                             "12\xC3\xBC"
                             "345";
    const auto all = compiled("(\\d)(\\d)(x)?").findAll(text);
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].range, (ByteRange{2, 4}));
    EXPECT_EQ((*all)[1].range, (ByteRange{6, 8}));
    ASSERT_EQ((*all)[0].groups.size(), 3u);
    EXPECT_EQ((*all)[0].groups[0], (ByteRange{2, 3}));
    EXPECT_EQ((*all)[0].groups[1], (ByteRange{3, 4}));
    EXPECT_FALSE((*all)[0].groups[2].has_value());

    const auto first = compiled("\\p{L}").firstMatch(text.substr(2));
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ((*first)->range, (ByteRange{2, 4}));
    EXPECT_EQ(compiled("z").firstMatch(text).value(), std::nullopt);
}

TEST(RegexTest, StepsOverEmptyMatchesByCodePoint) {
    const auto all = compiled("x*").findAll("\xC3\xA9x");
    ASSERT_TRUE(all.has_value());
    std::vector<ByteRange> ranges;
    for (const auto& match : *all) {
        ranges.push_back(match.range);
    }
    EXPECT_EQ(ranges, (std::vector<ByteRange>{{0, 0}, {2, 3}, {3, 3}}));
}

TEST(RegexTest, HonoursOptions) {
    EXPECT_EQ(compiled("^abc$").search("x\nABC\ny"), false);
    EXPECT_EQ(compiled("^abc$", {.caseInsensitive = true, .multiline = true}).search("x\nABC\ny"),
              true);
    EXPECT_EQ(compiled("a.b").search("a\nb"), false);
    EXPECT_EQ(compiled("a.b", {.dotMatchesAll = true}).search("a\nb"), true);
    EXPECT_EQ(compiled("(?i)stra\\x{df}e").search("STRASSE"), true); // full case folding
}

TEST(RegexTest, GivesUpOnRunawayBacktracking) {
    const std::string text = std::string(40, 'a') + "!";
    const auto result = compiled("^(a+)+$").search(text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "regular expression took too long to match");
}

TEST(RegexTest, CacheKeepsTheMostRecentlyUsedPatterns) {
    RegexCache cache(2);
    ASSERT_TRUE(cache.get("a").has_value());
    ASSERT_TRUE(cache.get("b").has_value());
    ASSERT_TRUE(cache.get("a").has_value()); // a is now the most recent
    ASSERT_TRUE(cache.get("c").has_value());
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.contains("a"));
    EXPECT_FALSE(cache.contains("b"));
    EXPECT_TRUE(cache.contains("c"));

    // Options are part of the key, and failures are kept like successes.
    EXPECT_FALSE(cache.contains("c", {.caseInsensitive = true}));
    EXPECT_FALSE(cache.get("[").has_value());
    EXPECT_TRUE(cache.contains("["));
    EXPECT_EQ(cache.get("c", {.caseInsensitive = true})->search("C"), true);
    EXPECT_EQ(cache.get("c")->search("C"), false);
}

TEST(RegexTest, CacheServesManyThreadsAtOnce) {
    // More patterns than the cache holds, so threads evict each other's entries
    // while others are still matching with them.
    RegexCache cache(8);
    constexpr int kPatterns = 20;
    std::atomic<int> wrong = 0;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&cache, &wrong, t] {
            for (int i = 0; i < 400; ++i) {
                const int n = (i * 7 + t) % kPatterns;
                const std::string pattern = "^x{" + std::to_string(n) + "}$";
                const auto regex = cache.get(pattern);
                const bool ok = regex.has_value() && regex->pattern() == pattern &&
                                regex->matchesWhole(std::string(n, 'x')) == true &&
                                regex->search(std::string(n + 1, 'x')) == false;
                wrong += ok ? 0 : 1;
            }
        });
    }
    threads.clear();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(cache.size(), 8u);

    // The shared cache behind Regex::cached hands out working patterns too.
    const auto shared = Regex::cached("[0-9]+");
    ASSERT_TRUE(shared.has_value());
    EXPECT_TRUE(RegexCache::shared().contains("[0-9]+"));
    EXPECT_EQ(shared->search("v12"), true);
}


// UTF-16 text is searched in place, and must give what UTF-8 text gives with
// offsets moved to UTF-16 units: across accents, combining marks and pairs.
TEST(RegexTest, UTF16SearchAgreesWithUTF8) {
    const std::string grinning = "\xF0\x9F\x98\x80"; // U+1F600, a surrogate pair in UTF-16
    struct Case {
        const char* pattern;
        std::string text;
    };
    const Case cases[] = {
        {"(\\d)(\\d)(x)?", "\xC3\xA9" "12\xC3\xBC" "345"},
        {".", grinning + "a"},
        {"\\p{So}+", "a" + grinning + grinning + "b"},
        {"e\\p{Mn}", "ce\xCC\x81" "e"},
        {"\\X", "e\xCC\x81" + grinning + "\r\n"},
        {"x*", grinning + "x" + grinning},
        {"(?i)\\x{df}", "STRASSE \xC3\x9F"},
        {"^$", ""},
    };
    for (const auto& c : cases) {
        const Regex regex = compiled(c.pattern);
        const test::UTF16Mapping mapped(c.text);
        const auto bytes = regex.findAll(c.text);
        const auto units = regex.findAll(mapped.text);
        ASSERT_TRUE(bytes.has_value() && units.has_value()) << c.pattern;
        ASSERT_EQ(units->size(), bytes->size()) << c.pattern;
        for (std::size_t i = 0; i < bytes->size(); ++i) {
            const auto& byMatch = (*bytes)[i];
            const auto& unitMatch = (*units)[i];
            EXPECT_EQ(unitMatch.range, (UTF16Range{mapped.unitAtByte[byMatch.range.begin],
                                                   mapped.unitAtByte[byMatch.range.end]}))
                << c.pattern << " match " << i;
            ASSERT_EQ(unitMatch.groups.size(), byMatch.groups.size()) << c.pattern;
            for (std::size_t g = 0; g < byMatch.groups.size(); ++g) {
                const auto& group = byMatch.groups[g];
                EXPECT_EQ(unitMatch.groups[g],
                          group ? std::optional(UTF16Range{mapped.unitAtByte[group->begin],
                                                           mapped.unitAtByte[group->end]})
                                : std::nullopt)
                    << c.pattern << " group " << g + 1;
            }
        }
        EXPECT_EQ(regex.search(mapped.text), regex.search(c.text)) << c.pattern;
        EXPECT_EQ(regex.matchesWhole(mapped.text), regex.matchesWhole(c.text)) << c.pattern;
        const auto first = regex.firstMatch(mapped.text);
        ASSERT_TRUE(first.has_value()) << c.pattern;
        EXPECT_EQ(first->has_value() ? std::optional((*first)->range) : std::nullopt,
                  units->empty() ? std::nullopt : std::optional(units->front().range))
            << c.pattern;
    }
}

TEST(RegexTest, UTF16StepsOverEmptyMatchesByCodePointAndGivesUp) {
    const std::u16string pair = {0xD83D, 0xDE00};
    const auto all = compiled("x*").findAll(pair);
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].range, (UTF16Range{0, 0}));
    EXPECT_EQ((*all)[1].range, (UTF16Range{2, 2})) << "never inside the pair";

    const std::u16string lone = {u'a', 0xD83D, u'b'};
    EXPECT_EQ(compiled("^a.b$").matchesWhole(lone), true) << "an unpaired surrogate is one character";

    const auto runaway = compiled("^(a+)+$").search(std::u16string(40, u'a') + u"!");
    ASSERT_FALSE(runaway.has_value());
    EXPECT_EQ(runaway.error().message, "regular expression took too long to match");
}

TEST(RegexTest, UTF16SearchesShareTheProcessWideCache) {
    const std::string pattern = "^utf16-shared-[0-9]+$";
    ASSERT_FALSE(RegexCache::shared().contains(pattern));
    const auto regex = Regex::cached(pattern);
    ASSERT_TRUE(regex.has_value());
    EXPECT_EQ(regex->matchesWhole(u"utf16-shared-42"), true);
    EXPECT_TRUE(RegexCache::shared().contains(pattern));
    EXPECT_EQ(Regex::cached(pattern)->search(std::string("utf16-shared-7")), true);
}

} // namespace
} // namespace tarq
