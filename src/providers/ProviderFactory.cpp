#include "providers/ProviderFactory.h"

#include "providers/AnthropicProvider.h"
#include "providers/OpenAIProvider.h"
#include "providers/OpenRouterProvider.h"
#include "providers/RetryingProvider.h"

#include "core/Redactor.h"
#include "core/SecurityContracts.h"

#include <fmt/format.h>

#include <utility>

namespace tarq::providers {

namespace {

class FailedStream final : public LLMEventStream {
public:
    explicit FailedStream(LLMError error) : m_error(std::move(error)) {}
    std::optional<LLMStreamEvent> next() override { throw m_error; }

private:
    LLMError m_error;
};

std::unique_ptr<LLMProvider> makeAdapter(const ProviderID& id, std::string apiKey,
                                         const ProviderSettings& settings) {
    const auto address = [&](std::string fallback) {
        return settings.baseURL.value_or(std::move(fallback));
    };
    if (id == ProviderID::anthropic())
        return std::make_unique<AnthropicProvider>(
            std::move(apiKey), address(AnthropicProvider::defaultBaseURL()), AnthropicOptions{});
    if (id == ProviderID::openai())
        return std::make_unique<OpenAIProvider>(
            std::move(apiKey), address(std::string(OpenAIProvider::defaultBaseURL)),
            OpenAIOptions{});
    if (id == ProviderID::openrouter())
        return std::make_unique<OpenRouterProvider>(
            std::move(apiKey), address(std::string(OpenRouterProvider::defaultBaseURL)),
            std::nullopt, settings.referer.value_or(std::string(OpenRouterProvider::appReferer)));
    return std::make_unique<UnsupportedProvider>(id);
}

} // namespace

UnsupportedProvider::UnsupportedProvider(ProviderID id)
    : UnsupportedProvider(id, LLMError::unsupported(fmt::format(
                                  "No adapter exists for provider \"{}\".", id.rawValue))) {}

UnsupportedProvider::UnsupportedProvider(ProviderID id, LLMError error)
    : m_id(std::move(id)), m_error(std::move(error)) {}

std::vector<ModelInfo> UnsupportedProvider::listModels(std::stop_token) {
    throw m_error;
}

std::unique_ptr<LLMEventStream> UnsupportedProvider::stream(const LLMRequest&, std::stop_token) {
    return std::make_unique<FailedStream>(m_error);
}

std::optional<std::string> ProviderFactory::defaultBaseURL(const ProviderID& id) {
    if (id == ProviderID::anthropic())
        return AnthropicProvider::defaultBaseURL();
    if (id == ProviderID::openai())
        return std::string(OpenAIProvider::defaultBaseURL);
    if (id == ProviderID::openrouter())
        return std::string(OpenRouterProvider::defaultBaseURL);
    return std::nullopt;
}

std::unique_ptr<LLMProvider> ProviderFactory::make(const ProviderID& id, std::string apiKey,
                                                   const ProviderSettings& settings) {
    // The adapters register the key themselves, but not when they refuse
    // their settings; registering twice keeps it once.
    Redactor::shared().registerSecret(apiKey);
    try {
        return makeAdapter(id, std::move(apiKey), settings);
    } catch (const LLMError& refused) {
        return std::make_unique<UnsupportedProvider>(id, refused);
    }
}

std::unique_ptr<LLMProvider> ProviderFactory::make(const ProviderID& id, SecretResolving& secrets,
                                                   const std::string& keyReference,
                                                   const ProviderSettings& settings,
                                                   std::stop_token stop) {
    return make(id, secrets.secret(keyReference, std::move(stop)), settings);
}

std::unique_ptr<LLMProvider> ProviderFactory::makeRetrying(const ProviderID& id, std::string apiKey,
                                                           RetryPolicy policy,
                                                           const ProviderSettings& settings) {
    return std::make_unique<RetryingProvider>(make(id, std::move(apiKey), settings),
                                              std::move(policy));
}

} // namespace tarq::providers
