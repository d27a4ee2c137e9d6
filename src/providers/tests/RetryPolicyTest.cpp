#include "providers/RetryPolicy.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <unordered_set>

namespace tarq::providers {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const LLMError kNetwork = LLMError::network("down");

TEST(RetryPolicyTest, StandardWaitsDoubleWithinTheJitterBand) {
    const RetryPolicy policy = RetryPolicy::standard();
    const struct {
        std::int64_t failed;
        double unit;
        std::optional<double> wait;
    } rows[] = {
        {1, 0, 0.375}, {2, 0, 0.75},   {3, 0, 1.5},   {1, 1, 0.625},    {2, 1, 1.25},
        {3, 1, 2.5},   {1, 0.5, 0.5},  {3, 0.5, 2},   {4, 0.5, {}},     {0, 0.5, {}},
        {-1, 0.5, {}}, {1, -3, 0.375}, {1, 7, 0.625}, {1, kNaN, 0.375},
    };
    for (const auto& row : rows)
        EXPECT_EQ(policy.delay(row.failed, kNetwork, 0, row.unit), row.wait)
            << "failed " << row.failed << ", unit " << row.unit;
}

TEST(RetryPolicyTest, OnlyPassingFailuresAreRetried) {
    const struct {
        LLMError error;
        bool retried;
    } rows[] = {
        {LLMError::rateLimited(), true},
        {LLMError::network("x"), true},
        {LLMError::overloaded(), true},
        {LLMError::server(500, "x"), true},
        {LLMError::server(503, "x"), true},
        {LLMError::server(499, "x"), false},
        {LLMError::missingCredential(ProviderID::anthropic()), false},
        {LLMError::authentication("x"), false},
        {LLMError::invalidRequest("x"), false},
        {LLMError::modelNotFound("x"), false},
        {LLMError::contextTooLong("x"), false},
        {LLMError::unsupported("x"), false},
        {LLMError::decoding("x"), false},
        {LLMError::canceled(), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(RetryPolicy::standard().delay(1, row.error, 0, 0.5).has_value(), row.retried)
            << row.error.what();
    for (std::int64_t failed = -1; failed < 5; ++failed)
        EXPECT_EQ(RetryPolicy::none().delay(failed, kNetwork, 0, 0.5), std::nullopt);
}

TEST(RetryPolicyTest, CapsPerWaitAndInTotal) {
    RetryPolicy many = RetryPolicy::standard();
    many.maxAttempts = 10;
    EXPECT_EQ(many.delay(7, kNetwork, 0, 0.5), 20) << "0.5 × 64 = 32 is capped";
    EXPECT_EQ(many.delay(7, kNetwork, 0, 1), 25) << "the jitter may pass the cap";
    EXPECT_EQ(many.delay(1, kNetwork, 59.5, 0.5), 0.5) << "exactly at the total cap";
    EXPECT_EQ(many.delay(1, kNetwork, 59.6, 0.5), std::nullopt);

    const auto limited = [](std::optional<double> wait) { return LLMError::rateLimited(wait); };
    EXPECT_EQ(many.delay(1, limited(30), 0, 0.5), 30) << "the server's wait, beyond the cap";
    EXPECT_EQ(many.delay(2, limited(31), 30, 0.5), std::nullopt) << "30 + 31 passes 60";
    EXPECT_EQ(many.delay(1, limited(0.1), 0, 0.5), 0.5) << "a shorter wait is not taken";
}

TEST(RetryPolicyTest, WaitsAreFiniteAndAtMostOneDay) {
    const RetryPolicy unbounded = RetryPolicy::make(10, 1, 10, kInfinity, 1, kInfinity);
    const struct {
        const char* label;
        std::int64_t failed;
        LLMError error;
        double unit;
        std::optional<double> wait;
    } rows[] = {
        {"huge growth", 9, kNetwork, 0.5, RetryPolicy::kMaxWaitSeconds},
        {"huge growth, zero jitter factor", 9, kNetwork, 0, 0},
        {"an infinite server wait is ignored", 1, LLMError::rateLimited(kInfinity), 0.5, 1},
        {"a NaN server wait is ignored", 1, LLMError::rateLimited(kNaN), 0.5, 1},
        {"a long server wait is held to a day", 1, LLMError::rateLimited(1e9), 0.5,
         RetryPolicy::kMaxWaitSeconds},
    };
    for (const auto& row : rows)
        EXPECT_EQ(unbounded.delay(row.failed, row.error, 0, row.unit), row.wait) << row.label;
}

TEST(RetryPolicyTest, MakeClampsItsValues) {
    const RetryPolicy clamped = RetryPolicy::make(0, -1, 0.5, kNaN, 3, -2);
    EXPECT_EQ(clamped, (RetryPolicy{.maxAttempts = 1,
                                    .baseDelaySeconds = 0,
                                    .multiplier = 1,
                                    .maxDelaySeconds = 0,
                                    .jitter = 1,
                                    .totalDelayCapSeconds = 0}));
    EXPECT_EQ(RetryPolicy::make(3, 1, kNaN, 2, kNaN, 9).multiplier, 1);
    EXPECT_EQ(RetryPolicy::make(3, 1, 2, 2, -0.5, 9).jitter, 0);
    EXPECT_EQ(RetryPolicy::make(4, 0.5, 2, 20, 0.25, 60), RetryPolicy::standard());

    const std::unordered_set<RetryPolicy> policies = {RetryPolicy::standard(), RetryPolicy::none(),
                                                      RetryPolicy::standard()};
    EXPECT_EQ(policies.size(), 2u);
}

} // namespace
} // namespace tarq::providers
