#include "features/code/engine/LineRange.h"

#include <gtest/gtest.h>

namespace tarq::features::code {
namespace {

TEST(LineRangeTest, LineWithItsTerminator) {
    struct Case {
        const char* label;
        std::u16string text;
        Offset at;
        TextRange range;
    };
    const Case cases[] = {
        {"the first line", u"ab\ncd", 1, {0, 3}},
        {"right after a line feed", u"ab\ncd", 3, {3, 2}},
        {"at the end without a terminator", u"ab\ncd", 5, {3, 2}},
        {"at the end after a terminator", u"ab\n", 3, {3, 0}},
        {"CR LF is one terminator", u"ab\r\ncd", 0, {0, 4}},
        {"between CR and LF", u"ab\r\ncd", 3, {0, 4}},
        {"a lone CR", u"ab\rcd", 4, {3, 2}},
        {"a line separator", u"ab\u2028cd\u2029e", 3, {3, 3}},
        {"next line", u"a\u0085b", 0, {0, 2}},
        {"an empty line", u"a\n\nb", 2, {2, 1}},
        {"the empty text", u"", 0, {0, 0}},
        {"clamped below", u"ab\ncd", -3, {0, 3}},
        {"clamped above", u"ab\ncd", 40, {3, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lineRange(c.text, c.at), c.range) << c.label;
}

} // namespace
} // namespace tarq::features::code
