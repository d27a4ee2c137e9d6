#include "workflow/expression/WorkflowExpression.h"

#include <gtest/gtest.h>

namespace tarq::workflow {
namespace {

using Names = std::set<std::string>;

TEST(ExpressionReferencesTest, CollectsDirectReferences) {
    auto refs = WorkflowExpression::references("${{ steps.fetch.output.items }} and ${{ params['limit'] }}", false);
    EXPECT_EQ(refs.steps, Names{"fetch"});
    EXPECT_EQ(refs.parameters, Names{"limit"});
    EXPECT_TRUE(refs.freeNames.empty());
    ASSERT_EQ(refs.stepRanges.size(), 1u);
    EXPECT_EQ(refs.stepRanges[0].id, "fetch");
    EXPECT_EQ(refs.stepRanges[0].range, (CharacterRange{10, 15}));

    refs = WorkflowExpression::references("map(steps.list.output, x => x.size + offset)", true);
    EXPECT_EQ(refs.steps, Names{"list"});
    EXPECT_EQ(refs.functions, Names{"map"});
    EXPECT_EQ(refs.freeNames, Names{"offset"});

    refs = WorkflowExpression::references("secret(\"mail\") + secret(name) + secret('a', 'b')", true);
    EXPECT_EQ(refs.secrets, Names{"mail"});
    EXPECT_EQ(refs.functions, Names{"secret"});
    EXPECT_EQ(refs.freeNames, Names{"name"});

    refs = WorkflowExpression::references("env.HOME + vars[\"count\"] + steps[0] + steps[x] + steps + item", true);
    EXPECT_EQ(refs.environment, Names{"HOME"});
    EXPECT_EQ(refs.variables, Names{"count"});
    EXPECT_TRUE(refs.steps.empty());
    EXPECT_EQ(refs.freeNames, (Names{"x", "item"}));

    // A lambda parameter named like a root hides it.
    refs = WorkflowExpression::references("map(xs, steps => steps.a) + steps['b'].c + steps.c", true);
    EXPECT_EQ(refs.steps, (Names{"b", "c"}));
    EXPECT_EQ(refs.stepRanges.size(), 1u);
}

TEST(ExpressionReferencesTest, ParsesFieldsByTheirRole) {
    EXPECT_TRUE(WorkflowExpression::parsed("hello", false).empty());
    auto trees = WorkflowExpression::parsed("hello", true);
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(trees[0].as<Expr::Name>()->name, "hello");
    // A text with "${{" is a template in either role.
    EXPECT_EQ(WorkflowExpression::parsed("${{ a }} ${{ b }}", true).size(), 2u);
    EXPECT_EQ(WorkflowExpression::parsed("${{ a }}", true)[0].as<Expr::Name>()->at, 4);
}

TEST(ExpressionReferencesTest, ReportsOnlyTheFirstSyntaxError) {
    auto errors = WorkflowExpression::syntaxErrors("a +", true);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], WorkflowExpressionError("unexpected end of expression", 3));
    errors = WorkflowExpression::syntaxErrors("x ${{ a", false);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], WorkflowExpressionError("unterminated '${{' (missing '}}')", 2));
    errors = WorkflowExpression::syntaxErrors("${{ ( }} ${{ ) }}", false);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], WorkflowExpressionError("unexpected end of expression", 6));
    EXPECT_TRUE(WorkflowExpression::syntaxErrors("a + b", true).empty());
    EXPECT_TRUE(WorkflowExpression::syntaxErrors("a +", false).empty()); // plain text
}

TEST(ExpressionReferencesTest, RenamesStepReferencesOnly) {
    struct Case {
        const char* text;
        bool isExpressionField;
        const char* expected;
    };
    const Case cases[] = {
        {"Result: ${{ steps.fetch.output }}", false, "Result: ${{ steps.load.output }}"},
        {"steps['fetch'].output", true, "steps['load'].output"},
        {"steps[\"fetch\"]", true, "steps[\"load\"]"},
        {"steps.fetcher.output", true, "steps.fetcher.output"},
        {"x.steps.fetch", true, "x.steps.fetch"},
        {"x.steps[\"fetch\"]", true, "x.steps[\"fetch\"]"},
        {"${{ steps.fetch.ok }} ${{ ( }}", false, "${{ steps.fetch.ok }} ${{ ( }}"},
        {"steps.fetch", false, "steps.fetch"},
        {"steps.fetch-data.output", true, "steps.load.output"},
        {"steps.fetch.a  &&\n steps['fetch'] || map(xs, steps => steps.fetch)", true,
         "steps.load.a  &&\n steps['load'] || map(xs, steps => steps.fetch)"},
        {"h\xC3\xA9 ${{ steps.fetch }} e\xCC\x81 ${{ steps[\"fetch\"] }}", false,
         "h\xC3\xA9 ${{ steps.load }} e\xCC\x81 ${{ steps[\"load\"] }}"},
    };
    for (const auto& c : cases) {
        std::string_view from = std::string_view(c.text).find("fetch-data") != std::string_view::npos ? "fetch-data"
                                                                                                   : "fetch";
        EXPECT_EQ(WorkflowExpression::renamingStep(c.text, from, "load", c.isExpressionField), c.expected) << c.text;
    }
}

TEST(ExpressionReferencesTest, ComparesWithoutStepRanges) {
    auto lhs = WorkflowExpression::references("steps.a.x + steps.a.y", true);
    auto rhs = WorkflowExpression::references("steps['a']", true);
    EXPECT_NE(lhs.stepRanges.size(), rhs.stepRanges.size());
    EXPECT_EQ(lhs, rhs);
    EXPECT_EQ(lhs.hash(), rhs.hash());
    EXPECT_NE(lhs, WorkflowExpression::references("steps['a'] + f()", true));
}

} // namespace
} // namespace tarq::workflow
