#include "tools/documents/JSONQuery.h"

#include "core/ToolError.h"

#include <gtest/gtest.h>

namespace tarq::tools {
namespace {

using Steps = std::vector<JSONQuery::Step>;

TEST(JSONQueryTest, ParsesPathsBracketsAndFilters) {
    using K = JSONQuery::Key;
    using I = JSONQuery::Index;
    using A = JSONQuery::All;
    using F = JSONQuery::Filter;
    const std::vector<std::pair<std::string, Steps>> cases{
        {"items[0].name", {K{"items"}, I{0}, K{"name"}}},
        {"items[*].id", {K{"items"}, A{}, K{"id"}}},
        {"items.*.id", {K{"items"}, A{}, K{"id"}}},
        {" $.a.b ", {K{"a"}, K{"b"}}},
        {"a..b.", {K{"a"}, K{"b"}}},
        {"$", {}},
        {"", {}},
        {"a[-1][+2]", {K{"a"}, I{-1}, I{2}}},
        {"[\"a.b\"]['a.b'][a.b]", {K{"a.b"}, K{"a.b"}, K{"a.b"}}},
        {"[\"*\"]", {K{"*"}}},
        {"[]", {K{""}}},
        {"a b.c]", {K{"a b"}, K{"c]"}}},
        {"a[?x==1][0]", {K{"a"}, F{"x", "==", 1}, I{0}}},
        {"[?@.price>10]", {F{"price", ">", 10}}},
        {"[?x>=5]", {F{"x", ">=", 5}}},
        {"[?a==b>c]", {F{"a", "==", "b>c"}}},
        {"[? name == 'Bob' ]", {F{"name", "==", "Bob"}}},
        {"[?name==Bob]", {F{"name", "==", "Bob"}}},
        {"[?n=='20']", {F{"n", "==", "20"}}},
        {"[?f==true]", {F{"f", "==", true}}},
        {"[?f!=null]", {F{"f", "!=", JSONValue()}}},
        {"[?p<2.5]", {F{"p", "<", 2.5}}},
        {"[?p<=1e3]", {F{"p", "<=", 1000.0}}},
        {"[?.>10]", {F{".", ">", 10}}},
    };
    for (const auto& [query, steps] : cases)
        EXPECT_EQ(JSONQuery::parse(query), steps) << query;
}

TEST(JSONQueryTest, RefusesMalformedQueries) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"items[0", "query: missing ]"},
        {"items[?price]", "query: filter must look like [?field==value]"},
        {"items[?price>]", "query: filter must look like [?field==value]"},
        {"items[?==3]", "query: filter must look like [?field==value]"},
    };
    for (const auto& [query, message] : cases) {
        try {
            JSONQuery::parse(query);
            ADD_FAILURE() << query;
        } catch (const ToolError& error) {
            EXPECT_EQ(error.failure().code, "invalid_input") << query;
            EXPECT_EQ(error.failure().message, message) << query;
        }
    }
}

TEST(JSONQueryTest, ComparesNumbersAsNumbersAndEverythingElseAsText) {
    struct Case {
        JSONValue candidate;
        std::string op;
        JSONValue literal;
        bool passes;
    };
    const std::vector<Case> cases{
        {1, "==", 1.0, true},
        {10, ">", 9, true},
        {5, "~=", 5, false},
        {"10", ">", "9", false}, // text order
        {5, "==", "5", true},
        {"null", "==", JSONValue(), true},
        {true, "==", "true", true},
        {"Alice", "~=", "ali", true},
        {"MALIK", "~=", "ali", true},
        {"Bob", "~=", "ali", false},
        {"b", ">=", "b", true},
        {"B", "<", "a", true},
        {JSONValue::array({1}), "==", "[1]", true},
        {JSONValue::object({{"b", 1}, {"a", 2}}), "==", "{\"a\":2,\"b\":1}", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JSONQuery::matches(JSONValue::object({{"f", c.candidate}}), "f", c.op, c.literal),
                  c.passes)
            << c.candidate.serialized() << c.op << c.literal.serialized();
    const auto nested = JSONValue::object(
        {{"owner", JSONValue::object({{"name", "x"}})}, {"tags", JSONValue::array({"t"})}});
    EXPECT_TRUE(JSONQuery::matches(nested, "owner.name", "==", "x"));
    EXPECT_TRUE(JSONQuery::matches(nested, "tags.0", "==", "t"));
    EXPECT_TRUE(JSONQuery::matches(nested, "missing", "!=", 1));
    EXPECT_FALSE(JSONQuery::matches(nested, "missing", "==", 1));
    EXPECT_TRUE(JSONQuery::matches(12, "", ">", 10));
}

TEST(JSONQueryTest, EvaluatesStepsOverArraysAndObjects) {
    const auto document = JSONValue::parse(R"({
        "items": [{"id": 1, "price": 5, "name": "Alice"}, {"id": 2, "price": 15, "name": "MALIK"},
                  {"id": 3, "price": 25, "name": "Bob", "flag": true}, {"id": 4, "flag": "true"}],
        "map": {"b": 2, "a": 1, "0": "zero"},
        "nums": [3, 12, 40],
        "gone": null})");
    const std::vector<std::tuple<std::string, JSONValue, bool>> cases{
        {"items[0].id", JSONValue::array({1}), false},
        {"items[-1].id", JSONValue::array({4}), false},
        {"items[*].id", JSONValue::array({1, 2, 3, 4}), true},
        {"items[?price>10].id", JSONValue::array({2, 3}), true},
        {"items[5]", JSONValue::array(), false},
        {"items[-5]", JSONValue::array(), false},
        {"items.1.id", JSONValue::array({2}), false},
        {"items.-1", JSONValue::array(), false},
        {"items[?price>=15][0]", JSONValue::array(), true},
        {"items[?price>'20'].id", JSONValue::array({1, 3}), true},
        {"items[?missing!=1].id", JSONValue::array({1, 2, 3, 4}), true},
        {"items[?missing==1]", JSONValue::array(), true},
        {"items[?name~=ali].id", JSONValue::array({1, 2}), true},
        {"items[?price~=5]", JSONValue::array(), true},
        {"items[?flag==true].id", JSONValue::array({3, 4}), true},
        {"map[*]", JSONValue::array({"zero", 1, 2}), true},
        {"map.0", JSONValue::array({"zero"}), false},
        {"map[\"*\"]", JSONValue::array(), false},
        {"map[?.>1]", JSONValue::array({"zero", 2}), true}, // "zero" is above "1" as text
        {"nums[?.>10]", JSONValue::array({12, 40}), true},
        {"gone", JSONValue::array({JSONValue()}), false},
    };
    for (const auto& [query, values, multiple] : cases) {
        const auto selection = JSONQuery::evaluate(document, query);
        EXPECT_EQ(JSONValue(selection.values), values) << query;
        EXPECT_EQ(selection.multiple, multiple) << query;
    }
}

} // namespace
} // namespace tarq::tools
