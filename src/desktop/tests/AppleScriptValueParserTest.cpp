#include "desktop/AppleScriptValueParser.h"

#include <gtest/gtest.h>

namespace tarq::desktop {
namespace {

TEST(AppleScriptValueParserTest, ReadsTheSourceForms) {
    using Array = JSONValue::Array;
    using Object = JSONValue::Object;
    const std::vector<std::pair<std::string, std::optional<JSONValue>>> cases = {
        {"", std::nullopt},
        {" \n ", std::nullopt},
        {"  42\n", JSONValue(42)},
        {"-0", JSONValue(0)},
        {"9223372036854775808", JSONValue(9.223372036854776e18)},
        {"3,14", JSONValue(3.14)},
        {"{1,5}", JSONValue(Array{JSONValue(1.5)})},
        {"{1, 5}", JSONValue(Array{JSONValue(1), JSONValue(5)})},
        {"5.", std::nullopt},
        {"1e", std::nullopt},
        {"2E+", std::nullopt},
        {"1e5", JSONValue(100000.0)},
        {"-1.0E+2", JSONValue(-100.0)},
        {".5", std::nullopt},
        {"-", std::nullopt},
        {"true", JSONValue(true)},
        {"truex", std::nullopt},
        {"true1", std::nullopt},
        {"True", std::nullopt},
        {"missing value", JSONValue()},
        {"null", JSONValue()},
        {R"("a\"b\\c\nd")", JSONValue("a\"b\\c\nd")},
        {R"("open)", std::nullopt},
        {"{}", JSONValue(Array{})},
        {"{a:1, a:2}", JSONValue(Object{{"a", JSONValue(2)}})},
        {"{a:1, 2}", std::nullopt},
        {"{1, a:2}", std::nullopt},
        {"{class name:1}", JSONValue(Object{{"class name", JSONValue(1)}})},
        {"{ name :1}", JSONValue(Object{{"name", JSONValue(1)}})},
        {"{|odd key|:1}", JSONValue(Object{{"odd key", JSONValue(1)}})},
        {"{|odd key| :1}", std::nullopt},
        {"{missing value, true}", JSONValue(Array{JSONValue(), JSONValue(true)})},
        {"{kind:document}", std::nullopt},
        {"{1, 2, }", std::nullopt},
        {"1 2", std::nullopt},
        {"{1,\r2}", std::nullopt},
        {"{{1}, {b:\"x\"}}",
         JSONValue(Array{JSONValue(Array{JSONValue(1)}), JSONValue(Object{{"b", JSONValue("x")}})})},
        {"date \"Monday\"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(AppleScriptValueParser::parse(text), expected) << text;
}

TEST(AppleScriptValueParserTest, DeepNestingIsUnparseableNotACrash) {
    EXPECT_EQ(AppleScriptValueParser::parse(std::string(100'000, '{') + std::string(100'000, '}')),
              std::nullopt);
    const int depth = AppleScriptValueParser::maxDepth;
    EXPECT_TRUE(AppleScriptValueParser::parse(std::string(depth, '{') + std::string(depth, '}')));
    EXPECT_FALSE(
        AppleScriptValueParser::parse(std::string(depth + 1, '{') + std::string(depth + 1, '}')));
}

} // namespace
} // namespace tarq::desktop
