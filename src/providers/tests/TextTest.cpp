#include "providers/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace tarq::providers {
namespace {

TEST(TextTest, RepairsEachIllFormedSequenceWithOneReplacement) {
    const struct {
        const char* label;
        std::string bytes;
        std::string text;
    } rows[] = {
        {"valid text unchanged", "a\u00E9\u2603\U0001F600", "a\u00E9\u2603\U0001F600"},
        {"stray continuation byte",
         "a\x80"
         "b",
         "a\uFFFD"
         "b"},
        {"cut three-byte character", "a\xE2\x98", "a\uFFFD"},
        {"cut four-byte character then text",
         "\xF0\x9F\x98"
         "b",
         "\uFFFD"
         "b"},
        {"overlong form", "\xC0\xAF", "\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead bytes", "\xFE\xFF", "\uFFFD\uFFFD"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(repairedUTF8(row.bytes), row.text) << row.label;
        EXPECT_EQ(isWellFormedUTF8(row.bytes), row.bytes == row.text) << row.label;
    }
}

// The validity check reads in vector-sized blocks: a fault anywhere in a long
// text, and a character split across two blocks, are judged as the repair does.
TEST(TextTest, TheValidityCheckAgreesWithTheRepairAcrossBlocks) {
    for (std::size_t at = 0; at < 200; at += 7) {
        for (const std::string_view inserted : {"\xFF", "\xE2\x98", "\u2603", "\U0001F600"}) {
            std::string bytes(200, 'x');
            bytes.insert(at, inserted);
            EXPECT_EQ(isWellFormedUTF8(bytes), repairedUTF8(bytes) == bytes) << at;
        }
    }
}

TEST(TextTest, TrimsSpacesAndOptionallyLineBreaks) {
    EXPECT_EQ(trimmedSpaces(" \t\u2003x y\u00A0 "), "x y");
    EXPECT_EQ(trimmedSpaces("\nx\n"), "\nx\n");
    EXPECT_EQ(trimmedSpaces("\r\n x \u2028", true), "x");
    EXPECT_EQ(trimmedSpaces(" \u3000 "), "");
}

} // namespace
} // namespace tarq::providers
