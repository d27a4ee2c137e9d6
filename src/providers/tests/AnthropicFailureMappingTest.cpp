#include "providers/AnthropicProvider.h"

#include "core/Redactor.h"

#include <gtest/gtest.h>

#include <string>

namespace tarq::providers {
namespace {

ProviderFailure answer(std::int64_t status, std::string body,
                       std::optional<double> retryAfter = std::nullopt) {
    HTTPResponseHead head{status, {}};
    ProviderFailure failure = ProviderFailure::from(head, body);
    failure.retryAfterSeconds = retryAfter;
    return failure;
}

std::string errorBody(std::string_view type, std::string_view message) {
    return JSONValue::object({{"type", "error"},
                              {"error", JSONValue::object({{"type", type}, {"message", message}})}})
        .serialized();
}

TEST(AnthropicFailureMappingTest, TypeAndStatusPickTheCase) {
    const auto mark = [](std::string_view text) { return "[" + std::string(text) + "]"; };
    const std::string spend =
        R"({"error":{"type":"rate_limit_error","message":"Slow down","details":{"error_code":"enforced_spend_limit_reached"}}})";
    const struct {
        const char* label;
        ProviderFailure failure;
        std::optional<std::string> model;
        LLMError expected;
    } rows[] = {
        {"api_error at 503", answer(503, errorBody("api_error", "busy")), "m",
         LLMError::server(503, "[busy]")},
        {"api_error below 500", answer(418, errorBody("api_error", "odd")), "m",
         LLMError::server(500, "[odd]")},
        {"529 without JSON", answer(529, "<html>overloaded</html>"), "m", LLMError::overloaded()},
        {"overloaded type wins over 429", answer(429, errorBody("overloaded_error", "x")), "m",
         LLMError::overloaded()},
        {"401", answer(401, errorBody("authentication_error", "invalid x-api-key")), "m",
         LLMError::authentication("[invalid x-api-key]")},
        {"403 without a body", answer(403, ""), "m", LLMError::authentication("[HTTP 403]")},
        {"429 with a wait", answer(429, "", 12), "m", LLMError::rateLimited(12)},
        {"rate limit type at 400", answer(400, errorBody("rate_limit_error", "x"), 3), "m",
         LLMError::rateLimited(3)},
        {"spend limit by code", answer(429, spend, 5), "m",
         LLMError::invalidRequest("The organization's spend limit is reached. [Slow down]")},
        {"spend limit by text", answer(429, errorBody("rate_limit_error", "Spend Limit hit")), "m",
         LLMError::invalidRequest("The organization's spend limit is reached. [Spend Limit hit]")},
        {"404 for a stream", answer(404, errorBody("not_found_error", "no such thing")), "m-1",
         LLMError::modelNotFound("m-1 \u2014 [no such thing]")},
        {"404 with invalid_request type", answer(404, errorBody("invalid_request_error", "x")),
         "m-1", LLMError::modelNotFound("m-1 \u2014 [x]")},
        {"404 listing, about a model", answer(404, errorBody("not_found_error", "MODEL gone")),
         std::nullopt, LLMError::modelNotFound("[MODEL gone]")},
        {"404 listing, not about a model", answer(404, errorBody("not_found_error", "no page")),
         std::nullopt, LLMError::invalidRequest("[no page]")},
        {"402", answer(402, errorBody("", "card declined")), "m",
         LLMError::invalidRequest("Billing problem on the provider account. [card declined]")},
        {"413", answer(413, "too big"), "m",
         LLMError::invalidRequest("The request is larger than the API accepts. [too big]")},
        {"prompt too long, vendor's case kept",
         answer(400, errorBody("invalid_request_error", "PROMPT IS TOO LONG: 300000 tokens")), "m",
         LLMError::contextTooLong("[PROMPT IS TOO LONG: 300000 tokens]")},
        {"too many tokens", answer(422, errorBody("", "too many input tokens")), "m",
         LLMError::contextTooLong("[too many input tokens]")},
        {"too many without tokens",
         answer(400, errorBody("invalid_request_error", "too many tools")), "m",
         LLMError::invalidRequest("[too many tools]")},
        {"408 ignores the message", answer(408, errorBody("", "whatever")), "m",
         LLMError::network("the provider timed out (HTTP 408)")},
        {"JSON without error at 502", answer(502, R"({"detail":"bad gateway"})"), "m",
         LLMError::server(502, "[HTTP 502]")},
        {"unknown status below 500", answer(418, "teapot"), "m",
         LLMError::invalidRequest("[teapot]")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AnthropicProvider::mapFailure(row.failure, row.model, mark), row.expected)
            << row.label;
}

TEST(AnthropicFailureMappingTest, TheProviderScrubsKeyAndSecretsAndCutsLongTexts) {
    const std::string key = "sk-ant-api03-secretvalue-0123456789";
    const AnthropicProvider provider(key, "https://api.example.com");
    const LLMError leaked = provider.mapFailure(
        answer(401, errorBody("authentication_error", "key " + key + " is bad")), "m");
    ASSERT_TRUE(leaked.as<LLMError::Authentication>());
    EXPECT_EQ(leaked.as<LLMError::Authentication>()->message,
              "key " + std::string(Redactor::placeholder) + " is bad");

    const std::string exact(600, 'e');
    EXPECT_EQ(provider.scrub(exact), exact);
    const std::string longer = std::string(699, 'x') + "\u00e9";
    EXPECT_EQ(provider.scrub(longer), std::string(600, 'x') + "\u2026");
    EXPECT_EQ(provider.description(),
              "AnthropicProvider(api.example.com, key: \u00abredacted\u00bb)");
}

TEST(AnthropicFailureMappingTest, RecognisesRefusedThinkingBlocks) {
    EXPECT_TRUE(AnthropicProvider::isThinkingBlockRejection("Invalid Signature in block 3"));
    EXPECT_TRUE(AnthropicProvider::isThinkingBlockRejection("thinking blocks cannot be modified"));
    EXPECT_FALSE(
        AnthropicProvider::isThinkingBlockRejection("max_tokens exceeds the output limit"));
}

} // namespace
} // namespace tarq::providers
