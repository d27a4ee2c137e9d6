#include "tools/files/NameGlob.h"

#include "core/ToolError.h"

#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <string>

namespace tarq::tools {
namespace {

TEST(NameGlobTest, MatchesShellGlobsWithBraceAlternatives) {
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } rows[] = {
        {"*.{dmg,zip,pkg}", "setup.zip", true},
        {"*.{dmg,zip,pkg}", "Setup.PKG", true}, // case folding reaches every alternative
        {"*.{dmg,zip,pkg}", "notes.txt", false},
        {"*.{dmg,zip,pkg}", "a.dmgzip", false},
        {"{a,b}{1,2}.txt", "b2.txt", true},
        {"{a,b}{1,2}.txt", "c1.txt", false},
        {"*.{tar.{gz,xz},zip}", "x.tar.xz", true}, // nested groups
        {"*.{tar.{gz,xz},zip}", "x.tar", false},
        {"report{,-final}.pdf", "report.pdf", true}, // an empty alternative
        {"report{,-final}.pdf", "report-final.pdf", true},
        {"{single}.txt", "{single}.txt", true}, // no comma: literal, as in a shell
        {"{single}.txt", "single.txt", false},
        {"{a,b", "{a,b", true}, // unclosed: literal
        {"{a,b}", "{a,b}", true}, // the pattern as written still matches
        {"\\{a,b}", "a", false},    // escaped: literal
        {"\\{a,b}", "{a,b}", true},
        {"[{]a,b}", "{a,b}", true}, // inside brackets: a member, not a group
        {"[{]a,b}", "a", false},
        {"{[ab],c}x", "bx", true},
        {"*.md", ".hidden.md", true}, // "*" matches a leading "."
        {"{a,{b,c}", "{a,c", true}, // the outer "{" never closes; the inner group expands
        {"{a,{b,c}", "c", false},
        {"{x{a,b}}", "{xb}", true}, // a literal group's inner group expands
        {"}{a,b}}", "}b}", true},   // a "}" without its "{" is literal
        {"{a,[}]b}", "}b", true},   // a "}" in brackets is a member and closes nothing
        {"x\\\\{a,b}", "x\\b", true}, // an escaped backslash leaves the group free
    };
    for (const auto& row : rows)
        EXPECT_EQ(NameGlob(row.pattern).matches(row.name), row.matches)
            << row.pattern << " against " << row.name;
}

TEST(NameGlobTest, RefusesPatternsThatMultiplyBeyondTheLimit) {
    std::string pattern;
    for (int i = 0; i < 10; ++i)
        pattern += "{a,b}"; // exactly 1024
    EXPECT_EQ(NameGlob(pattern).alternatives().size(), NameGlob::kMaxAlternatives);
    EXPECT_EQ(tarq::test::thrown<ToolError>([&] { NameGlob(pattern + "{c,d}"); }),
              ToolError::invalidInput("pattern has more than 1024 brace alternatives"));
    EXPECT_TRUE(NameGlob("*.pdf").alternatives().empty());
}

// Ten groups ahead of unclosed braces up to the length bound: each "{" is
// matched once, where a rescan from every "{" at every expansion step would
// take about a billion steps; one byte more is refused before any work.
TEST(NameGlobTest, ReadsHostileBracesOnceAndRefusesLongerPatterns) {
    std::string groups;
    for (int i = 0; i < 10; ++i)
        groups += "{a,b}";
    const std::string pattern = groups + std::string(NameGlob::kMaxPatternBytes - groups.size(), '{');
    const NameGlob glob(pattern);
    ASSERT_EQ(glob.alternatives().size(), NameGlob::kMaxAlternatives);
    EXPECT_EQ(glob.alternatives().back(), "bbbbbbbbbb" + pattern.substr(groups.size()));
    EXPECT_TRUE(glob.matches("ababababab" + pattern.substr(groups.size())));
    EXPECT_FALSE(glob.matches("ab"));

    EXPECT_EQ(tarq::test::thrown<ToolError>([&] { NameGlob(pattern + "{"); }),
              ToolError::invalidInput("pattern is longer than 1024 bytes; it matches one file "
                                      "name, at most 255 bytes"));
}

} // namespace
} // namespace tarq::tools
