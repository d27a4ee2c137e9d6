#include "features/workflow/ParameterForm.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tarq::features::workflow {
namespace {

using tarq::workflow::WorkflowParameter;
using Type = tarq::workflow::WorkflowParameterType;

WorkflowParameter parameter(std::string name, Type type, std::optional<JSONValue> defaultValue = {},
                            bool required = false) {
    return {std::move(name), type, std::move(defaultValue), "", required};
}

// One parameter "p" and what the form makes of it: a value, nothing (left out)
// or a message.
struct Outcome {
    std::optional<JSONValue> value;
    std::string message;
};

Outcome outcome(const WorkflowParameter& parameter, const std::optional<std::string>& typed) {
    ParameterTexts texts;
    if (typed) {
        texts[parameter.name] = *typed;
    }
    const auto values = ParameterForm::values({parameter}, texts);
    if (!values) {
        return {std::nullopt, values.error().message};
    }
    const auto found = values->find(parameter.name);
    return {found == values->end() ? std::nullopt : std::optional(found->second), ""};
}

TEST(ParameterFormTest, ConvertsTypedTextByType) {
    using Array = JSONValue::Array;
    struct Row {
        const char* label;
        Type type;
        std::string typed;
        std::optional<JSONValue> value; // absent when the text fails
        std::string message = {};
    } rows[] = {
        {"string keeps spaces", Type::string, "  hi there  ", JSONValue("  hi there  ")},
        {"path keeps spaces", Type::path, " ~/a b ", JSONValue(" ~/a b ")},
        {"decimal comma", Type::number, "1,5", JSONValue(1.5)},
        {"whole double becomes integer", Type::number, "2.0", JSONValue(2)},
        {"thousands comma is refused", Type::number, "1,000", std::nullopt,
         "“p” must be a number."},
        {"comma before four digits", Type::number, "1,2500", JSONValue(1.25)},
        {"two commas", Type::number, "1,2,3", std::nullopt, "“p” must be a number."},
        {"spaces around a number", Type::number, " 3.25\n", JSONValue(3.25)},
        {"negative exponent", Type::number, "-5e-1", JSONValue(-0.5)},
        {"huge whole stays floating", Type::number, "1e16", JSONValue(1e16)},
        {"two separators", Type::number, "1.000,5", std::nullopt, "“p” must be a number."},
        {"infinity", Type::number, "inf", std::nullopt, "“p” must be a number."},
        {"not a number", Type::number, "nan", std::nullopt, "“p” must be a number."},
        {"overflow", Type::number, "1e999", std::nullopt, "“p” must be a number."},
        {"trailing word", Type::number, "12 apples", std::nullopt, "“p” must be a number."},
        {"integer with spaces", Type::integer, "  42 ", JSONValue(42)},
        {"integer with plus", Type::integer, "+7", JSONValue(7)},
        {"lowest integer", Type::integer, "-9223372036854775808",
         JSONValue(std::numeric_limits<std::int64_t>::min())},
        {"integer with point", Type::integer, "4.0", std::nullopt, "“p” must be a whole number."},
        {"integer with exponent", Type::integer, "4e2", std::nullopt,
         "“p” must be a whole number."},
        {"integer past the range", Type::integer, "9223372036854775808", std::nullopt,
         "“p” must be a whole number."},
        {"two signs", Type::integer, "+-3", std::nullopt, "“p” must be a whole number."},
        {"true with spaces", Type::boolean, " true ", JSONValue(true)},
        {"false", Type::boolean, "false", JSONValue(false)},
        {"capitalised", Type::boolean, "True", std::nullopt, "“p” must be true or false."},
        {"yes", Type::boolean, "yes", std::nullopt, "“p” must be true or false."},
        {"commas and a blank piece", Type::array, "a, b,,c",
         JSONValue(Array{JSONValue("a"), JSONValue("b"), JSONValue("c")})},
        {"one item per line", Type::array, "first line\n  second\t\n",
         JSONValue(Array{JSONValue("first line"), JSONValue("second")})},
        {"JSON list with whole doubles", Type::array, "[1, 2.0, 2.5]",
         JSONValue(Array{JSONValue(1), JSONValue(2), JSONValue(2.5)})},
        {"unclosed JSON list", Type::array, "[1, 2", std::nullopt, "“p” must be a list."},
        {"braces are plain text", Type::array, "{}", JSONValue(Array{JSONValue("{}")})},
        {"nested whole numbers", Type::object, R"({"n": 3.0, "in": {"m": [4.0, 0.5]}})",
         JSONValue::object(
             {{"n", 3}, {"in", JSONValue::object({{"m", JSONValue::array({4, 0.5})}})}})},
        {"list for an object", Type::object, "[]", std::nullopt, "“p” must be a JSON object."},
        {"word for an object", Type::object, "key: value", std::nullopt,
         "“p” must be a JSON object."},
    };
    for (const Row& row : rows) {
        const Outcome result = outcome(parameter("p", row.type), row.typed);
        EXPECT_EQ(result.value, row.value) << row.label;
        EXPECT_EQ(result.message, row.message) << row.label;
    }
}

TEST(ParameterFormTest, DefaultsAndBlankTextsSupplyNothing) {
    const std::optional<std::string> untouched;
    struct Row {
        const char* label;
        WorkflowParameter parameter;
        std::optional<std::string> typed;
        std::string message = {}; // empty when the parameter is left out
    } rows[] = {
        {"untouched default", parameter("p", Type::integer, JSONValue(5), true), untouched},
        {"typed the default's text", parameter("p", Type::integer, JSONValue(5)), "5"},
        {"typed a list default's lines", parameter("p", Type::array, JSONValue::array({"a", "b"})),
         "a\nb"},
        {"null default untouched", parameter("p", Type::object, JSONValue(nullptr)), untouched},
        {"required with a null default", parameter("p", Type::object, JSONValue(nullptr), true),
         untouched, "“p” is required."},
        {"cleared with a default", parameter("p", Type::string, JSONValue("x"), true), "   "},
        {"cleared optional", parameter("p", Type::number), " \t\n"},
        {"untouched optional", parameter("p", Type::object), untouched},
        {"cleared required", parameter("p", Type::string, std::nullopt, true), "  ",
         "“p” is required."},
        {"untouched required switch", parameter("p", Type::boolean, std::nullopt, true), untouched,
         "“p” is required."},
    };
    for (const Row& row : rows) {
        const Outcome result = outcome(row.parameter, row.typed);
        EXPECT_EQ(result.value, std::nullopt) << row.label;
        EXPECT_EQ(result.message, row.message) << row.label;
    }

    // A switch moved on and back off gives false, not the missing value.
    EXPECT_EQ(outcome(parameter("p", Type::boolean, std::nullopt, true), "false").value,
              JSONValue(false));
    // Text differing from the default only in spaces is the person's own.
    EXPECT_EQ(outcome(parameter("p", Type::integer, JSONValue(5)), " 5").value, JSONValue(5));
}

TEST(ParameterFormTest, CurrentTextIsTheTypedTextOrTheDefaults) {
    const auto list = parameter("tags", Type::array, JSONValue::array({"red", "blue"}));
    EXPECT_EQ(ParameterForm::currentText(list, {}), "red\nblue");
    EXPECT_EQ(ParameterForm::currentText(list, {{"tags", ""}}), "");
    EXPECT_EQ(ParameterForm::currentText(parameter("n", Type::number, JSONValue(2.0)), {}), "2");
    EXPECT_EQ(ParameterForm::currentText(parameter("n", Type::number), {}), "");
}

TEST(ParameterFormTest, ReportsOnlyTheFirstFailureAndKeepsDeclaredNames) {
    const std::vector<WorkflowParameter> parameters{
        parameter("name", Type::string),
        parameter("count", Type::integer),
        parameter("ratio", Type::number),
        parameter("when", Type::string, JSONValue("now")),
    };
    const auto failed =
        ParameterForm::values(parameters, {{"name", "x"}, {"count", "many"}, {"ratio", "lots"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "“count” must be a whole number.");

    const auto passed = ParameterForm::values(
        parameters, {{"name", "x"}, {"count", "3"}, {"ratio", ""}, {"stray", "1"}});
    ASSERT_TRUE(passed);
    EXPECT_EQ(*passed, (JSONValue::Object{{"name", JSONValue("x")}, {"count", JSONValue(3)}}));

    EXPECT_EQ(ParameterForm::values({}, {{"stray", "1"}}), JSONValue::Object{});
}

} // namespace
} // namespace tarq::features::workflow
