#include "desktop/AutomationSupport.h"

#include "core/ToolError.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

namespace tarq::desktop {
namespace {

using Groups = std::vector<std::vector<std::optional<std::string>>>;

TEST(AutomationSupportTest, RegexGroupsKeepAbsentGroupsAndOptions) {
    struct Case {
        const char* label;
        const char* pattern;
        std::string text;
        std::uint32_t options;
        Groups expected;
    };
    const Case cases[] = {
        {"only the second alternative takes part", "(a+)|(b+)", "xbbx", 0,
         {{"bb", std::nullopt, "bb"}}},
        {"every match in order", "(\\d)", "1a2", 0, {{"1", "1"}, {"2", "2"}}},
        {"case-insensitive bit", "abc", "ABC", regexCaseInsensitive, {{"ABC"}}},
        {"dot matches line separators bit", "a.b", "a\nb", regexDotMatchesLineSeparators,
         {{"a\nb"}}},
        {"without the bit the dot stops at a line end", "a.b", "a\nb", 0, {}},
        {"non-ASCII text", "(é+)", "caféé!", 0, {{"éé", "éé"}}},
        {"a pattern that does not compile", "(", "(", 0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(regexGroups(c.pattern, c.text, c.options), c.expected) << c.label;
}

TEST(AutomationSupportTest, TypedFailureBecomesItsResult) {
    const TypedFailure failure(ToolStatus::timedOut, "timeout", "Waited 2 s", "Try again", true,
                               JSONValue::object({{"role", "AXButton"}}));
    const ToolResult result = failure.result();
    EXPECT_EQ(result.status, ToolStatus::timedOut);
    EXPECT_EQ(result.summary, "Waited 2 s");
    EXPECT_EQ(result.output, JSONValue::object({{"role", "AXButton"}}));
    EXPECT_EQ(result.failure, (ToolFailure{"timeout", "Waited 2 s", "Try again", true}));
    EXPECT_STREQ(failure.what(), "Waited 2 s");
}

TEST(AutomationSupportTest, NonEmptyStringRefusesBlankText) {
    const ToolInput input{JSONValue::object({{"title", " x "}, {"blank", " \n\t"}, {"n", 1}})};
    EXPECT_EQ(nonEmptyString(input, "title"), " x ");
    const auto blank = test::thrown<ToolError>([&] { nonEmptyString(input, "blank"); });
    ASSERT_TRUE(blank);
    EXPECT_STREQ(blank->what(), "blank is empty");
    const auto number = test::thrown<ToolError>([&] { nonEmptyString(input, "n"); });
    ASSERT_TRUE(number);
    EXPECT_STREQ(number->what(), "n must be a string");
}

} // namespace
} // namespace tarq::desktop
