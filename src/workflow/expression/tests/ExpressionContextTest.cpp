#include "workflow/expression/ExpressionContext.h"
#include "workflow/expression/WorkflowExpression.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarq::workflow {
namespace {

const ExpressionHost host{"/home/ada", "ada", "/tmp/ada", "UTC"};

Instant at(double secondsSince1970) {
    return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(secondsSince1970)));
}

TEST(ExpressionContextTest, BuildsTheDefaultEnvironmentFromItsOwnClockAndZone) {
    const auto context = ExpressionContext::withDefaultEnvironment(at(999), "UTC", host);
    ExpressionContext::Environment expected{
        {"HOME", "/home/ada"},    {"USER", "ada"},     {"TMPDIR", "/tmp/ada"},
        {"DATE", "1970-01-01"},   {"TIME", "00:16:39"}, {"DATETIME", "1970-01-01T00:16:39Z"},
        {"TIMESTAMP", "999"},
    };
    EXPECT_EQ(context.environment, expected);

    auto paris = WorkflowExpression::defaultEnvironment(at(1714557600), "Europe/Paris", host); // 2024-05-01T10:00Z
    EXPECT_EQ(paris.at("DATETIME"), "2024-05-01T12:00:00+02:00");
    EXPECT_EQ(paris.at("TIME"), "12:00:00");
    // Before 1970 the seconds are truncated toward zero.
    EXPECT_EQ(WorkflowExpression::defaultEnvironment(at(-0.5), "UTC", host).at("TIMESTAMP"), "0");
    EXPECT_EQ(WorkflowExpression::defaultEnvironment(at(-0.5), "UTC", host).at("DATE"), "1969-12-31");
}

TEST(ExpressionContextTest, EachFactorySaysWhereTheEnvironmentComesFrom) {
    const auto bare = ExpressionContext::withoutEnvironment();
    EXPECT_TRUE(bare.environment.empty());
    EXPECT_EQ(bare.now, Instant{});
    EXPECT_EQ(bare.timeZone, "UTC");

    const auto given = ExpressionContext::withEnvironment({{"PATH", "/bin"}}, at(5), "Europe/Paris");
    EXPECT_EQ(given.environment, (ExpressionContext::Environment{{"PATH", "/bin"}}));
    EXPECT_EQ(given.now, at(5));
    EXPECT_EQ(given.timeZone, "Europe/Paris");

    const auto defaulted = ExpressionContext::withDefaultEnvironment(at(5), "Europe/Paris", host);
    EXPECT_EQ(defaulted.environment, WorkflowExpression::defaultEnvironment(at(5), "Europe/Paris", host));
    EXPECT_TRUE(defaulted.params.empty() && defaulted.vars.empty() && defaulted.steps.empty()
                && defaulted.locals.empty());
}

TEST(ExpressionContextTest, ReadsTheHostOnce) {
    const auto& current = ExpressionHost::current();
    EXPECT_FALSE(current.homeFolder.empty());
    EXPECT_FALSE(current.temporaryFolder.empty());
    EXPECT_FALSE(current.timeZone.empty());
    EXPECT_EQ(&current, &ExpressionHost::current());
}

TEST(ExpressionContextTest, NamesAreFixed) {
    EXPECT_EQ(WorkflowExpression::functionNames.size(), 32u);
    EXPECT_EQ(WorkflowExpression::functionNames.front(), "len");
    EXPECT_EQ(WorkflowExpression::functionNames.back(), "secret");
    const auto& allowed = WorkflowExpression::environmentAllowlist();
    EXPECT_EQ(allowed.size(), 7u);
    EXPECT_FALSE(allowed.contains("PATH"));
    EXPECT_FALSE(allowed.contains("path"));
    EXPECT_EQ(WorkflowExpression::secretPlaceholderKey, "$secret");
}

} // namespace
} // namespace tarq::workflow
