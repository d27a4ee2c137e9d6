#include "core/LLMError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarq {
namespace {

TEST(LLMErrorTest, DescribesEveryCase) {
    const struct {
        const char* label;
        LLMError error;
        std::string text;
    } rows[] = {
        {"built-in vendor", LLMError::missingCredential(ProviderID::openrouter()),
         "No API key is stored for OpenRouter. Add one in Settings \u203A Providers."},
        {"other vendor", LLMError::missingCredential(ProviderID{"OpenAI"}),
         "No API key is stored for OpenAI. Add one in Settings \u203A Providers."},
        {"unknown vendor", LLMError::missingCredential(ProviderID{"local"}),
         "No API key is stored for local. Add one in Settings \u203A Providers."},
        {"authentication", LLMError::authentication("bad key"),
         "The provider rejected the API key. bad key"},
        {"rate limited", LLMError::rateLimited(), "Rate limited by the provider."},
        {"rate limited with wait", LLMError::rateLimited(12.9),
         "Rate limited by the provider (retry after 12 s)."},
        {"rate limited with zero wait", LLMError::rateLimited(0.4),
         "Rate limited by the provider (retry after 0 s)."},
        {"rate limited with infinite wait",
         LLMError::rateLimited(std::numeric_limits<double>::infinity()),
         "Rate limited by the provider."},
        {"rate limited with NaN wait", LLMError::rateLimited(std::nan("")),
         "Rate limited by the provider."},
        {"rate limited with huge wait", LLMError::rateLimited(1e300),
         "Rate limited by the provider."},
        {"overloaded", LLMError::overloaded(), "The provider is overloaded. Try again shortly."},
        {"invalid request", LLMError::invalidRequest("max_tokens too large"),
         "The provider rejected the request: max_tokens too large"},
        {"model not found", LLMError::modelNotFound("gpt-9"), "Model not found: gpt-9"},
        {"context too long", LLMError::contextTooLong("prompt is too long"),
         "The conversation exceeds the model's context window. prompt is too long"},
        {"unsupported", LLMError::unsupported("images"),
         "Not supported by this model or provider: images"},
        {"server", LLMError::server(503, "busy"), "Provider error 503: busy"},
        {"network", LLMError::network("the connection was lost"),
         "Network error: the connection was lost"},
        {"decoding", LLMError::decoding("bad JSON"),
         "Could not read the provider's response: bad JSON"},
        {"canceled", LLMError::canceled(), "Canceled"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.what(), row.text) << row.label;
        EXPECT_EQ(row.error.errorDescription(), row.text) << row.label;
    }
}

TEST(LLMErrorTest, RetryableCases) {
    EXPECT_TRUE(LLMError::rateLimited().isRetryable());
    EXPECT_TRUE(LLMError::overloaded().isRetryable());
    EXPECT_TRUE(LLMError::network("x").isRetryable());
    EXPECT_TRUE(LLMError::server(500, "x").isRetryable());
    EXPECT_TRUE(LLMError::server(503, "x").isRetryable());
    EXPECT_FALSE(LLMError::server(499, "x").isRetryable());
    EXPECT_FALSE(LLMError::server(404, "x").isRetryable());
    for (const auto& error :
         {LLMError::canceled(), LLMError::authentication("x"),
          LLMError::missingCredential(ProviderID::openai()), LLMError::invalidRequest("x"),
          LLMError::modelNotFound("x"), LLMError::contextTooLong("x"), LLMError::unsupported("x"),
          LLMError::decoding("x")})
        EXPECT_FALSE(error.isRetryable()) << error.what();
}

TEST(LLMErrorTest, EqualityAndHashingFollowCaseAndPayload) {
    EXPECT_EQ(LLMError::rateLimited(2.5), LLMError::rateLimited(2.5));
    EXPECT_NE(LLMError::rateLimited(2.5), LLMError::rateLimited());
    EXPECT_NE(LLMError::network("a"), LLMError::decoding("a"));
    EXPECT_NE(LLMError::server(500, "a"), LLMError::server(501, "a"));
    const std::unordered_set<LLMError> set{LLMError::canceled(),   LLMError::canceled(),
                                           LLMError::overloaded(), LLMError::network("a"),
                                           LLMError::network("a"), LLMError::network("b")};
    EXPECT_EQ(set.size(), 4u);
    const LLMError error = LLMError::server(404, "gone");
    ASSERT_NE(error.as<LLMError::Server>(), nullptr);
    EXPECT_EQ(error.as<LLMError::Server>()->status, 404);
    EXPECT_FALSE(error.is<LLMError::Network>());
}

} // namespace
} // namespace tarq
