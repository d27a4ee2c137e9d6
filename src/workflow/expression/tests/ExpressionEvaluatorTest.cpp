#include "workflow/expression/ExpressionEvaluator.h"
#include "workflow/expression/ExpressionParser.h"

#include "workflow/expression/tests/ExpressionTestSupport.h"

#include <cmath>
#include <limits>

namespace tarq::workflow {
namespace {

using testing::Fails;
using testing::Row;

constexpr std::int64_t kIntMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kIntMin = std::numeric_limits<std::int64_t>::min();
constexpr double kTwoPow63 = 9223372036854775808.0;

ExpressionContext sampleContext() {
    auto context = testing::fixedContext();
    context.vars = {
        {"o", JSONValue::object({{"a", 1}, {"b", JSONValue::object({{"c", "deep"}})}})},
        {"items", JSONValue::array({10, 20, 30})},
        {"flag", true},
        {"max", kIntMax},
        {"min", kIntMin},
    };
    context.params = {{"name", "Ada"}, {"limit", 5}};
    context.steps = {{"fetch", JSONValue::object({{"ok", true}, {"output", JSONValue::object({{"n", 3}})}})},
                     {"fetch-data", JSONValue::object({{"ok", false}})}};
    context.locals = {{"item", "local"}};
    return context;
}

TEST(ExpressionEvaluatorTest, ComputesArithmetic) {
    testing::expectRows(
        {
            {"1 + 2 * 3", JSONValue(7)},
            {"7 / 2", JSONValue(3.5)},
            {"6 / 3", JSONValue(2)},
            {"-6 / 3", JSONValue(-2)},
            {"-7 % 3", JSONValue(-1)},
            {"7 % -3", JSONValue(1)},
            {"5 % -1", JSONValue(0)},
            {"-7.5 % 2", JSONValue(-1.5)},
            {"1.5 + 1.5", JSONValue(3.0)},
            {"2 * 0.5", JSONValue(1.0)},
            {"-1.5", JSONValue(-1.5)},
            {"- - 1", JSONValue(1)},
            {"1 / 0", Fails{"division by zero", 2}},
            {"1.5 % 0", Fails{"division by zero", 4}},
            {"1 / -0.0", Fails{"division by zero", 2}},
            {"1 % 0", Fails{"division by zero", 2}},
            {"'a' * 2", Fails{"operator '*' needs numbers, got a string and a number", 4}},
            {"true + 1", Fails{"operator '+' needs numbers, got a boolean and a number", 5}},
            {"[1] + 2", Fails{"operator '+' needs numbers, got a list and a number", 4}},
            {"null - 1", Fails{"operator '-' needs numbers, got null and a number", 5}},
            {"-'a'", Fails{"cannot negate a string", 0}},
            {"-null", Fails{"cannot negate null", 0}},
        },
        sampleContext());
}

TEST(ExpressionEvaluatorTest, IntegerOverflowFallsBackToNumbers) {
    testing::expectRows(
        {
            {"vars.max + 1", JSONValue(kTwoPow63)},
            {"vars.min - 1", JSONValue(-kTwoPow63)},
            {"vars.max * 2", JSONValue(2 * kTwoPow63)},
            {"-vars.min", JSONValue(kTwoPow63)},
            {"vars.min / -1", JSONValue(kTwoPow63)},
            {"vars.min % -1", JSONValue(0)},
            {"vars.min / 1", JSONValue(kIntMin)},
            {"vars.max - 1", JSONValue(kIntMax - 1)},
            {"9223372036854775807 + 0", JSONValue(kIntMax)},
        },
        sampleContext());
}

TEST(ExpressionEvaluatorTest, ComparesAndTestsEquality) {
    testing::expectRows(
        {
            {"1 == 1.0", JSONValue(true)},
            {"[1] == [1.0]", JSONValue(false)},
            {"vars.o == vars.o", JSONValue(true)},
            {"null == null", JSONValue(true)},
            {"1 != '1'", JSONValue(true)},
            {"'a' < 'b'", JSONValue(true)},
            {"'B' < 'a'", JSONValue(true)},
            {"2 <= 2.0", JSONValue(true)},
            {"3 > 2.5", JSONValue(true)},
            {"'b' >= 'b'", JSONValue(true)},
            // Canonically equivalent strings are equal and order as equal.
            {"'\xC3\xA9' == 'e\xCC\x81'", JSONValue(true)},
            {"['\xC3\xA9'] == ['e\xCC\x81']", JSONValue(true)},
            {"'\xC3\xA9' <= 'e\xCC\x81'", JSONValue(true)},
            {"'\xC3\xA9' < 'e\xCC\x81'", JSONValue(false)},
            {"1 < '2'", Fails{"cannot compare a number with a string using '<'", 2}},
            {"null < 1", Fails{"cannot compare null with a number using '<'", 5}},
            {"true < false", Fails{"cannot compare a boolean with a boolean using '<'", 5}},
            {"[1] <= [2]", Fails{"cannot compare a list with a list using '<='", 4}},
            {"1 == 2 == false", JSONValue(true)},
        },
        sampleContext());
}

TEST(ExpressionEvaluatorTest, ConcatenatesStringsAndLists) {
    testing::expectRows(
        {
            {"'n=' + 5", JSONValue("n=5")},
            {"'x' + null", JSONValue("xnull")},
            {"[1] + 's'", JSONValue("[1]s")},
            {"1.5 + 'x'", JSONValue("1.5x")},
            {"'o=' + vars.o", JSONValue("o={\"a\":1,\"b\":{\"c\":\"deep\"}}")},
            {"'a/b' + ['/']", JSONValue("a/b[\"/\"]")},
            {"[1] + [2]", JSONValue::array({1, 2})},
            {"[] + []", JSONValue::array()},
        },
        sampleContext());
}

TEST(ExpressionEvaluatorTest, ShortCircuitsToBooleans) {
    testing::expectRows(
        {
            {"0 && x", JSONValue(false)},
            {"1 || x", JSONValue(true)},
            {"1 && 'a'", JSONValue(true)},
            {"'' || 0", JSONValue(false)},
            {"!''", JSONValue(true)},
            {"!vars.o", JSONValue(false)},
            {"1 && x", Fails{"unknown name 'x'", 5}},
        },
        sampleContext());
}

TEST(ExpressionEvaluatorTest, ResolvesNamesAndRoots) {
    testing::expectRows(
        {
            {"params.name", JSONValue("Ada")},
            {"item", JSONValue("local")},
            {"steps.fetch.output.n", JSONValue(3)},
            {"steps['fetch-data'].ok", JSONValue(false)},
            {"steps.fetch-data.ok", JSONValue(false)},
            {"steps.fetch.x", JSONValue()},
            {"vars.missing", JSONValue()},
            {"vars.missing.deeper", JSONValue()},
            {"len(steps)", JSONValue(2)},
            {"params", JSONValue::object({{"limit", 5}, {"name", "Ada"}})},
            {"steps.x", Fails{"unknown step 'x' (not defined, or not visible from this step)", 6}},
            {"steps['x']", Fails{"unknown step 'x' (not defined, or not visible from this step)", 5}},
            {"params.missing", Fails{"unknown parameter 'missing'", 7}},
            {"env.PATH", Fails{"'env.PATH' is not available; allowed names: DATE, DATETIME, HOME, TIME, TIMESTAMP, "
                               "TMPDIR, USER",
                               4}},
            {"env.HOME", JSONValue("/home/ada")},
            {"env['DATE']", JSONValue("2026-03-01")},
            {"len(env)", JSONValue(7)},
            {"foo", Fails{"unknown name 'foo'", 0}},
            {"1 + now", Fails{"unknown name 'now'", 4}},
            {"ENV.HOME", Fails{"unknown name 'ENV'", 0}},
            {"map([vars.o], steps => steps.x)", JSONValue::array({JSONValue()})},
            {"map([1], params => params)", JSONValue::array({1})},
            {"params.name + map([1], params => params)[0]", JSONValue("Ada1")},
        },
        sampleContext());
}

TEST(ExpressionEvaluatorTest, HidesEnvironmentEntriesOutsideTheAllowlist) {
    auto context = sampleContext();
    context.environment = {{"PATH", "/bin"}, {"USER", "grace"}};
    testing::expectRows(
        {
            {"env.USER", JSONValue("grace")},
            {"env", JSONValue::object({{"USER", "grace"}})},
            {"env.HOME", Fails{"'env.HOME' is not available; allowed names: DATE, DATETIME, HOME, TIME, TIMESTAMP, "
                               "TMPDIR, USER"}},
        },
        context);
    // A local or lambda parameter named like a root shadows it and its errors.
    context.locals = {{"steps", JSONValue::object()}, {"env", "e"}};
    testing::expectRows({{"steps.x", JSONValue()}, {"env", JSONValue("e")}}, context);
}

TEST(ExpressionEvaluatorTest, StepsThroughMembersAndIndexes) {
    testing::expectRows(
        {
            {"'h\xC3\xA9llo'[1]", JSONValue("\xC3\xA9")},
            {"'e\xCC\x81x'[0]", JSONValue("e\xCC\x81")},
            {"'abc'[-1]", JSONValue("c")},
            {"'abc'[3]", JSONValue()},
            {"'abc'[-4]", JSONValue()},
            {"'abc'[1.0]", JSONValue("b")},
            {"'abc'[0.5]", Fails{"a string index must be an integer", 5}},
            {"'abc'['x']", Fails{"a string index must be an integer", 5}},
            {"[10, 20][-2]", JSONValue(10)},
            {"[10, 20][2]", JSONValue()},
            {"[10, 20][1e300]", Fails{"a list index must be an integer", 8}},
            {"[10, 20]['0']", Fails{"a list index must be an integer", 8}},
            {"[10, 20].1", JSONValue(20)},
            {"[10, 20].length", JSONValue(2)},
            {"vars.items['length']", Fails{"a list index must be an integer", 10}},
            {"[1, 2, 3].length", JSONValue(3)},
            {"'abc'.length", JSONValue()},
            {"vars.o['a']", JSONValue(1)},
            {"vars.o.a", JSONValue(1)},
            {"vars.o.b.c[0]", JSONValue("d")},
            {"vars.o[0]", Fails{"cannot index an object with a number", 6}},
            {"vars[0]", Fails{"cannot index an object with a number", 4}},
            {"null[0]", JSONValue()},
            {"null.x", JSONValue()},
            {"5['x']", JSONValue()},
            {"5[0]", Fails{"cannot index a number with a number", 1}},
            {"true[0]", Fails{"cannot index a boolean with a number", 4}},
            {"vars.items[-1]", JSONValue(30)},
            {"[vars.items][0][1]", JSONValue(20)},
            {"vars.o.b", JSONValue::object({{"c", "deep"}})},
        },
        sampleContext());
}

TEST(ExpressionEvaluatorTest, RefusesLambdasOutsideFunctionArguments) {
    testing::expectRows({{"len(x => x)", Fails{"a lambda can only be passed to map, filter, reduce, count or sum", 0}}},
                        sampleContext());
}

TEST(ExpressionEvaluatorTest, ChargesWorkPerNodeAndChain) {
    auto context = sampleContext();
    context.locals = {{"a", 1}, {"b", 2}, {"c", 3}};
    context.steps = {{"a", JSONValue::object({{"b", JSONValue::array({1})}})}};
    auto workOf = [&](std::string_view text) {
        ExpressionEvaluator evaluator(context);
        evaluator.eval(ExpressionParser::parse(text));
        return evaluator.work();
    };
    EXPECT_EQ(workOf("a + b * c"), 7);
    EXPECT_EQ(workOf("steps.a.b[0]"), 6);
    EXPECT_EQ(workOf("(a + b) - c"), 6); // one left-nested chain of two
    EXPECT_EQ(workOf("a - (b + c)"), 7);
    // x => x + 1 costs 4 per element, on top of the call (1), the list (3) and its lambda.
    EXPECT_EQ(workOf("map(vars.items, x => x + 1)"), 4 + 3 * 4);
}

TEST(ExpressionEvaluatorTest, StopsAtTheOperationBudget) {
    auto context = sampleContext();
    JSONValue::Array many(1000, JSONValue(1));
    context.vars["many"] = JSONValue(many);
    EXPECT_EQ(WorkflowExpression::evaluate("len(map(vars.many, x => x + 1))", context), JSONValue(1000));
    context.vars["many"] = JSONValue(JSONValue::Array(100'000, JSONValue(1)));
    auto error = testing::errorOf("map(vars.many, x => x + 1)", context);
    EXPECT_EQ(error, WorkflowExpressionError("expression exceeded the evaluation budget (200000 operations)", 0));

    // count(list, x => x) costs 1 + 3 + one per element: exactly the budget passes.
    context.vars["many"] = JSONValue(JSONValue::Array(ExpressionEvaluator::kMaxWork - 4, JSONValue(1)));
    EXPECT_EQ(WorkflowExpression::evaluate("count(vars.many, x => x)", context),
              JSONValue(ExpressionEvaluator::kMaxWork - 4));
    context.vars["many"] = JSONValue(JSONValue::Array(ExpressionEvaluator::kMaxWork - 3, JSONValue(1)));
    EXPECT_EQ(testing::errorOf("count(vars.many, x => x)", context).offset, 0);
}

TEST(ExpressionEvaluatorTest, LimitsTheSizeOfResults) {
    auto context = sampleContext();
    const std::size_t maxList = ExpressionEvaluator::kMaxListElements;
    const std::size_t maxBytes = ExpressionEvaluator::kMaxStringBytes;
    context.vars["a"] = JSONValue(JSONValue::Array(maxList / 2, JSONValue(1)));
    context.vars["b"] = JSONValue(JSONValue::Array(maxList / 2, JSONValue(2)));
    context.vars["c"] = JSONValue(JSONValue::Array(maxList / 2 + 1, JSONValue(3)));
    context.vars["half"] = JSONValue(std::string(maxBytes / 2, 'x'));
    context.vars["halfAndOne"] = JSONValue(std::string(maxBytes / 2 + 1, 'x'));
    context.vars["huge"] = JSONValue(std::string(maxBytes * 3, 'x'));

    EXPECT_EQ(WorkflowExpression::evaluate("len(vars.a + vars.b)", context), JSONValue(100'000));
    EXPECT_EQ(testing::errorOf("vars.a + vars.c", context),
              WorkflowExpressionError("result list has more than 100000 elements", 0));
    EXPECT_EQ(WorkflowExpression::evaluate("len(vars.half + vars.half)", context), JSONValue(1'048'576));
    EXPECT_EQ(testing::errorOf("vars.half + vars.halfAndOne", context),
              WorkflowExpressionError("result string is larger than 1048576 bytes", 0));
    // Values from the context are never limited, only what is built from them.
    EXPECT_EQ(WorkflowExpression::evaluate("len(vars.huge)", context), JSONValue(3 * 1'048'576));
    EXPECT_EQ(testing::errorOf("'x' + vars.huge", context).message, "result string is larger than 1048576 bytes");
    EXPECT_EQ(testing::errorOf("'x' + [vars.huge]", context).message, "result string is larger than 1048576 bytes");
}

TEST(ExpressionEvaluatorTest, BoundsTheNestingOfBuiltLists) {
    auto context = sampleContext();
    context.vars["many"] = JSONValue(JSONValue::Array(1000, JSONValue(1)));
    // Wrapping a value in a list at every step would nest without end.
    EXPECT_EQ(testing::errorOf("reduce(vars.many, (acc, x) => [acc], 0)", context),
              WorkflowExpressionError("result is nested more than 512 levels deep", 0));
    EXPECT_EQ(testing::errorOf("reduce(vars.many, (acc, x) => map([1], y => acc), 0)", context).message,
              "result is nested more than 512 levels deep");
    // 512 levels fit, as in parsed JSON, so every result can be written and read back.
    context.vars["some"] = JSONValue(JSONValue::Array(511, JSONValue(1)));
    JSONValue nested = WorkflowExpression::evaluate("reduce(vars.some, (acc, x) => [acc], [])", context);
    EXPECT_EQ(JSONValue::parse(nested.serialized()), nested);
    context.vars["nested"] = nested;
    EXPECT_EQ(testing::errorOf("[vars.nested]", context).message, "result is nested more than 512 levels deep");
}

std::string nested(std::string_view open, std::string_view inner, std::string_view close, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += open;
    out += inner;
    for (int i = 0; i < times; ++i)
        out += close;
    return out;
}

TEST(ExpressionEvaluatorTest, EvaluatesTheDeepestShapesTheParserAllows) {
    auto context = sampleContext();
    EXPECT_EQ(WorkflowExpression::evaluate(nested("(", "1", ")", 63), context), JSONValue(1));
    EXPECT_EQ(WorkflowExpression::evaluate(nested("-", "1", "", 63), context), JSONValue(-1));
    EXPECT_EQ(WorkflowExpression::evaluate(nested("len([", "1", "])", 31), context), JSONValue(1));
    std::string maps;
    for (int i = 0; i < 62; ++i)
        maps += "map([" + std::to_string(i) + "], x" + std::to_string(i) + " => ";
    maps += "x0 + x61" + std::string(62, ')');
    JSONValue result = WorkflowExpression::evaluate(maps, context);
    const JSONValue* innermost = &result;
    for (int i = 0; i < 61; ++i)
        innermost = innermost->at(0);
    EXPECT_EQ(*innermost, JSONValue::array({61}));
}

TEST(ExpressionEvaluatorTest, EqualityIsExposedForFunctions) {
    EXPECT_TRUE(ExpressionEvaluator::equal(JSONValue(2), JSONValue(2.0)));
    EXPECT_FALSE(ExpressionEvaluator::equal(JSONValue(std::nan("")), JSONValue(std::nan(""))));
    EXPECT_TRUE(ExpressionEvaluator::equal(JSONValue(0.0), JSONValue(-0.0)));
    EXPECT_FALSE(ExpressionEvaluator::equal(JSONValue::object({{"a", 1}}), JSONValue::object({{"a", 1.0}})));
    EXPECT_FALSE(ExpressionEvaluator::equal(JSONValue("1"), JSONValue(1)));
}

} // namespace
} // namespace tarq::workflow
