#include "workflow/document/UnicodeScalars.h"

#include <gtest/gtest.h>

namespace tarq::workflow {
namespace {

TEST(UnicodeScalarsTest, RoundTripsEveryEncodedLength)
{
    const std::u32string scalars = U"a\u00E9\u20AC\U0001F600\U0010FFFF";
    const std::string bytes = encodeUTF8(scalars);
    EXPECT_EQ(bytes, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
    EXPECT_EQ(decodeUTF8Scalars(bytes), scalars);
}

TEST(UnicodeScalarsTest, ReplacesEachMalformedByte)
{
    const struct {
        const char* label;
        std::string bytes;
        std::u32string scalars;
    } cases[] = {
        {"stray continuation", "a\x80" "b", U"a\uFFFDb"},
        {"truncated at the end", "a\xE2\x82", U"a\uFFFD\uFFFD"},
        {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"beyond the last scalar", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead", "\xFF" "x", U"\uFFFDx"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(decodeUTF8Scalars(row.bytes), row.scalars) << row.label;
}

} // namespace
} // namespace tarq::workflow
