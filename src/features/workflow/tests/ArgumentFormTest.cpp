#include "features/workflow/ArgumentForm.h"

#include "core/ToolManifest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace tarq::features::workflow {
namespace {

using Case = SchemaField::Kind::Case;
using Kind = SchemaField::Kind;

JSONValue json(std::string_view text) {
    return JSONValue::parse(text);
}

SchemaField row(std::string_view schema) {
    const JSONValue parsed = json(schema);
    return SchemaField{.name = "arg", .kind = ArgumentForm::kindOf(parsed), .schema = parsed};
}

std::vector<std::string> namesOf(const std::vector<SchemaField>& rows) {
    std::vector<std::string> names;
    for (const auto& field : rows) {
        names.push_back(field.name);
    }
    return names;
}

TEST(ArgumentFormTest, ClassifiesPropertySchemas) {
    struct Row {
        const char* schema;
        Kind expected;
    };
    const Row rows[] = {
        {R"({"type": "string"})", Case::string},
        {R"({"type": "integer"})", Case::integer},
        {R"({"type": "number"})", Case::number},
        {R"({"type": "boolean"})", Case::boolean},
        {R"({"type": "array"})", Case::array},
        {R"({"type": "object"})", Case::object},
        {R"({})", Case::any},
        {R"({"type": "date"})", Case::any},
        {R"({"type": "null"})", Case::any},
        {R"({"type": 5})", Case::any},
        {R"("string")", Case::any},
        {R"({"type": ["null", "integer"]})", Case::integer},
        {R"({"type": [1, "null", "number", "string"]})", Case::number},
        {R"({"type": ["null"]})", Case::any},
        {R"({"type": "integer", "enum": ["b", "a"]})", Kind::enumeration({"b", "a"})},
        {R"({"type": "integer", "enum": ["a", 1]})", Case::integer},
        {R"({"type": "string", "enum": []})", Case::string},
        {R"({"enum": ["only"]})", Kind::enumeration({"only"})},
    };
    for (const auto& [schema, expected] : rows) {
        EXPECT_EQ(ArgumentForm::kindOf(json(schema)), expected) << schema;
    }
}

TEST(ArgumentFormTest, KindsAndRowsCompareAndHashByValue) {
    EXPECT_NE(Kind::enumeration({"a", "b"}), Kind::enumeration({"b", "a"}));
    EXPECT_NE(Kind(Case::string), Kind::enumeration({}));
    std::unordered_set<Kind> kinds = {Case::string, Kind::enumeration({"a"}),
                                      Kind::enumeration({"a"})};
    EXPECT_EQ(kinds.size(), 2u);

    const SchemaField first = row(R"({"type": "string"})");
    SchemaField other = first;
    EXPECT_EQ(std::hash<SchemaField>{}(first), std::hash<SchemaField>{}(other));
    other.required = true;
    EXPECT_NE(first, other);
}

TEST(ArgumentFormTest, RowsPutRequiredFirstThenSortByName) {
    const JSONSchema schema(json(R"({
        "type": "object",
        "properties": {
            "limit": {"type": "integer", "description": "Most lines to read."},
            "path": {"type": "string", "description": "File to read.", "minLength": 1},
            "encoding": {"enum": ["utf-8", "latin1"], "description": 7},
            "beta": {},
            "Zeta": {"type": ["null", "boolean"]}
        },
        "required": ["path", 3, "beta", "Zeta", "missing"]
    })"));
    const auto rows = ArgumentForm::fields(schema);
    EXPECT_EQ(namesOf(rows),
              (std::vector<std::string>{"Zeta", "beta", "path", "encoding", "limit"}));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[2],
              (SchemaField{
                  .name = "path",
                  .kind = Case::string,
                  .required = true,
                  .summary = "File to read.",
                  .schema = json(
                      R"({"type": "string", "description": "File to read.", "minLength": 1})")}));
    EXPECT_EQ(rows[3].kind, Kind::enumeration({"utf-8", "latin1"}));
    EXPECT_EQ(rows[3].summary, "") << "a description that is not text is left out";
    EXPECT_FALSE(rows[4].required);

    EXPECT_EQ(namesOf(ArgumentForm::fields(
                  JSONSchema(json(R"({"properties": {"b": {}, "a": {}}, "required": "a"})")))),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(
        ArgumentForm::fields(JSONSchema(json(R"({"properties": ["a"], "required": ["a"]})")))
            .empty());
    EXPECT_TRUE(ArgumentForm::fields(JSONSchema::any()).empty());
}

TEST(ArgumentFormTest, SummaryLinesNameEachKind) {
    const JSONSchema schema(json(R"({
        "properties": {
            "a": {"type": "string", "description": "A text."},
            "b": {"type": "integer"}, "c": {"type": "number"}, "d": {"type": "boolean"},
            "e": {"type": "array"}, "f": {"type": "object"}, "g": {},
            "h": {"enum": ["fast", "slow"]}
        },
        "required": ["h"]
    })"));
    const std::vector<FieldSummary> expected = {
        {"h", "fast | slow", true, ""},   {"a", "text", false, "A text."},
        {"b", "integer", false, ""},      {"c", "number", false, ""},
        {"d", "true / false", false, ""}, {"e", "list", false, ""},
        {"f", "object", false, ""},       {"g", "any", false, ""},
    };
    EXPECT_EQ(ArgumentForm::summaryLines(schema), expected);
}

TEST(ArgumentFormTest, WritesValuesAsEditableText) {
    struct Row {
        const char* label;
        std::optional<JSONValue> value;
        std::string expected;
    };
    const Row rows[] = {
        {"absent", std::nullopt, ""},
        {"null", JSONValue(), ""},
        {"true", true, "true"},
        {"false", false, "false"},
        {"integer", -42, "-42"},
        {"fraction", 0.5, "0.5"},
        {"whole number", 2.0, "2"},
        {"negative zero", -0.0, "0"},
        {"large whole number", 1e16, "1e+16"},
        {"tenth", 0.1, "0.1"},
        {"text keeps its spaces", "  a b ", "  a b "},
        {"plain words", json(R"(["a", "b"])"), "a\nb"},
        {"empty list", JSONValue::array(), ""},
        {"word with a comma", json(R"(["a,b"])"), R"(["a,b"])"},
        {"word with a line feed", json(R"(["a\nb"])"), R"(["a\nb"])"},
        {"empty word", json(R"(["", "x"])"), R"(["","x"])"},
        {"numbers", json("[1, 2.5]"), "[1,2.5]"},
        {"object", json(R"({"b": 1, "a": [1]})"), json(R"({"b": 1, "a": [1]})").serialized(true)},
    };
    for (const auto& [label, value, expected] : rows) {
        EXPECT_EQ(ArgumentForm::text(value), expected) << label;
    }
}

struct ParseRow {
    const char* label;
    const char* schema;
    std::string text;
    // The value, none for a blank field, or the message when `error` is set.
    std::optional<JSONValue> expected;
    std::string error = {};
};

void checkParses(const ParseRow& parseRow) {
    const auto result = ArgumentForm::parse(parseRow.text, row(parseRow.schema));
    if (!parseRow.error.empty()) {
        ASSERT_FALSE(result.has_value()) << parseRow.label;
        EXPECT_EQ(result.error().message, parseRow.error) << parseRow.label;
        return;
    }
    ASSERT_TRUE(result.has_value()) << parseRow.label << ": " << result.error().message;
    EXPECT_EQ(*result, parseRow.expected) << parseRow.label;
}

TEST(ArgumentFormTest, ReadsScalarRows) {
    const char* integerMessage =
        "Enter a whole number, or an expression such as ${{ params.count }}.";
    const char* numberMessage = "Enter a number, or an expression such as ${{ params.ratio }}.";
    const char* booleanMessage = "Enter true or false, or an expression.";
    const ParseRow rows[] = {
        {"blank text", R"({"type": "string"})", " \n\t ", std::nullopt},
        {"blank choice", R"({"enum": ["a"]})", "  ", std::nullopt},
        {"blank integer", R"({"type": "integer", "minimum": 4})", "\n", std::nullopt},
        {"blank object", R"({"type": "object"})", "", std::nullopt},
        {"text keeps its spaces", R"({"type": "string"})", "  hi  ", JSONValue("  hi  ")},
        {"integer is trimmed", R"({"type": "integer"})", "  12 \n", JSONValue(12)},
        {"integer with a plus", R"({"type": "integer"})", "+7", JSONValue(7)},
        {"negative integer", R"({"type": "integer"})", "-3", JSONValue(-3)},
        {"integer with a point", R"({"type": "integer"})", "1.0", std::nullopt, integerMessage},
        {"integer with an exponent", R"({"type": "integer"})", "1e3", std::nullopt, integerMessage},
        {"integer too large", R"({"type": "integer"})", "99999999999999999999", std::nullopt,
         integerMessage},
        {"integer just past 64 bits", R"({"type": "integer"})", "9223372036854775808",
         std::nullopt, integerMessage},
        {"integer just below 64 bits", R"({"type": "integer"})", "-9223372036854775809",
         std::nullopt, integerMessage},
        {"largest integer", R"({"type": "integer"})", "9223372036854775807",
         JSONValue(std::int64_t{9223372036854775807})},
        {"comma is no thousands separator", R"({"type": "number"})", "12,345", std::nullopt,
         numberMessage},
        {"integer word", R"({"type": "integer"})", "ten", std::nullopt, integerMessage},
        {"expression in an integer row", R"({"type": "integer", "minimum": 5})",
         " ${{ params.count }} ", JSONValue(" ${{ params.count }} ")},
        {"integer below the minimum", R"({"type": "integer", "minimum": 5})", "3", std::nullopt,
         "less than minimum 5.0"},
        {"decimal comma", R"({"type": "number"})", "2,5", JSONValue(2.5)},
        {"thousands comma is refused, not guessed", R"({"type": "number"})", "1,000",
         std::nullopt, numberMessage},
        {"whole number", R"({"type": "number"})", "3.0", JSONValue(3)},
        {"exponent", R"({"type": "number"})", "-1.5e2", JSONValue(-150)},
        {"large whole number stays a number", R"({"type": "number"})", "1e16", JSONValue(1e16)},
        {"infinity", R"({"type": "number"})", "inf", std::nullopt, numberMessage},
        {"not a number", R"({"type": "number"})", "nan", std::nullopt, numberMessage},
        {"overflow", R"({"type": "number"})", "1e400", std::nullopt, numberMessage},
        {"number word", R"({"type": "number"})", "half", std::nullopt, numberMessage},
        {"YES", R"({"type": "boolean"})", "YES", JSONValue(true)},
        {"No", R"({"type": "boolean"})", " No ", JSONValue(false)},
        {"True", R"({"type": "boolean"})", "True", JSONValue(true)},
        {"false", R"({"type": "boolean"})", "false", JSONValue(false)},
        {"boolean as a digit", R"({"type": "boolean"})", "1", std::nullopt, booleanMessage},
        {"allowed choice", R"({"enum": ["fast", "slow"]})", "slow", JSONValue("slow")},
        {"choice outside the list", R"({"enum": ["fast", "slow"]})", "medium", std::nullopt,
         "value is not one of the allowed values"},
        {"text too short", R"({"type": "string", "minLength": 3})", "ab", std::nullopt,
         "Use at least 3 characters."},
        {"length counts characters", R"({"type": "string", "minLength": 2})", "e\u0301",
         std::nullopt, "Use at least 2 characters."},
        {"text too long", R"({"type": "string", "maxLength": 3})", "abcd", std::nullopt,
         "Use at most 3 characters."},
        {"text off the pattern", R"({"type": "string", "pattern": "^[0-9]+$"})", "12a",
         std::nullopt, "This does not have the expected form (^[0-9]+$)."},
        {"loose number", R"({})", "42", JSONValue(42)},
        {"loose whole number", R"({"enum": [4, "four"]})", "4.0", JSONValue(4)},
        {"loose list", R"({})", " [1, 2.5] ", json("[1, 2.5]")},
        {"loose word", R"({})", " hello ", JSONValue(" hello ")},
    };
    for (const auto& parseRow : rows) {
        checkParses(parseRow);
    }
}

TEST(ArgumentFormTest, ReadsListAndObjectRows) {
    const ParseRow rows[] = {
        {"lines", R"({"type": "array", "items": {"type": "string"}})", "a\nb\nc",
         json(R"(["a", "b", "c"])")},
        {"commas", R"({"type": "array", "items": {"type": "string"}})", "a, b ,\tc",
         json(R"(["a", "b", "c"])")},
        {"no item schema gives texts", R"({"type": "array"})", "x,\n\ny", json(R"(["x", "y"])")},
        {"JSON list", R"({"type": "array", "items": {"type": "integer"}})", "[1, 2.0]",
         json("[1, 2]")},
        {"broken JSON list", R"({"type": "array"})", "[1, 2", std::nullopt,
         "This is not a valid JSON list."},
        {"JSON list with trailing text", R"({"type": "array"})", "[1] and more", std::nullopt,
         "This is not a valid JSON list."},
        {"one element with a comma", R"({"type": "array"})", R"(["a,b"])", json(R"(["a,b"])")},
        {"booleans", R"({"type": "array", "items": {"type": "boolean"}})", "true\nfalse",
         json("[true, false]")},
        {"boolean item in capitals", R"({"type": "array", "items": {"type": "boolean"}})",
         "true, True", std::nullopt, "“True” is not true or false."},
        {"boolean item as a word", R"({"type": "array", "items": {"type": "boolean"}})", "yes",
         std::nullopt, "“yes” is not true or false."},
        {"numbers", R"({"type": "array", "items": {"type": "number"}})", "1, 2.5\n-3e2",
         json("[1, 2.5, -300]")},
        {"infinite item", R"({"type": "array", "items": {"type": "number"}})", "1, inf",
         std::nullopt, "“inf” is not a number."},
        {"NaN item", R"({"type": "array", "items": {"type": "number"}})", "nan", std::nullopt,
         "“nan” is not a number."},
        {"overflowing item", R"({"type": "array", "items": {"type": "number"}})", "2\n1e400",
         std::nullopt, "“1e400” is not a number."},
        {"JSON list with an overflowing number", R"({"type": "array"})", "[1e400]",
         std::nullopt, "This is not a valid JSON list."},
        {"JSON object with an overflowing number", R"({"type": "object"})", R"({"a": 1e400})",
         std::nullopt, R"(Enter a JSON object, for example {"key": "value"}.)"},
        {"integer item beyond 64 bits", R"({"type": "array", "items": {"type": "integer"}})",
         "1, 9223372036854775808", std::nullopt, "“9223372036854775808” is not a whole number."},
        {"number item", R"({"type": "array", "items": {"type": "number"}})", "1\n x y ",
         std::nullopt, "“x y” is not a number."},
        {"integers", R"({"type": "array", "items": {"type": "integer"}})", " 1 \n-2\t",
         json("[1, -2]")},
        {"integer item", R"({"type": "array", "items": {"type": "integer"}})", "1, 1.5, z",
         std::nullopt, "“1.5” is not a whole number."},
        {"only separators", R"({"type": "array"})", ", ,\n ,", JSONValue::array()},
        {"only separators with one item required", R"({"type": "array", "minItems": 1})", ", ,",
         std::nullopt, "Add at least one item."},
        {"too few items", R"({"type": "array", "minItems": 3})", "a, b", std::nullopt,
         "Add at least 3 items."},
        {"item off its schema",
         R"({"type": "array", "items": {"type": "string", "pattern": "^a"}})", "ab, b",
         std::nullopt, "1: does not match pattern ^a"},
        {"object", R"({"type": "object"})", R"( {"k": 2.0, "l": [1.0]} )",
         json(R"({"k": 2, "l": [1]})")},
        {"list in an object row", R"({"type": "object"})", "[1]", std::nullopt,
         R"(Enter a JSON object, for example {"key": "value"}.)"},
        {"word in an object row", R"({"type": "object"})", "key", std::nullopt,
         R"(Enter a JSON object, for example {"key": "value"}.)"},
        {"member off its schema",
         R"({"type": "object", "properties": {"n": {"type": "integer"}}, "required": ["n", "m"]})",
         R"({"n": "x"})", std::nullopt, "m: required property is missing"},
        {"expression in a list row", R"({"type": "array", "minItems": 2})", "${{ steps.a.output }}",
         JSONValue("${{ steps.a.output }}")},
    };
    for (const auto& parseRow : rows) {
        checkParses(parseRow);
    }
}

TEST(ArgumentFormTest, TextOfAValueReadsBackAsTheSameValue) {
    struct Row {
        const char* schema;
        JSONValue value;
    };
    const Row rows[] = {
        {R"({"type": "string"})", "  padded "},
        {R"({"type": "integer"})", -12},
        {R"({"type": "number"})", 0.5},
        {R"({"type": "number"})", 1e16},
        {R"({"type": "number"})", 0.1},
        {R"({"type": "boolean"})", false},
        {R"({"enum": ["fast", "slow"]})", "slow"},
        {R"({"type": "array", "items": {"type": "string"}})", json(R"(["a", "b", "c"])")},
        {R"({"type": "array", "items": {"type": "string"}})", json(R"(["a,b"])")},
        {R"({"type": "array", "items": {"type": "string"}})", json(R"(["", "line\nbreak"])")},
        {R"({"type": "array", "items": {"type": "integer"}})", json("[1, 2]")},
        {R"({"type": "array"})", json(R"(["a", 1, null])")},
        {R"({"type": "object"})", json(R"({"k": [1, "x"], "n": {"deep": true}})")},
        {R"({})", 4.5},
        {R"({})", "hello"},
        {R"({})", json(R"({"a": 1})")},
    };
    for (const auto& [schema, value] : rows) {
        const std::string text = ArgumentForm::text(value);
        const auto back = ArgumentForm::parse(text, row(schema));
        ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message;
        EXPECT_EQ(*back, value) << text;
    }
}

TEST(ArgumentFormTest, ReadsTextWithoutASchema) {
    struct Row {
        const char* text;
        JSONValue expected;
    };
    const Row rows[] = {
        {"42", 42},
        {"4.0", 4},
        {"4.5", 4.5},
        {"-2", -2},
        {"[1, 2.0]", json("[1, 2]")},
        {R"({"a": 1.0})", json(R"({"a": 1})")},
        {R"("quoted")", "quoted"},
        {"true", true},
        {"null", JSONValue()},
        {"  ", ""},
        {"hello", "hello"},
        {"-x", "-x"},
        {" [broken ", " [broken "},
        {"True", "True"},
        {" ${{ params.x }} ", " ${{ params.x }} "},
        {"[${{ params.x }}]", "[${{ params.x }}]"},
        // No non-finite number enters a document: such text stays text.
        {"1e400", "1e400"},
        {"[1, -1e400]", "[1, -1e400]"},
        {R"({"a": 1e999})", R"({"a": 1e999})"},
        {"inf", "inf"},
        {"nan", "nan"},
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(ArgumentForm::parseLoose(text), expected) << text;
    }
}

TEST(ArgumentFormTest, NormalizesWholeNumbersAtAnyDepth) {
    const JSONValue value(JSONValue::Object{
        {"list", JSONValue::Array{2.0, 2.5, 9e15, -0.0}},
        {"nested", JSONValue::Object{{"n", 3.0}}},
        {"text", "3.0"},
    });
    const JSONValue expected(JSONValue::Object{
        {"list", JSONValue::Array{2, 2.5, 9e15, 0}},
        {"nested", JSONValue::Object{{"n", 3}}},
        {"text", "3.0"},
    });
    EXPECT_EQ(ArgumentForm::normalized(value), expected);
}

// A value, a schema and the problem expected of them.
struct ProblemRow {
    const char* label;
    JSONValue value;
    const char* schema;
    std::optional<std::string> expected;
};

TEST(ArgumentFormTest, TellsTextProblemsInFriendlyWords) {
    const ProblemRow rows[] = {
        {"empty text", "", R"({"minLength": 1})", "This cannot be empty."},
        {"short text", "ab", R"({"minLength": 3.0})", "Use at least 3 characters."},
        {"long text", "abcd", R"({"minLength": 1, "maxLength": 3})", "Use at most 3 characters."},
        {"flags count as characters", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7",
         R"({"maxLength": 2})", std::nullopt},
        {"a non-whole bound is ignored", "a", R"({"minLength": 2.5})", std::nullopt},
        {"pattern anywhere", "xx1", R"({"pattern": "[0-9]"})", std::nullopt},
        {"pattern missing", "xx", R"({"pattern": "[0-9]"})",
         "This does not have the expected form ([0-9])."},
        {"pattern that does not compile", "xx", R"({"pattern": "("})", std::nullopt},
        {"length before pattern", "", R"({"minLength": 1, "pattern": "x"})",
         "This cannot be empty."},
        {"empty list", JSONValue::array(), R"({"minItems": 1})", "Add at least one item."},
        {"short list", json("[1]"), R"({"minItems": 2})", "Add at least 2 items."},
        {"long list is not checked here", json("[1, 2]"), R"({"maxItems": 1})", std::nullopt},
        {"integer", 5, R"({"minLength": 10})", std::nullopt},
        {"schema that is no object", "", R"(["minLength"])", std::nullopt},
    };
    for (const auto& [label, value, schema, expected] : rows) {
        EXPECT_EQ(ArgumentForm::textProblem(value, json(schema)), expected) << label;
    }
}

TEST(ArgumentFormTest, ViolationPrefersFriendlyWordsOnlyForTheValueItself) {
    const ProblemRow rows[] = {
        {"conforming", 3, R"({"type": "integer"})", std::nullopt},
        {"expression is never checked", "${{ x }}", R"({"type": "integer"})", std::nullopt},
        {"wrong type is told by the validator", "ab", R"({"type": "integer", "minLength": 3})",
         "expected integer, got string"},
        {"length in friendly words", "ab", R"({"type": "string", "minLength": 3})",
         "Use at least 3 characters."},
        {"too many items is the validator's", json("[1, 2]"), R"({"type": "array", "maxItems": 1})",
         "more than 1 items"},
        {"element problem names its place", json(R"([1, "x"])"),
         R"({"type": "array", "items": {"type": "integer"}})", "1: expected integer, got string"},
        {"member problem names its place", json(R"({"a": {"b": ""}})"),
         R"({"type": "object", "properties": {"a": {"properties": {"b": {"minLength": 1}}}}})",
         "a.b: shorter than 1 characters"},
    };
    for (const auto& [label, value, schema, expected] : rows) {
        EXPECT_EQ(ArgumentForm::violation(value, row(schema)), expected) << label;
    }
}

TEST(ArgumentFormTest, StubsAStartingValueForEachKind) {
    struct Row {
        const char* label;
        const char* schema;
        JSONValue expected;
        bool passes = true; // the stub meets its own schema
    };
    const Row rows[] = {
        {"default", R"({"type": "string", "default": "x", "minLength": 3})", "x", false},
        {"null default counts as none", R"({"type": "integer", "default": null})", 0},
        {"plain text", R"({"type": "string"})", ""},
        {"text of three characters", R"({"type": "string", "minLength": 3})", "example"},
        {"digits only", R"({"type": "string", "pattern": "^[0-9]+$"})", "0"},
        {"a digit somewhere", R"({"type": "string", "pattern": "[0-9]"})", "a1"},
        {"a home path", R"({"type": "string", "pattern": "^~/"})", "~/"},
        {"no candidate fits", R"({"type": "string", "pattern": "^[A-Z]{3}$"})", "", false},
        {"integer minimum", R"({"type": "integer", "minimum": 3})", 3},
        {"whole number minimum", R"({"type": "integer", "minimum": 2.0})", 2},
        {"fractional minimum is no integer", R"({"type": "integer", "minimum": 2.5})", 0, false},
        {"number minimum", R"({"type": "number", "minimum": 2.5})", 2.5},
        {"whole number minimum of a number", R"({"type": "number", "minimum": 4.0})", 4},
        {"number", R"({"type": "number"})", 0},
        {"boolean", R"({"type": ["null", "boolean"]})", false},
        {"list", R"({"type": "array", "items": {"type": "integer"}})", JSONValue::array()},
        {"list with items required", R"({"type": "array", "minItems": 2,
                                          "items": {"type": "integer", "minimum": 1}})",
         json("[1, 1]")},
        {"list of texts", R"({"type": "array", "minItems": 1.0})", json(R"([""])")},
        {"object", R"({"type": "object", "required": ["b", 1, "a"],
                       "properties": {"a": {"type": "integer"}, "c": {"type": "string"}}})",
         json(R"({"a": 0, "b": ""})")},
        {"anything", R"({})", ""},
        {"first choice", R"({"enum": ["fast", "slow"]})", "fast"},
    };
    for (const auto& [label, schema, expected, passes] : rows) {
        const JSONValue stub = ArgumentForm::stubValue(json(schema));
        EXPECT_EQ(stub, expected) << label;
        const bool conforms = JSONSchema(json(schema)).validate(stub).empty() &&
                              !ArgumentForm::textProblem(stub, json(schema));
        EXPECT_EQ(conforms, passes) << label;
    }
}

TEST(ArgumentFormTest, StubOfAHugeListSchemaStaysSmall) {
    const JSONValue stub = ArgumentForm::stubValue(json(R"({
        "type": "array", "minItems": 1000000000000,
        "items": {"type": "array", "minItems": 1000000000, "items": {"type": "integer"}}
    })"));
    std::size_t elements = stub.asArray()->size();
    for (const auto& inner : *stub.asArray()) {
        elements += inner.asArray()->size();
    }
    EXPECT_GT(elements, 0u);
    EXPECT_LE(elements, 1000u);
}

ToolManifest manifestWith(JSONValue schema, std::vector<JSONValue> examples) {
    ToolManifest manifest;
    manifest.identifier = "files.read";
    manifest.inputSchema = JSONSchema(std::move(schema));
    manifest.examples = std::move(examples);
    return manifest;
}

TEST(ArgumentFormTest, StubsOnlyRequiredArgumentsFallingBackOnTheExample) {
    const JSONValue schema = json(R"({
        "type": "object",
        "properties": {
            "path": {"type": "string", "pattern": "^/"},
            "code": {"type": "string", "pattern": "^[A-Z]{3}$"},
            "folder": {"type": "string", "pattern": "^/"},
            "count": {"type": "integer", "minimum": 1},
            "mode": {"enum": ["a", "b"]},
            "note": {"type": "string"}
        },
        "required": ["path", "code", "folder", "count", "mode", "ghost"]
    })");
    const JSONValue example = json(R"({"path": "/tmp/x", "code": "abc", "count": 9,
                                        "folder": "${{ params.dir }}", "note": "hi"})");
    EXPECT_EQ(JSONValue(ArgumentForm::stub(manifestWith(schema, {example}))),
              json(R"({"path": "/tmp/x", "code": "", "folder": "${{ params.dir }}",
                       "count": 1, "mode": "a"})"));
    EXPECT_EQ(JSONValue(ArgumentForm::stub(manifestWith(schema, {"not an object", example}))),
              json(R"({"path": "", "code": "", "folder": "", "count": 1, "mode": "a"})"));
    EXPECT_TRUE(ArgumentForm::stub(manifestWith(json(R"({"type": "object"})"), {})).empty());
}

} // namespace
} // namespace tarq::features::workflow
