#include "features/code/engine/DiagnosticMapper.h"

#include "features/code/engine/EditorDiagnostic.h"

#include <gtest/gtest.h>

namespace tarq::features::code {
namespace {

TEST(DiagnosticMapperTest, MarksTheTokenAtALineAndColumn) {
    struct Case {
        const char* label;
        std::u16string text;
        int line;
        int column;
        TextRange range;
    };
    const std::u16string yaml = u"name: x\n  tool: file.read\nz";
    const Case cases[] = {
        {"the key", yaml, 2, 1, {10, 4}},
        {"the value", yaml, 2, 9, {16, 9}},
        {"past the end marks the last letter", yaml, 2, 40, {24, 1}},
        {"line 0", yaml, 0, 3, {0, 0}},
        {"a negative line", yaml, -2, 1, {0, 0}},
        {"a line past the end", yaml, 5, 1, {27, 0}},
        {"column 0 is the line's start", yaml, 1, 0, {0, 4}},
        {"four spaces, column 1", u"    ", 1, 1, {3, 1}},
        {"four spaces, column 10", u"    ", 1, 10, {0, 1}},
        {"a quoted key with a comma", u"\"a, b\": 1", 1, 1, {0, 6}},
        {"an escaped quote", u"'a\\'b' x", 1, 1, {0, 6}},
        {"an unterminated quote", u"\"abc, d\r\nx", 1, 1, {0, 7}},
        {"no carriage return", u"ab\r\nc", 1, 5, {1, 1}},
        {"an empty line", u"a\n\nb", 2, 1, {2, 0}},
        {"an emoji is one column", u"\U0001F600word: 1", 1, 2, {2, 4}},
        {"flow separators", u"[a,b]", 1, 2, {1, 1}},
        {"a colon inside a value", u"at: 12:30", 1, 5, {4, 5}},
        {"a byte-order mark", u"\uFEFFtool: x", 1, 1, {1, 4}},
        {"a byte-order mark, value", u"\uFEFFtool: x", 1, 7, {7, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiagnosticMapper::range(c.line, c.column, c.text), c.range) << c.label;
}

TEST(EditorDiagnosticTest, IdentityAndSeverityOrder) {
    const EditorDiagnostic a{EditorDiagnostic::Severity::warning, "unknown-field", "no: here", 3, 7};
    EditorDiagnostic b = a;
    b.severity = EditorDiagnostic::Severity::error;
    EXPECT_EQ(a.id(), "3:7:unknown-field:no: here");
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    EXPECT_LT(EditorDiagnostic::Severity::error, EditorDiagnostic::Severity::info);
    EXPECT_EQ(editorSeverity(1), EditorDiagnostic::Severity::warning);
    EXPECT_EQ(editorSeverity(3), std::nullopt);
}

} // namespace
} // namespace tarq::features::code
