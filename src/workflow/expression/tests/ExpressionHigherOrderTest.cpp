#include "workflow/expression/ExpressionEvaluator.h"

#include "workflow/expression/tests/ExpressionTestSupport.h"

namespace tarq::workflow {
namespace {

using testing::Fails;

ExpressionContext sampleContext() {
    auto context = testing::fixedContext();
    context.vars = {
        {"people", JSONValue::array({
                       JSONValue::object({{"profile", JSONValue::object({{"email", "a@x"}})}, {"done", true},
                                          {"price", 2}}),
                       JSONValue::object({{"profile", JSONValue::object()}, {"done", false}, {"price", 1.5}}),
                       JSONValue::object({{"done", 1}}),
                   })},
        {"pairs", JSONValue::array({JSONValue::array({1, 2}), JSONValue::array({3, 4})})},
        {"name", "smtp-password"},
    };
    context.locals = {{"x", "outer"}};
    return context;
}

TEST(ExpressionHigherOrderTest, MapsAndFilters) {
    testing::expectRows(
        {
            {"map([1, 2, 3], x => x + 1)", JSONValue::array({2, 3, 4})},
            {"map([1, 2, 3], (x, i) => i)", JSONValue::array({0, 1, 2})},
            {"map(null, x => x)", JSONValue::array()},
            {"map('abc', x => x)", Fails{"map() expects a list, got a string", 0}},
            {"map([1])", Fails{"map() takes 2 arguments, got 1"}},
            {"map(1 / 0)", Fails{"map() takes 2 arguments, got 1"}},
            {"map(vars.people, 'profile.email')", JSONValue::array({"a@x", JSONValue(), JSONValue()})},
            {"map(vars.pairs, '0')", JSONValue::array({1, 3})},
            {"map(vars.pairs, 'profile' + '')", JSONValue::array({JSONValue(), JSONValue()})},
            {"map([1], 5)", Fails{"expected a lambda (x => …) or a property path string", 0}},
            {"map([], 5)", JSONValue::array()},
            {"map([1], (a, b, c) => a)", Fails{"the lambda takes 3 arguments but 2 are available", 0}},
            {"map([1, 2], (a, a) => a)", JSONValue::array({0, 1})},
            {"map([1, 2], x => map([10], y => x + y))", JSONValue::array({JSONValue::array({11}), JSONValue::array({12})})},
            {"[map([1], x => x), x]", JSONValue::array({JSONValue::array({1}), "outer"})},
            {"filter([0, 1, '', 'a', null, [], fromJSON('{}'), false], x => x)", JSONValue::array({1, "a"})},
            {"filter(vars.people, 'done')", JSONValue::array({
                 JSONValue::object({{"done", true}, {"price", 2},
                                    {"profile", JSONValue::object({{"email", "a@x"}})}}),
                 JSONValue::object({{"done", 1}})})},
            {"filter([1, 2, 3], (x, i) => i > 0)", JSONValue::array({2, 3})},
        },
        sampleContext());
}

TEST(ExpressionHigherOrderTest, ReducesCountsAndSums) {
    testing::expectRows(
        {
            {"reduce([1, 2, 3], (acc, x) => acc + x, 0)", JSONValue(6)},
            {"reduce([], (acc, x) => acc + x, 'init')", JSONValue("init")},
            {"reduce(['a', 'b'], (acc, x) => acc + x, '')", JSONValue("ab")},
            {"reduce([1], x => x, 0)",
             Fails{"reduce() expects a two-argument lambda: reduce(list, (acc, x) => …, initial)", 0}},
            {"reduce([1], 'path', 0)",
             Fails{"reduce() expects a two-argument lambda: reduce(list, (acc, x) => …, initial)"}},
            {"reduce(5, 'path', 0)", Fails{"reduce() expects a list, got a number"}},
            {"reduce([1], (a, b) => a)", Fails{"reduce() takes 3 arguments, got 2"}},

            {"count([1, 2])", JSONValue(2)},
            {"count(null)", JSONValue(0)},
            {"count([1, 2, 3], x => x > 1)", JSONValue(2)},
            {"count(vars.people, 'done')", JSONValue(2)},
            {"count()", Fails{"count() takes 1 to 2 arguments, got 0"}},

            {"sum([])", JSONValue(0)},
            {"sum([1, 2])", JSONValue(3)},
            {"sum([1, 2.5])", JSONValue(3.5)},
            {"sum([9223372036854775807, 1])", JSONValue(9223372036854775808.0)},
            {"sum([1, '2'])", Fails{"sum() expects numbers, got a string", 0}},
            {"sum([true])", Fails{"sum() expects numbers, got a boolean"}},
            {"sum(vars.people, 'price')", Fails{"sum() expects numbers, got null"}},
            {"sum(slice(vars.people, 0, 2), 'price')", JSONValue(3.5)},
            {"sum([1, 2], (x, i) => x * i)", JSONValue(2)},
        },
        sampleContext());
}

TEST(ExpressionHigherOrderTest, DefaultIsLazy) {
    testing::expectRows(
        {
            {"default(null, 0, 1)", JSONValue(0)},
            {"default(null, false)", JSONValue(false)},
            {"default(null, null)", JSONValue()},
            {"default(1, 1 / 0)", JSONValue(1)},
            {"default(missing, 1)", Fails{"unknown name 'missing'", 8}},
            {"default()", Fails{"default() needs at least one argument", 0}},
        },
        sampleContext());
}

TEST(ExpressionHigherOrderTest, SecretYieldsAPlaceholder) {
    const std::string literalOnly =
        "secret() takes one literal reference name, for example secret(\"smtp-password\")";
    testing::expectRows(
        {
            {"secret('smtp-password')", JSONValue::object({{"$secret", "smtp-password"}})},
            {"secret(' padded ')", JSONValue::object({{"$secret", " padded "}})},
            {"secret(vars.name)", Fails{literalOnly, 0}},
            {"secret('')", Fails{literalOnly}},
            {"secret(5)", Fails{literalOnly}},
            {"secret('a' + 'b')", Fails{literalOnly}},
            {"secret('a', 'b')", Fails{"secret() takes 1 argument, got 2"}},
        },
        sampleContext());
}

} // namespace
} // namespace tarq::workflow
