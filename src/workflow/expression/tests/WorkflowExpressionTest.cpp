#include "workflow/expression/WorkflowExpression.h"

#include "workflow/expression/tests/ExpressionTestSupport.h"

namespace tarq::workflow {
namespace {

ExpressionContext sampleContext() {
    auto context = testing::fixedContext();
    context.vars = {{"list", JSONValue::array({1, 2})}, {"t", "tee"}, {"flag", true}};
    context.params = {{"email", "ada@example.org"}};
    context.steps = {{"a", JSONValue::object({{"ok", true}})}};
    return context;
}

WorkflowExpressionError interpolationError(std::string_view text, const ExpressionContext& context) {
    try {
        WorkflowExpression::interpolate(text, context);
        ADD_FAILURE() << text << " interpolated";
    } catch (const WorkflowExpressionError& error) {
        return error;
    }
    return WorkflowExpressionError("", -1);
}

TEST(WorkflowExpressionTest, InterpolatesTemplates) {
    auto context = sampleContext();
    struct Case {
        const char* text;
        JSONValue expected;
    };
    const Case cases[] = {
        {"hello", JSONValue("hello")},
        {"price $$5", JSONValue("price $$5")},
        {"a $${{ b", JSONValue("a ${{ b")},
        {"${{ 1 + 2 }}", JSONValue(3)},
        {" ${{ 1 + 2 }}", JSONValue(" 3")},
        {"${{ 1 }}${{ 2 }}", JSONValue("12")},
        {"n=${{ vars.list }}", JSONValue("n=[1,2]")},
        {"${{ null }}x", JSONValue("nullx")},
        {"${{ 'a' }}", JSONValue("a")},
        {"${{ vars.list }}", JSONValue::array({1, 2})},
        {"${{ secret('smtp') }}", JSONValue::object({{"$secret", "smtp"}})},
        {"key: ${{ secret('smtp') }}", JSONValue("key: {\"$secret\":\"smtp\"}")},
        {"${{ '${{ x }}' }}", JSONValue("${{ x }}")},
        {"", JSONValue("")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WorkflowExpression::interpolate(c.text, context), c.expected) << c.text;
    }
}

TEST(WorkflowExpressionTest, ReportsErrorsAtTheirPlaceInTheField) {
    auto context = sampleContext();
    EXPECT_EQ(interpolationError("${{ 1 }}${{ nope }}", context), WorkflowExpressionError("unknown name 'nope'", 12));
    EXPECT_EQ(interpolationError("ab ${{ 1 + }}", context),
              WorkflowExpressionError("unexpected end of expression", 11));
    EXPECT_EQ(interpolationError("ab ${{ 1", context), WorkflowExpressionError("unterminated '${{' (missing '}}')", 3));
    EXPECT_EQ(interpolationError("${{}}", context), WorkflowExpressionError("empty expression", 3));
    // The first failing part stops the rest.
    EXPECT_EQ(interpolationError("${{ a }} ${{ 1 / 0 }}", context).message, "unknown name 'a'");
}

TEST(WorkflowExpressionTest, LimitsInterpolatedText) {
    auto context = sampleContext();
    const std::size_t limit = WorkflowExpression::kMaxInterpolatedBytes;
    context.vars["half"] = JSONValue(std::string(limit / 2, 'x'));
    context.vars["big"] = JSONValue(std::string(limit * 2, 'x'));
    // Each part is within the evaluator's limits, the whole is not.
    EXPECT_EQ(interpolationError("${{ vars.half }}${{ vars.half }}.", context),
              WorkflowExpressionError("interpolated text is larger than 1048576 bytes", 0));
    EXPECT_EQ(WorkflowExpression::interpolate("${{ vars.half }}${{ vars.half }}", context).asString()->size(), limit);
    // A lone part or a text without parts is never limited.
    EXPECT_EQ(WorkflowExpression::interpolate("${{ vars.big }}", context).asString()->size(), 2 * limit);
    std::string plain(limit * 2, 'y');
    EXPECT_EQ(WorkflowExpression::interpolate(plain, context), JSONValue(plain));
}

TEST(WorkflowExpressionTest, EvaluatesFieldsAndValues) {
    auto context = sampleContext();
    EXPECT_EQ(WorkflowExpression::evaluateField("steps.a.ok && vars.flag", context), JSONValue(true));
    EXPECT_EQ(WorkflowExpression::evaluateField("${{ steps.a.ok && vars.flag }}", context), JSONValue(true));
    EXPECT_THROW(WorkflowExpression::evaluateField("  ", context), WorkflowExpressionError);
    EXPECT_EQ(WorkflowExpression::evaluate("'${{ 1 }}'", context), JSONValue("${{ 1 }}"));

    JSONValue input = JSONValue::object({
        {"to", "${{ params.email }}"},
        {"count", 3},
        {"tags", JSONValue::array({"x", "${{ vars.t }}", JSONValue::object({{"n", "${{ 1 + 1 }}"}})})},
        {"password", "${{ secret('smtp') }}"},
        {"${{ keys }}", "kept"},
    });
    JSONValue expected = JSONValue::object({
        {"to", "ada@example.org"},
        {"count", 3},
        {"tags", JSONValue::array({"x", "tee", JSONValue::object({{"n", 2}})})},
        {"password", JSONValue::object({{"$secret", "smtp"}})},
        {"${{ keys }}", "kept"},
    });
    EXPECT_EQ(WorkflowExpression::resolve(input, context), expected);
    EXPECT_THROW(WorkflowExpression::resolve(JSONValue::array({"${{ nope }}"}), context), WorkflowExpressionError);
}

TEST(WorkflowExpressionTest, GivesEachPartItsOwnBudget) {
    auto context = sampleContext();
    context.vars["many"] = JSONValue(JSONValue::Array(150'000, JSONValue(1)));
    // One part nearly spends a budget; two such parts in one template still pass.
    EXPECT_EQ(WorkflowExpression::interpolate("${{ count(vars.many, x => x) }}/${{ count(vars.many, x => x) }}",
                                              context),
              JSONValue("150000/150000"));
    EXPECT_THROW(WorkflowExpression::evaluate("count(vars.many, x => x) + count(vars.many, x => x)", context),
                 WorkflowExpressionError);
}

} // namespace
} // namespace tarq::workflow
