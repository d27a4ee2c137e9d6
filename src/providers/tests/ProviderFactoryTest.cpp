#include "providers/ProviderFactory.h"

#include "providers/AnthropicProvider.h"
#include "providers/OpenAIProvider.h"
#include "providers/OpenRouterProvider.h"
#include "providers/RetryingProvider.h"
#include "providers/tests/VendorAnswers.h"

#include "core/Redactor.h"
#include "core/SecurityContracts.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace tarq::providers {
namespace {

using tarq::test::LoopbackHTTPServer;
using tarq::test::ScriptedResponse;

const std::string kKey = "sk-factory-0123456789abcdef";

std::string description(LLMProvider& provider) {
    if (const auto* anthropic = dynamic_cast<AnthropicProvider*>(&provider))
        return anthropic->description();
    if (const auto* openai = dynamic_cast<OpenAIProvider*>(&provider))
        return openai->description();
    if (const auto* openrouter = dynamic_cast<OpenRouterProvider*>(&provider))
        return openrouter->description();
    return "not an adapter";
}

TEST(ProviderFactoryTest, MakesEachVendorsAdapterAtItsPublicAddressByDefault) {
    const struct {
        ProviderID id;
        std::string address;
        std::string description;
    } rows[] = {
        {ProviderID::anthropic(), "https://api.anthropic.com",
         "AnthropicProvider(api.anthropic.com, key: \u00ABredacted\u00BB)"},
        {ProviderID::openai(), "https://api.openai.com/v1",
         "OpenAIProvider(api.openai.com, key: \u00ABredacted\u00BB)"},
        {ProviderID::openrouter(), "https://openrouter.ai/api/v1",
         "OpenRouterProvider(openrouter.ai, key: \u00ABredacted\u00BB)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ProviderFactory::defaultBaseURL(row.id), row.address) << row.id.rawValue;
        const auto provider = ProviderFactory::make(row.id, kKey);
        EXPECT_EQ(provider->id(), row.id);
        EXPECT_EQ(description(*provider), row.description);
    }
    const auto anthropic = ProviderFactory::make(ProviderID::anthropic(), kKey);
    EXPECT_EQ(dynamic_cast<AnthropicProvider&>(*anthropic).options(), AnthropicOptions{});
    const auto openai = ProviderFactory::make(ProviderID::openai(), kKey);
    EXPECT_EQ(dynamic_cast<OpenAIProvider&>(*openai).options(), OpenAIOptions{});
    const auto openrouter = ProviderFactory::make(ProviderID::openrouter(), kKey);
    EXPECT_FALSE(dynamic_cast<OpenRouterProvider&>(*openrouter).routing());
    EXPECT_EQ(dynamic_cast<OpenRouterProvider&>(*openrouter).referer(), "https://tarq.invalid/");
}

// Each adapter, built from a base address setting, sends its call to the
// vendor's endpoint under it with the key in the vendor's header.
TEST(ProviderFactoryTest, TheBaseAddressSettingPlacesEveryEndpoint) {
    LoopbackHTTPServer server;
    const struct {
        ProviderID id;
        std::string basePath;
        std::string streamTarget;
        std::string modelsTarget;
        std::string keyHeader;
        std::string keyValue;
    } rows[] = {
        {ProviderID::anthropic(), "/anthropic", "/anthropic/v1/messages",
         "/anthropic/v1/models?limit=1000", "x-api-key", kKey},
        {ProviderID::openai(), "/proxy/v1", "/proxy/v1/chat/completions", "/proxy/v1/models",
         "Authorization", "Bearer " + kKey},
        {ProviderID::openrouter(), "/api/v1", "/api/v1/chat/completions", "/api/v1/models",
         "Authorization", "Bearer " + kKey},
    };
    for (const auto& row : rows) {
        const auto provider =
            ProviderFactory::make(row.id, kKey, {.baseURL = server.url(row.basePath)});
        const std::size_t before = server.requests().size();
        server.enqueue(ScriptedResponse::json(401, R"({"error":{"message":"bad key"}})"));
        const auto drained = test::drain(*provider->stream(LLMRequest{.model = "m"}, {}));
        ASSERT_TRUE(drained.error) << row.id.rawValue;
        EXPECT_TRUE(drained.error->is<LLMError::Authentication>()) << drained.error->what();
        server.enqueue(ScriptedResponse::json(401, R"({"error":{"message":"bad key"}})"));
        EXPECT_TRUE(tarq::test::thrown<LLMError>([&] { provider->listModels({}); }));

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 2) << row.id.rawValue;
        EXPECT_EQ(requests[before].target, row.streamTarget);
        EXPECT_EQ(requests[before + 1].target, row.modelsTarget);
        for (const auto& sent : {requests[before], requests[before + 1]})
            EXPECT_EQ(sent.header(row.keyHeader), row.keyValue) << sent.target;
    }

    const auto openrouter = ProviderFactory::make(
        ProviderID::openrouter(), kKey,
        {.baseURL = server.url("/api/v1"), .referer = "https://example.org/"});
    server.enqueue(ScriptedResponse::json(401, "{}"));
    test::drain(*openrouter->stream(LLMRequest{.model = "m"}, {}));
    EXPECT_EQ(server.requests().back().header("HTTP-Referer"), "https://example.org/");
}

TEST(ProviderFactoryTest, AnIdWithoutAnAdapterFailsEveryCall) {
    const std::string key = "sk-unknown-vendor-0123456789";
    const auto provider = ProviderFactory::make(ProviderID{"OpenAI"}, key);
    ASSERT_TRUE(dynamic_cast<UnsupportedProvider*>(provider.get()));
    EXPECT_EQ(provider->id(), ProviderID{"OpenAI"});
    EXPECT_EQ(Redactor::shared().redact("key " + key), "key \u00ABredacted\u00BB")
        << "the key is registered all the same";

    const LLMError expected = LLMError::unsupported("No adapter exists for provider \"OpenAI\".");
    EXPECT_EQ(tarq::test::thrown<LLMError>([&] { provider->listModels({}); }), expected);
    const auto drained = test::drain(*provider->stream(LLMRequest{.model = "m"}, {}));
    EXPECT_TRUE(drained.events.empty());
    EXPECT_EQ(drained.error, expected);
    EXPECT_EQ(expected.errorDescription(),
              "Not supported by this model or provider: No adapter exists for provider "
              "\"OpenAI\".");
    EXPECT_FALSE(ProviderFactory::defaultBaseURL(ProviderID{"OpenAI"}));
}

// Settings an adapter refuses do not make the factory throw: the provider
// reports them when used.
TEST(ProviderFactoryTest, RefusedSettingsFailWhenTheProviderIsUsed) {
    const std::string key = "sk-refused-settings-0123456789";
    const struct {
        const char* label;
        ProviderID id;
        ProviderSettings settings;
        std::string message;
    } rows[] = {
        {"http to another host",
         ProviderID::openai(),
         {.baseURL = "http://api.example.com/v1"},
         "the address http://api.example.com must use https; http is allowed only for a loopback "
         "host"},
        {"not an address",
         ProviderID::anthropic(),
         {.baseURL = "no address"},
         "the address is not a valid URL"},
        {"a referer that would end its header",
         ProviderID::openrouter(),
         {.referer = "https://x.example/\r\nX-Other: 1"},
         "the referer address holds a control character"},
    };
    for (const auto& row : rows) {
        const auto provider = ProviderFactory::make(row.id, key, row.settings);
        const auto* unsupported = dynamic_cast<UnsupportedProvider*>(provider.get());
        ASSERT_TRUE(unsupported) << row.label;
        EXPECT_EQ(provider->id(), row.id) << row.label;
        EXPECT_EQ(unsupported->error(), LLMError::unsupported(row.message)) << row.label;
        EXPECT_EQ(tarq::test::thrown<LLMError>([&] { provider->listModels({}); }),
                  LLMError::unsupported(row.message))
            << row.label;
    }
    EXPECT_EQ(Redactor::shared().redact(key), "\u00ABredacted\u00BB");
}

// Named secrets from a map, as a resolver hands them out.
class MapSecrets : public SecretResolving {
public:
    explicit MapSecrets(std::map<std::string, std::string> secrets)
        : m_secrets(std::move(secrets)) {}
    std::string secret(const std::string& reference, std::stop_token) override {
        const auto found = m_secrets.find(reference);
        if (found == m_secrets.end())
            throw std::runtime_error("No secret named " + reference + ".");
        return found->second;
    }

private:
    std::map<std::string, std::string> m_secrets;
};

TEST(ProviderFactoryTest, TheKeyCanComeThroughASecretResolver) {
    LoopbackHTTPServer server;
    MapSecrets secrets({{"provider.anthropic", kKey}});
    const auto provider = ProviderFactory::make(
        ProviderID::anthropic(), secrets, "provider.anthropic", {.baseURL = server.url()}, {});
    server.enqueue(ScriptedResponse::json(401, "{}"));
    test::drain(*provider->stream(LLMRequest{.model = "m"}, {}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("x-api-key"), kKey);

    const auto missing = tarq::test::thrown<std::runtime_error>(
        [&] { ProviderFactory::make(ProviderID::openai(), secrets, "provider.openai", {}, {}); });
    ASSERT_TRUE(missing);
    EXPECT_STREQ(missing->what(), "No secret named provider.openai.");
}

// Each vendor's passing failure, as its mapping reads it, is retried; the
// second attempt answers.
TEST(ProviderFactoryTest, MakeRetryingWrapsTheAdapterWithThePolicy) {
    LoopbackHTTPServer server;
    const RetryPolicy policy = RetryPolicy::make(3, 0.001, 1, 0.001, 0, 1);
    const struct {
        ProviderID id;
        std::string basePath;
        ScriptedResponse failure;
        std::string answer;
    } rows[] = {
        {ProviderID::anthropic(), "/",
         ScriptedResponse::json(529, R"({"type":"error","error":{"type":"overloaded_error"}})"),
         test::anthropicPong()},
        {ProviderID::openai(), "/v1",
         ScriptedResponse::json(500, R"({"error":{"message":"try later"}})"), test::chatPong()},
        {ProviderID::openrouter(), "/api/v1",
         ScriptedResponse::json(429, R"({"error":{"code":429,"message":"slow down"}})")
             .header("retry-after-ms", "1"),
         test::chatPong()},
    };
    for (const auto& row : rows) {
        const auto provider = ProviderFactory::makeRetrying(row.id, kKey, policy,
                                                            {.baseURL = server.url(row.basePath)});
        const auto* retrying = dynamic_cast<RetryingProvider*>(provider.get());
        ASSERT_TRUE(retrying) << row.id.rawValue;
        EXPECT_EQ(retrying->policy(), policy);
        EXPECT_EQ(provider->id(), row.id);

        const std::size_t before = server.requests().size();
        server.enqueue(row.failure);
        server.enqueue(ScriptedResponse::eventStream({row.answer}));
        const auto response = provider->complete(LLMRequest{.model = "m"}, nullptr, {});
        EXPECT_EQ(response.text(), "pong") << row.id.rawValue;
        EXPECT_EQ(server.requests().size(), before + 2) << row.id.rawValue;
    }
}

} // namespace
} // namespace tarq::providers
