#include "providers/JSONSupport.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

namespace tarq::providers {
namespace {

TEST(JSONSupportTest, ParsesToolArgumentsAsAnObjectOrNothing) {
    const struct {
        const char* label;
        std::string text;
        std::optional<JSONValue> arguments;
    } rows[] = {
        {"empty", "", JSONValue::object()},
        {"spaces and line breaks", " \n\t\r\n ", JSONValue::object()},
        {"object", R"({"path":"/tmp","n":2})", JSONValue::object({{"path", "/tmp"}, {"n", 2}})},
        {"object with spaces around", "\n {\"a\":true} \u00A0", JSONValue::object({{"a", true}})},
        {"array", "[1,2]", std::nullopt},
        {"null", "null", std::nullopt},
        {"string", "\"x\"", std::nullopt},
        {"number", "3", std::nullopt},
        {"unclosed brace", R"({"a":1)", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(parseToolArguments(row.text), row.arguments) << row.label;
}

TEST(JSONSupportTest, ObjSkipsAbsentValuesAndKeepsTheLastOfAKey) {
    EXPECT_EQ(obj({{"a", 1}, {"b", std::nullopt}, {"a", 2}}), JSONValue::object({{"a", 2}}));
    EXPECT_EQ(obj({}), JSONValue::object());
}

} // namespace
} // namespace tarq::providers
