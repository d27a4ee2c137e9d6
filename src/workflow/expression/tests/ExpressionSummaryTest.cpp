// The summary the validator reads must say what the tree says: the same
// references as collecting them from the parsed tree, the same parameter
// shape, and the same error where parsing fails.
#include "workflow/expression/ExpressionParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarq::workflow {
namespace {

std::optional<std::string> parameterOfTree(const Expr& tree) {
    const auto* member = tree.as<Expr::Member>();
    const auto* root = member ? member->object->as<Expr::Name>() : nullptr;
    if (!root || root->name != "params")
        return std::nullopt;
    return member->name;
}

TEST(ExpressionSummaryTest, AgreesWithTheTree) {
    const char* const cases[] = {
        "params.root",
        "(params.root)",
        "params.root.size",
        "params['root']",
        "steps.fetch.output.ok && vars.count < 10",
        "steps['a-b'].output || steps.c-d.output",
        "env.HOME + env['USER']",
        "secret('token')",
        "secret(\"a\", 'b')",
        "secret(name)",
        "upper(params.name) == lower(x)",
        "map(items, x => x.size + y)",
        "map(steps, steps => steps.a)",
        "reduce(xs, (acc, params) => acc + params.b, 0)",
        "filter(xs, x => map(x, y => y + x + z))",
        "x.y[steps.z.out]",
        "loop.index > 3 ? 1 : 2",
        "[index, item, error.message, -vars.n, !true, null]",
        "steps[vars.key].x",
        "true.x",
        "a[0]['b'].c",
    };
    for (const auto* text : cases) {
        SCOPED_TRACE(text);
        std::optional<Expr> tree;
        std::optional<WorkflowExpressionError> treeError;
        try {
            tree = ExpressionParser::parse(text, 4);
        } catch (const WorkflowExpressionError& error) {
            treeError = error;
        }
        std::optional<ExpressionParser::Summary> summary;
        std::optional<WorkflowExpressionError> summaryError;
        try {
            summary = ExpressionParser::summarize(text, 4);
        } catch (const WorkflowExpressionError& error) {
            summaryError = error;
        }
        ASSERT_EQ(treeError, summaryError);
        if (!tree)
            continue;
        ExpressionReferences collected;
        collected.collect(*tree);
        EXPECT_EQ(summary->references, collected);
        EXPECT_EQ(summary->parameter, parameterOfTree(*tree));
    }
}

TEST(ExpressionSummaryTest, FailsAsParsingFails) {
    for (const auto* text : {"", "a +", "f(", "x => x", "(a", "a..b", "a = b", "'open", "[1, 2"}) {
        SCOPED_TRACE(text);
        std::optional<WorkflowExpressionError> parsed;
        try {
            ExpressionParser::parse(text, 7);
        } catch (const WorkflowExpressionError& error) {
            parsed = error;
        }
        ASSERT_TRUE(parsed);
        try {
            ExpressionParser::summarize(text, 7);
            ADD_FAILURE() << "no error";
        } catch (const WorkflowExpressionError& error) {
            EXPECT_EQ(error, *parsed);
        }
    }
}

} // namespace
} // namespace tarq::workflow
