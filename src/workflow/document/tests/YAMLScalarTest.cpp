#include "workflow/document/YAMLScalar.h"

#include "workflow/document/tests/YNodeDump.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarq::workflow {
namespace {

struct Resolution {
    std::string text;
    std::string expected; // dumpValue of the resolved value
};

TEST(YAMLScalarTest, ResolvesExactSpellingsOnly)
{
    const Resolution cases[] = {
        {"", "~"},
        {"~", "~"},
        {"null", "~"},
        {"Null", "~"},
        {"NULL", "~"},
        {"nULL", "\"nULL\""},
        {"true", "true"},
        {"True", "true"},
        {"TRUE", "true"},
        {"tRUE", "\"tRUE\""},
        {"false", "false"},
        {"False", "false"},
        {"FALSE", "false"},
        {"yes", "\"yes\""},
        {"no", "\"no\""},
        {"on", "\"on\""},
        {".inf", "dinf"},
        {"+.Inf", "dinf"},
        {"-.INF", "d-inf"},
        {"-.inf", "d-inf"},
        {".NaN", "dnan"},
        {"0", "i0"},
        {"42", "i42"},
        {"+42", "i42"},
        {"-0", "i0"},
        {"-17", "i-17"},
        {"9223372036854775807", "i9223372036854775807"},
        {"-9223372036854775808", "i-9223372036854775808"},
        {"9223372036854775808", "d9.223372036854776e+18"},
        {"007", "\"007\""},
        {"-01", "\"-01\""},
        {"0x1F", "\"0x1F\""},
        {"0o17", "\"0o17\""},
        {"1_000", "\"1_000\""},
        {"1.5", "d1.5"},
        {"+1.5", "d1.5"},
        {"1.", "d1"},
        {".5", "d0.5"},
        {"-.5", "d-0.5"},
        {"0.25", "d0.25"},
        {"00.5", "\"00.5\""},
        {"1e3", "d1000"},
        {"1E-2", "d0.01"},
        {"2.5e+2", "d250"},
        {"1e999", "dinf"},
        {"01e3", "\"01e3\""},
        {"1e", "\"1e\""},
        {"1e+", "\"1e+\""},
        {".", "\".\""},
        {"+", "\"+\""},
        {"-", "\"-\""},
        {"1.2.3", "\"1.2.3\""},
        {" 1", "\" 1\""},
        {"1 ", "\"1 \""},
    };
    for (const auto& row : cases) {
        const YNode node{YAMLScalar::resolvePlain(row.text)};
        EXPECT_EQ(testing::dumpValue(node), row.expected) << "text '" << row.text << "'";
        // The writer's shortcut may only rule out texts that stay strings.
        if (!row.expected.starts_with('"')) {
            EXPECT_TRUE(YAMLScalar::mayResolveToNonString(row.text)) << "text '" << row.text << "'";
        }
    }
}

TEST(YAMLScalarTest, NegativeZeroFloatKeepsItsSign)
{
    const YNode node{YAMLScalar::resolvePlain("-0.0")};
    ASSERT_NE(node.asDouble(), nullptr);
    EXPECT_TRUE(std::signbit(*node.asDouble()));
}

} // namespace
} // namespace tarq::workflow
