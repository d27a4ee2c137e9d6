#include "workflow/expression/ExpressionCache.h"

#include "workflow/expression/ExpressionParser.h"
#include "workflow/expression/WorkflowExpression.h"

#include "workflow/expression/tests/ExpressionTestSupport.h"

#include <fmt/format.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarq::workflow {
namespace {

TEST(ExpressionCacheTest, ParsesTemplatePiecesAndKeepsSyntaxErrorsInPlace) {
    auto field = ParsedField::ofTemplate("${{ 1 + }} $${{ x ${{ params.a }}");
    ASSERT_EQ(field.pieces.size(), 3u);
    EXPECT_EQ(std::get<WorkflowExpressionError>(field.pieces[0]),
              WorkflowExpressionError("unexpected end of expression", 8));
    EXPECT_EQ(std::get<std::string>(field.pieces[1]), " ${{ x ");
    EXPECT_EQ(std::get<Expr>(field.pieces[2]), ExpressionParser::parse(" params.a ", 21));

    EXPECT_EQ(std::get<WorkflowExpressionError>(ParsedField::ofExpression("(").pieces.at(0)).message,
              "unexpected end of expression");
    EXPECT_THROW(ParsedField::ofTemplate("${{ a"), WorkflowExpressionError);
}

TEST(ExpressionCacheTest, DropsTheLeastRecentlyUsedText) {
    ExpressionCache cache(2, &ParsedField::ofExpression);
    auto a = cache.get("1");
    auto b = cache.get("2");
    EXPECT_EQ(cache.get("1"), a); // now the most recent
    cache.get("3");               // drops "2"
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.get("1"), a);
    EXPECT_NE(cache.get("2"), b);
    // A dropped entry stays usable by whoever holds it.
    EXPECT_EQ(std::get<Expr>(b->pieces.front()), ExpressionParser::parse("2"));
}

TEST(ExpressionCacheTest, KeepsNeitherLongTextsNorFailedSplits) {
    ExpressionCache cache(4, &ParsedField::ofTemplate);
    std::string longText = "${{ 1 }}" + std::string(ExpressionCache::kMaxTextBytes, 'x');
    EXPECT_NE(cache.get(longText), cache.get(longText));
    EXPECT_THROW(cache.get("${{ a"), WorkflowExpressionError);
    EXPECT_EQ(cache.size(), 0u);
}

TEST(ExpressionCacheTest, RepeatedEvaluationsFailAndSucceedAsTheFirst) {
    auto context = testing::fixedContext();
    context.vars = {{"n", 2}};
    // An evaluation failure in an earlier part wins over a syntax error in a
    // later one, on the first evaluation and on those served from the cache.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        try {
            WorkflowExpression::interpolate("${{ nope }} ${{ 1 + }}", context);
            ADD_FAILURE() << "interpolated";
        } catch (const WorkflowExpressionError& error) {
            EXPECT_EQ(error, WorkflowExpressionError("unknown name 'nope'", 4));
        }
        EXPECT_EQ(testing::errorOf("1 +", context), WorkflowExpressionError("unexpected end of expression", 3));
        EXPECT_EQ(WorkflowExpression::evaluateField("${{ vars.n * 2 }}", context), JSONValue(4));
        EXPECT_EQ(WorkflowExpression::evaluateField("vars.n * 3", context), JSONValue(6));
    }
}

// Threads evaluate more distinct templates than the cache keeps, each against
// a context of its own, so entries are dropped while others use them.
TEST(ExpressionCacheTest, ServesManyThreadsWhileDroppingEntries) {
    constexpr int kThreads = 8;
    constexpr int kTemplates = 400;
    std::atomic<int> wrong{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            auto context = testing::fixedContext();
            context.params = {{"who", fmt::format("thread-{}", t)}};
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < kTemplates; ++i) {
                    int n = (i * 7 + t) % kTemplates;
                    JSONValue value = WorkflowExpression::interpolate(
                        fmt::format("${{{{ params.who }}}}:${{{{ {} + 1 }}}}", n), context);
                    if (value != JSONValue(fmt::format("thread-{}:{}", t, n + 1)))
                        ++wrong;
                }
            }
        });
    }
    threads.clear();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace tarq::workflow
