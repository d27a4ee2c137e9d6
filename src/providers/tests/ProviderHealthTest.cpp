#include "providers/ProviderHealth.h"

#include "providers/ProviderFactory.h"
#include "providers/tests/VendorAnswers.h"

#include "core/JSONValue.h"
#include "tests/support/LoopbackHTTPServer.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <deque>
#include <string>
#include <variant>
#include <vector>

namespace tarq::providers {
namespace {

using tarq::test::LoopbackHTTPServer;
using tarq::test::ScriptedResponse;
using E = LLMStreamEvent;
using test::anthropicEvent;
using test::anthropicPong;
using test::chatPong;

const std::string kKey = "sk-health-0123456789abcdef";

void expectFailedBeforeAnyEvent(const ProviderHealthResult& result) {
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.firstEventMs);
    EXPECT_FALSE(result.usage);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.message, result.error->errorDescription());
    EXPECT_GE(result.latencyMs, 0);
}

TEST(ProviderHealthTest, EachVendorAnswersThePing) {
    LoopbackHTTPServer server;
    const struct {
        ProviderID id;
        std::string basePath;
        std::string answer;
        std::string maxTokensMember;
    } rows[] = {
        {ProviderID::anthropic(), "/", anthropicPong(), "max_tokens"},
        {ProviderID::openai(), "/v1", chatPong(), "max_completion_tokens"},
        {ProviderID::openrouter(), "/api/v1", chatPong(), "max_tokens"},
    };
    for (const auto& row : rows) {
        const auto provider =
            ProviderFactory::make(row.id, kKey, {.baseURL = server.url(row.basePath)});
        server.enqueue(ScriptedResponse::eventStream({row.answer}));
        const ProviderHealthResult result = ProviderHealth::check(*provider, "model-x");

        EXPECT_TRUE(result.ok) << row.id.rawValue << ": " << result.message.value_or("");
        EXPECT_EQ(result.provider, row.id);
        EXPECT_EQ(result.model, "model-x");
        // The last usage, not a sum: the stop at the output limit is a success.
        EXPECT_EQ(result.usage, (TokenUsage{.inputTokens = 9, .outputTokens = 8}))
            << row.id.rawValue;
        ASSERT_TRUE(result.firstEventMs) << row.id.rawValue;
        EXPECT_GE(*result.firstEventMs, 0);
        EXPECT_LE(*result.firstEventMs, result.latencyMs);
        EXPECT_FALSE(result.error);
        EXPECT_FALSE(result.message);

        const JSONValue body = JSONValue::parse(server.requests().back().body);
        const auto member = [&](std::string_view key) {
            const JSONValue* value = body.find(key);
            return value ? std::optional(*value) : std::nullopt;
        };
        EXPECT_EQ(member("model"), JSONValue("model-x"));
        EXPECT_EQ(member(row.maxTokensMember), JSONValue(8)) << row.id.rawValue;
        EXPECT_FALSE(member("temperature")) << row.id.rawValue;
        EXPECT_FALSE(member("tools")) << row.id.rawValue;
    }
}

TEST(ProviderHealthTest, AVendorFailureIsTheMappedError) {
    LoopbackHTTPServer server;
    const auto anthropic =
        ProviderFactory::make(ProviderID::anthropic(), kKey, {.baseURL = server.url()});
    server.enqueue(ScriptedResponse::json(
        401,
        R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"));
    const ProviderHealthResult refused = ProviderHealth::check(*anthropic, "model-x");
    expectFailedBeforeAnyEvent(refused);
    EXPECT_TRUE(refused.error->is<LLMError::Authentication>()) << *refused.message;
    EXPECT_EQ(refused.provider, ProviderID::anthropic());

    // A failure after usage keeps what was seen.
    server.enqueue(ScriptedResponse::eventStream(
        {anthropicEvent(
             "message_start",
             R"({"type":"message_start","message":{"usage":{"input_tokens":9,"output_tokens":1}}})") +
         anthropicEvent(
             "error",
             R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})")}));
    const ProviderHealthResult overloaded = ProviderHealth::check(*anthropic, "model-x");
    EXPECT_FALSE(overloaded.ok);
    EXPECT_EQ(overloaded.usage, (TokenUsage{.inputTokens = 9, .outputTokens = 1}));
    EXPECT_TRUE(overloaded.firstEventMs);
    EXPECT_EQ(overloaded.error, LLMError::overloaded());
    EXPECT_EQ(overloaded.message, "The provider is overloaded. Try again shortly.");
}

TEST(ProviderHealthTest, AnUnreachableHostIsANetworkError) {
    std::string address;
    {
        LoopbackHTTPServer gone;
        address = gone.url("/v1");
    }
    const auto provider = ProviderFactory::make(ProviderID::openai(), kKey, {.baseURL = address});
    const ProviderHealthResult result = ProviderHealth::check(*provider, "model-x");
    expectFailedBeforeAnyEvent(result);
    EXPECT_TRUE(result.error->is<LLMError::Network>()) << *result.message;
}

TEST(ProviderHealthTest, UnusableProvidersAndStopsFailTheCheck) {
    const auto unknown = ProviderFactory::make(ProviderID{"mistral"}, kKey);
    const ProviderHealthResult unsupported = ProviderHealth::check(*unknown, "m");
    expectFailedBeforeAnyEvent(unsupported);
    EXPECT_EQ(unsupported.provider, ProviderID{"mistral"});
    EXPECT_EQ(unsupported.message, "Not supported by this model or provider: No adapter exists "
                                   "for provider \"mistral\".");

    LoopbackHTTPServer server;
    const auto provider =
        ProviderFactory::make(ProviderID::anthropic(), kKey, {.baseURL = server.url()});
    std::stop_source stopped;
    stopped.request_stop();
    const ProviderHealthResult canceled =
        ProviderHealth::check(*provider, "m", stopped.get_token());
    expectFailedBeforeAnyEvent(canceled);
    EXPECT_EQ(canceled.error, LLMError::canceled());
}

// A provider that plays back events, then ends or fails.
class ScriptedProvider : public LLMProvider {
public:
    ScriptedProvider(std::vector<LLMStreamEvent> events, std::optional<LLMError> failure)
        : m_events(std::move(events)), m_failure(std::move(failure)) {}

    ProviderID id() const override { return ProviderID{"scripted"}; }
    std::vector<ModelInfo> listModels(std::stop_token) override { return {}; }
    std::unique_ptr<LLMEventStream> stream(const LLMRequest& request, std::stop_token) override {
        requests.push_back(request);
        class Stream : public LLMEventStream {
        public:
            Stream(std::deque<LLMStreamEvent> events, std::optional<LLMError> failure)
                : m_events(std::move(events)), m_failure(std::move(failure)) {}
            std::optional<LLMStreamEvent> next() override {
                if (!m_events.empty()) {
                    LLMStreamEvent event = std::move(m_events.front());
                    m_events.pop_front();
                    return event;
                }
                if (m_failure)
                    throw *m_failure;
                return std::nullopt;
            }

        private:
            std::deque<LLMStreamEvent> m_events;
            std::optional<LLMError> m_failure;
        };
        return std::make_unique<Stream>(std::deque(m_events.begin(), m_events.end()), m_failure);
    }

    std::vector<LLMRequest> requests;

private:
    std::vector<LLMStreamEvent> m_events;
    std::optional<LLMError> m_failure;
};

TEST(ProviderHealthTest, JudgesTheStreamByItsStopEvent) {
    const TokenUsage first{.inputTokens = 3, .outputTokens = 1};
    const TokenUsage second{.inputTokens = 3, .outputTokens = 2};
    const LLMError noStop = LLMError::network("The response stream ended without a stop event.");
    const struct {
        const char* label;
        std::vector<LLMStreamEvent> events;
        std::optional<LLMError> failure;
        std::optional<TokenUsage> usage;
        std::optional<LLMError> error;
    } rows[] = {
        {"text, usage, stop",
         {E::TextDelta{"p"}, E::Usage{first}, E::Stop{LLMStopReason::endTurn}},
         std::nullopt,
         first,
         std::nullopt},
        {"two usages: the second, not the sum",
         {E::Usage{first}, E::Usage{second}, E::Stop{LLMStopReason::maxTokens}},
         std::nullopt,
         second,
         std::nullopt},
        {"a refusal still answered",
         {E::Stop{LLMStopReason::refusal}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"text without a stop", {E::TextDelta{"p"}}, std::nullopt, std::nullopt, noStop},
        {"nothing at all", {}, std::nullopt, std::nullopt, noStop},
        {"a failure after usage",
         {E::Usage{first}},
         LLMError::rateLimited(2.0),
         first,
         LLMError::rateLimited(2.0)},
    };
    for (const auto& row : rows) {
        ScriptedProvider provider(row.events, row.failure);
        const ProviderHealthResult result = ProviderHealth::check(provider, "m");
        EXPECT_EQ(result.ok, !row.error) << row.label;
        EXPECT_EQ(result.usage, row.usage) << row.label;
        EXPECT_EQ(result.error, row.error) << row.label;
        EXPECT_EQ(result.message,
                  row.error ? std::optional(row.error->errorDescription()) : std::nullopt)
            << row.label;
        EXPECT_EQ(result.firstEventMs.has_value(), !row.events.empty()) << row.label;
        EXPECT_EQ(result.provider, ProviderID{"scripted"}) << row.label;
        ASSERT_EQ(provider.requests.size(), 1u) << row.label;
        EXPECT_EQ(provider.requests[0], ProviderHealth::request("m")) << row.label;
    }
    const LLMRequest request = ProviderHealth::request("m");
    EXPECT_EQ(request.messages, std::vector<LLMMessage>{LLMMessage::user("ping")});
    EXPECT_EQ(request.maxOutputTokens, 8);
    EXPECT_TRUE(request.toolChoice.is<LLMToolChoice::Auto>());
    EXPECT_FALSE(request.system || request.temperature || request.responseSchema ||
                 request.cacheSystemAndTools);
    EXPECT_TRUE(request.tools.empty());
}

} // namespace
} // namespace tarq::providers
