#include "core/ToolInput.h"

#include "core/ToolError.h"

#include "tests/support/Printers.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarq {
namespace {

using test::thrown;

ToolInput inputOf(JSONValue arguments) {
    return ToolInput{.arguments = std::move(arguments)};
}

TEST(ToolInputTest, Strings) {
    const auto input = inputOf(JSONValue::object({{"path", "a.txt"}, {"count", 5}, {"empty", ""}}));
    EXPECT_EQ(input.string("path"), "a.txt");
    EXPECT_EQ(input.string("empty"), "");
    EXPECT_EQ(input.optionalString("name"), std::nullopt);
    EXPECT_EQ(input.optionalString("count"), std::nullopt);
    for (const char* key : {"name", "count"}) {
        const auto error = thrown<ToolError>([&] { input.string(key); });
        ASSERT_TRUE(error) << key;
        EXPECT_EQ(error->status(), ToolStatus::invalidInput);
        EXPECT_EQ(error->failure().message, std::string(key) + " must be a string");
        EXPECT_EQ(error->failure().recovery, "Correct the arguments and call again.");
    }
}

TEST(ToolInputTest, NonObjectArgumentsHaveNoKeys) {
    for (const JSONValue& arguments : {JSONValue(), JSONValue::array({"path"}), JSONValue("path")}) {
        const auto input = inputOf(arguments);
        EXPECT_TRUE(thrown<ToolError>([&] { input.string("path"); })) << arguments.serialized();
        EXPECT_TRUE(input.strings("path").empty());
        EXPECT_TRUE(input.stringMap("path").empty());
        EXPECT_EQ(input.integer("path", 7), 7);
        EXPECT_EQ(input.number("path", 1.5), 1.5);
        EXPECT_TRUE(input.boolean("path", true));
    }
}

TEST(ToolInputTest, Numbers) {
    struct Row {
        JSONValue value;
        std::int64_t integer;
        std::optional<double> number; // not checked when absent
    };
    const std::vector<Row> rows = {
        {3, 3, 3.0},
        {3.0, 3, 3.0},
        {-0.0, 0, -0.0},
        {3.5, -1, 3.5},
        {8'999'999'999'999'998.0, 8'999'999'999'999'998, 8'999'999'999'999'998.0},
        {9e15, -1, 9e15},
        {1e300, -1, 1e300},
        {std::numeric_limits<double>::quiet_NaN(), -1, std::nullopt},
        {"3", -1, -2},
        {true, -1, -2},
    };
    for (const auto& row : rows) {
        const auto input = inputOf(JSONValue::object({{"n", row.value}}));
        EXPECT_EQ(input.integer("n", -1), row.integer) << row.value.serialized();
        if (row.number) {
            EXPECT_EQ(input.number("n", -2), *row.number) << row.value.serialized();
        }
    }
}

TEST(ToolInputTest, BooleansAndLists) {
    const auto input = inputOf(JSONValue::object({
        {"yes", true},
        {"no", false},
        {"one", 1},
        {"text", "true"},
        {"list", JSONValue::array({"a", 1, "b", nullptr, JSONValue::array({"c"})})},
        {"single", "a"},
        {"none", JSONValue::array()},
        {"env", JSONValue::object({{"A", "1"}, {"B", 2}})},
    }));
    EXPECT_TRUE(input.boolean("yes", false));
    EXPECT_FALSE(input.boolean("no", true));
    EXPECT_TRUE(input.boolean("one", true));
    EXPECT_FALSE(input.boolean("text", false));
    EXPECT_EQ(input.strings("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(input.strings("single").empty());
    EXPECT_TRUE(input.strings("none").empty());
    EXPECT_EQ(input.stringMap("env"), (std::map<std::string, std::string>{{"A", "1"}}));
    EXPECT_TRUE(input.stringMap("single").empty());
}

TEST(ToolInputTest, EqualityCoversTheIdempotencyKey) {
    const auto plain = inputOf(JSONValue::object({{"a", 1}}));
    auto keyed = plain;
    keyed.idempotencyKey = "k1";
    EXPECT_NE(plain, keyed);
    EXPECT_EQ(plain, inputOf(JSONValue::object({{"a", 1}})));
    EXPECT_EQ(plain.hash(), inputOf(JSONValue::object({{"a", 1}})).hash());

    const ToolRequirements first{{Capability::FileRead{"/a"}, Capability::Network{"h"}},
                                 ApprovalTier::readOnly, "read"};
    const ToolRequirements swapped{{Capability::Network{"h"}, Capability::FileRead{"/a"}},
                                   ApprovalTier::readOnly, "read"};
    EXPECT_NE(first, swapped);
    EXPECT_EQ(first.hash(), ToolRequirements(first).hash());
}

} // namespace
} // namespace tarq
