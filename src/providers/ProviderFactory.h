#pragma once

#include "providers/RetryPolicy.h"

#include "core/LLMError.h"
#include "core/LLMProvider.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq {
class SecretResolving;
}

namespace tarq::providers {

// What a user may change about the connection to one vendor. A plain value;
// an absent field takes the vendor's default.
struct ProviderSettings {
    // The API root; absent: the vendor's public address
    // (ProviderFactory::defaultBaseURL). Must be https, or http to a loopback
    // host.
    std::optional<std::string> baseURL;
    // OpenRouter's "HTTP-Referer"; absent: OpenRouterProvider::appReferer.
    // The other vendors ignore it.
    std::optional<std::string> referer;

    bool operator==(const ProviderSettings&) const = default;
};

// Stands in for an adapter the factory could not make: an id no adapter
// serves, or settings the vendor's adapter refused. Every call fails with the
// same error: listModels() throws it, and a stream throws it from its first
// pull, having delivered nothing. Immutable; callable from any thread.
class UnsupportedProvider final : public LLMProvider {
public:
    // Fails with `unsupported` "No adapter exists for provider "<id>".".
    explicit UnsupportedProvider(ProviderID id);
    UnsupportedProvider(ProviderID id, LLMError error);

    ProviderID id() const override { return m_id; }
    const LLMError& error() const noexcept { return m_error; }

    std::vector<ModelInfo> listModels(std::stop_token stop) override;
    std::unique_ptr<LLMEventStream> stream(const LLMRequest& request,
                                           std::stop_token stop) override;

private:
    ProviderID m_id;
    LLMError m_error;
};

// Makes the adapter of a vendor: the way into the provider adapters for the
// rest of the system. Keeps nothing, so each call builds a new adapter; any
// thread may call it.
class ProviderFactory {
public:
    ProviderFactory() = delete;

    // The vendor's public API address; nullopt for an id no adapter serves.
    static std::optional<std::string> defaultBaseURL(const ProviderID& id);

    // The adapter for "anthropic", "openai" or "openrouter" (compared exactly:
    // "OpenAI" is none of them), from the settings and otherwise the adapter's
    // defaults: Anthropic's default options, OpenAI's options all absent, no
    // OpenRouter routing. The key is registered with the shared redactor
    // whatever happens. No I/O, and never throws: any other id, and settings
    // the adapter refuses, give an UnsupportedProvider that fails every call
    // with the reason.
    static std::unique_ptr<LLMProvider> make(const ProviderID& id, std::string apiKey,
                                             const ProviderSettings& settings = {});

    // As above, with the key read through `secrets` under `keyReference`.
    // Throws what the resolver throws when the key cannot be read (a stop
    // requested included); nothing is built then.
    static std::unique_ptr<LLMProvider> make(const ProviderID& id, SecretResolving& secrets,
                                             const std::string& keyReference,
                                             const ProviderSettings& settings,
                                             std::stop_token stop);

    // make() inside a RetryingProvider with `policy`, no retry callback and
    // the default sleep.
    static std::unique_ptr<LLMProvider> makeRetrying(const ProviderID& id, std::string apiKey,
                                                     RetryPolicy policy,
                                                     const ProviderSettings& settings = {});
};

} // namespace tarq::providers
