#include "core/JSONSchema.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace tarq {
namespace {

using Violations = std::vector<SchemaViolation>;

// Violations as "path: message" lines, which read well in a failed assertion.
std::vector<std::string> descriptions(const Violations& violations) {
    std::vector<std::string> lines;
    for (const auto& violation : violations) {
        lines.push_back(violation.description());
    }
    return lines;
}

std::vector<std::string> check(const char* schema, const JSONValue& value) {
    return descriptions(JSONSchema(JSONValue::parse(schema)).validate(value));
}

TEST(JSONSchemaTest, DescribesViolationWithPathPrefix) {
    EXPECT_EQ((SchemaViolation{"items.2", "unexpected property"}.description()),
              "items.2: unexpected property");
    EXPECT_EQ((SchemaViolation{"", "value is not one of the allowed values"}.description()),
              "value is not one of the allowed values");
}

TEST(JSONSchemaTest, ReportsEachKeywordWithItsMessage) {
    struct Case {
        const char* label;
        const char* schema;
        JSONValue value;
        std::vector<std::string> expected;
    };
    const std::string acuteE = "e\xCC\x81";
    // clang-format off
    const Case cases[] = {
        // type
        {"type matches", R"({"type":"string"})", "x", {}},
        {"type mismatch", R"({"type":"integer"})", "3", {"expected integer, got string"}},
        {"int is a number", R"({"type":"number"})", 3, {}},
        {"whole number is an integer", R"({"type":"integer"})", 3.0, {}},
        {"huge whole number is an integer", R"({"type":"integer"})", 1e300, {}},
        {"fraction is not an integer", R"({"type":"integer"})", 3.5, {"expected integer, got number"}},
        {"infinity is not an integer", R"({"type":"integer"})", INFINITY, {"expected integer, got number"}},
        {"type list", R"({"type":["string","null"]})", nullptr, {}},
        {"type list mismatch", R"({"type":["string","null"]})", 1, {"expected string or null, got integer"}},
        {"type list skips non-strings", R"({"type":[1,"boolean"]})", "x", {"expected boolean, got string"}},
        {"type list without names", R"({"type":[1,2]})", "x", {}},
        {"type of other kind", R"({"type":5})", "x", {}},
        {"unknown type name", R"({"type":"text"})", "x", {"expected text, got string"}},
        {"type failure stops the step", R"({"type":"string","required":["a"],"enum":["b"]})", JSONValue::object({{"x", 1}}),
         {"expected string, got object"}},
        // enum
        {"enum accepts", R"({"enum":["a","b"]})", "b", {}},
        {"enum rejects", R"({"enum":["a","b"]})", "c", {"value is not one of the allowed values"}},
        {"enum compares cases", R"({"enum":[1]})", 1.0, {"value is not one of the allowed values"}},
        {"empty enum rejects all", R"({"enum":[]})", nullptr, {"value is not one of the allowed values"}},
        {"enum of other kind ignored", R"({"enum":"a"})", "b", {}},
        {"enum then bounds", R"({"enum":[7],"minimum":8})", 5,
         {"value is not one of the allowed values", "less than minimum 8.0"}},
        // minimum and maximum
        {"minimum inclusive", R"({"minimum":1})", 1, {}},
        {"below minimum", R"({"minimum":1})", 0, {"less than minimum 1.0"}},
        {"above maximum", R"({"maximum":2.5})", 3, {"greater than maximum 2.5"}},
        {"large bound with exponent", R"({"maximum":1e16})", 2e16, {"greater than maximum 1e+16"}},
        {"both bounds", R"({"minimum":5,"maximum":1})", 3,
         {"less than minimum 5.0", "greater than maximum 1.0"}},
        {"number against int bound", R"({"minimum":1})", 0.5, {"less than minimum 1.0"}},
        {"ints compared exactly", R"({"maximum":9007199254740992})", 9007199254740993LL,
         {"greater than maximum 9007199254740992.0"}},
        {"NaN never violates", R"({"minimum":1,"maximum":0})", NAN, {}},
        {"bound of other kind ignored", R"({"minimum":"5"})", 1, {}},
        {"bounds ignore strings", R"({"minimum":5})", "1", {}},
        // minLength and maxLength in user-perceived characters
        {"minLength counts clusters", R"({"minLength":2})", acuteE + acuteE, {}},
        {"shorter than", R"({"minLength":2})", acuteE, {"shorter than 2 characters"}},
        {"longer than", R"({"maxLength":3})", "abcd", {"longer than 3 characters"}},
        {"maxLength inclusive", R"({"maxLength":3})", "abc", {}},
        {"whole number length bound", R"({"maxLength":1.0})", "ab", {"longer than 1 characters"}},
        {"fractional length bound ignored", R"({"maxLength":1.5})", "abc", {}},
        // pattern
        {"pattern searches anywhere", R"({"pattern":"[0-9]"})", "abc7", {}},
        {"pattern mismatch", R"({"pattern":"^[a-z]+$"})", "ab1", {"does not match pattern ^[a-z]+$"}},
        {"pattern that does not compile", R"({"pattern":"[a-"})", "x", {}},
        {"pattern of other kind ignored", R"({"pattern":5})", "x", {}},
        {"length and pattern together", R"({"minLength":3,"pattern":"x"})", "ab",
         {"shorter than 3 characters", "does not match pattern x"}},
        {"runaway pattern rejects", R"({"pattern":"^(a+)+$"})", std::string(40, 'a') + "!",
         {"does not match pattern ^(a+)+$"}},
        // minItems, maxItems and items
        {"fewer than", R"({"minItems":2})", JSONValue::array({1}), {"fewer than 2 items"}},
        {"more than", R"({"maxItems":1})", JSONValue::array({1, 2}), {"more than 1 items"}},
        {"items by index", R"({"items":{"type":"string"}})", JSONValue::array({"a", 2, "c", true}),
         {"1: expected string, got integer", "3: expected string, got boolean"}},
        {"items of other kind impose nothing", R"({"items":true})", JSONValue::array({1}), {}},
        {"count bounds ignore strings", R"({"minItems":5})", "ab", {}},
        // properties, required and additionalProperties
        {"required missing", R"({"required":["a","b"]})", JSONValue::object({{"b", 1}}),
         {"a: required property is missing"}},
        {"required skips non-strings", R"({"required":[1,"a"]})", JSONValue::object(),
         {"a: required property is missing"}},
        {"required of other kind ignored", R"({"required":"a"})", JSONValue::object(), {}},
        {"additional absent accepts", R"({"properties":{"a":{"type":"string"}}})", JSONValue::object({{"b", 1}}), {}},
        {"additional true accepts", R"({"additionalProperties":true})", JSONValue::object({{"b", 1}}), {}},
        {"additional of other kind accepts", R"({"additionalProperties":0})", JSONValue::object({{"b", 1}}), {}},
        {"additional false", R"({"properties":{"a":{}},"additionalProperties":false})", JSONValue::object({{"a", 1}, {"b", 1}}),
         {"b: unexpected property"}},
        {"additional schema", R"({"additionalProperties":{"type":"integer"}})", JSONValue::object({{"b", "x"}}),
         {"b: expected integer, got string"}},
        {"properties of other kind", R"({"properties":[1],"additionalProperties":false})", JSONValue::object({{"a", 1}}),
         {"a: unexpected property"}},
        {"keys written unquoted", R"({"additionalProperties":false})", JSONValue::object({{"a.b c", 1}}),
         {"a.b c: unexpected property"}},
        // ignored keywords and schemas
        {"unhonoured keywords",
         R"({"const":1,"anyOf":[{"type":"string"}],"not":{},"format":"date","multipleOf":7,)"
         R"("exclusiveMinimum":10,"uniqueItems":true,"$ref":"#/x","description":"d"})", 3, {}},
        {"schema true", "true", 1, {}},
        {"schema array", R"([{"type":"string"}])", 1, {}},
        {"empty schema", "{}", JSONValue::array({nullptr}), {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.schema, c.value), c.expected) << c.label;
    }
}

TEST(JSONSchemaTest, IntegerBuilderChecksTypeAndBounds) {
    const JSONSchema schema = JSONSchema::integer("count", 1, 10);
    EXPECT_EQ(schema.validate(0), (Violations{{"", "less than minimum 1.0"}}));
    EXPECT_EQ(schema.validate(11), (Violations{{"", "greater than maximum 10.0"}}));
    EXPECT_EQ(schema.validate(3.0), Violations{});
    EXPECT_EQ(schema.validate(10), Violations{});
    EXPECT_EQ(schema.validate(3.5), (Violations{{"", "expected integer, got number"}}));
    EXPECT_EQ(schema.validate("3"), (Violations{{"", "expected integer, got string"}}));
}

TEST(JSONSchemaTest, ObjectBuilderReportsRequiredFirstThenMembers) {
    const JSONSchema schema =
        JSONSchema::object({{"name", JSONSchema::string()}}, {"name", "age"}, false);
    const auto value = JSONValue::object({{"name", 5}, {"extra", true}});
    // Members are visited in ascending key order.
    EXPECT_EQ(schema.validate(value), (Violations{{"age", "required property is missing"},
                                                  {"extra", "unexpected property"},
                                                  {"name", "expected string, got integer"}}));
}

TEST(JSONSchemaTest, PathsJoinKeysAndIndexes) {
    const JSONSchema item = JSONSchema::object({{"name", JSONSchema::string()}}, {"name"}, true);
    const JSONSchema schema = JSONSchema::object(
        {{"items", JSONSchema::array(item)},
         {"address", JSONSchema::object({{"city", JSONSchema::string()}}, {}, true)},
         {"tags", JSONSchema::array(JSONSchema::string())}},
        {}, true);
    const auto value =
        JSONValue::parse(R"({"items":[{"name":1},{}],"address":{"city":false},"tags":["a",2]})");
    EXPECT_EQ(descriptions(schema.validate(value)),
              (std::vector<std::string>{"address.city: expected string, got boolean",
                                        "items.0.name: expected string, got integer",
                                        "items.1.name: required property is missing",
                                        "tags.1: expected string, got integer"}));

    const auto topLevel = JSONSchema::array(item).validate(JSONValue::parse(R"([{"name":true}])"));
    EXPECT_EQ(descriptions(topLevel),
              (std::vector<std::string>{"0.name: expected string, got boolean"}));
}

TEST(JSONSchemaTest, DescendsOnlyAsDeepAsTheSchema) {
    // Far deeper than any call stack could recurse; the schema's two levels
    // bound the walk.
    JSONValue value = JSONValue::array({"leaf"});
    for (int depth = 0; depth < 100000; ++depth) {
        JSONValue::Array wrapper; // moved in: a braced list would copy the whole chain
        wrapper.push_back(std::move(value));
        value = JSONValue(std::move(wrapper));
    }
    const JSONSchema schema = JSONSchema::array(JSONSchema::array(JSONSchema::any()));
    EXPECT_EQ(schema.validate(value), Violations{});
    EXPECT_EQ(
        descriptions(JSONSchema::array(JSONSchema::array(JSONSchema::number())).validate(value)),
        (std::vector<std::string>{"0.0: expected number, got array"}));
}

TEST(JSONSchemaTest, BuildersWriteOnlyTheKeywordsGiven) {
    struct Case {
        const char* label;
        JSONSchema schema;
        const char* raw;
    };
    const Case cases[] = {
        {"any", JSONSchema::any(), "{}"},
        {"plain string", JSONSchema::string(), R"({"type":"string"})"},
        {"full string", JSONSchema::string("d", std::vector<std::string>{"a", "b"}, "^x"),
         R"({"description":"d","enum":["a","b"],"pattern":"^x","type":"string"})"},
        {"empty enum", JSONSchema::string(std::nullopt, std::vector<std::string>{}),
         R"({"enum":[],"type":"string"})"},
        {"pattern not compiled", JSONSchema::string(std::nullopt, std::nullopt, "[a-"),
         R"({"pattern":"[a-","type":"string"})"},
        {"plain integer", JSONSchema::integer(), R"({"type":"integer"})"},
        {"integer bounds", JSONSchema::integer(std::nullopt, -5, 9007199254740993),
         R"({"maximum":9007199254740993,"minimum":-5,"type":"integer"})"},
        {"number", JSONSchema::number("n"), R"({"description":"n","type":"number"})"},
        {"boolean", JSONSchema::boolean(), R"({"type":"boolean"})"},
        {"array", JSONSchema::array(JSONSchema::boolean(), "flags"),
         R"({"description":"flags","items":{"type":"boolean"},"type":"array"})"},
        {"empty object", JSONSchema::object({}, {}, true),
         R"({"additionalProperties":true,"properties":{},"required":[],"type":"object"})"},
        {"object sorts required",
         JSONSchema::object({{"a", JSONSchema::any()}}, {"z", "a"}, false, "o"),
         R"({"additionalProperties":false,"description":"o","properties":{"a":{}},"required":["a","z"],"type":"object"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.schema.raw().serialized(), c.raw) << c.label;
        EXPECT_EQ(c.schema, JSONSchema(JSONValue::parse(c.raw))) << c.label;
    }
}

TEST(JSONSchemaTest, EqualsAndHashesByRawValue) {
    const JSONSchema built = JSONSchema::integer(std::nullopt, 1);
    const JSONSchema parsed(JSONValue::parse(R"({"minimum":1,"type":"integer"})"));
    EXPECT_EQ(built, parsed);
    EXPECT_EQ(std::hash<JSONSchema>{}(built), std::hash<JSONSchema>{}(parsed));
    EXPECT_NE(built, JSONSchema::integer(std::nullopt, 2));
}

TEST(JSONSchemaTest, ValidatesConcurrentlyWithSharedPatterns) {
    const JSONSchema schema =
        JSONSchema::array(JSONSchema::string(std::nullopt, std::nullopt, "^[a-z]+[0-9]$"));
    JSONValue::Array elements;
    for (int i = 0; i < 200; ++i) {
        elements.emplace_back(i % 2 == 0 ? "abc" + std::to_string(i % 10) : std::string("bad"));
    }
    const JSONValue value(std::move(elements));
    std::vector<std::size_t> counts(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < counts.size(); ++t) {
            threads.emplace_back([&, t] { counts[t] = schema.validate(value).size(); });
        }
    }
    EXPECT_EQ(counts, std::vector<std::size_t>(8, 100));
}

} // namespace
} // namespace tarq
