#pragma once

#include "providers/ChatCompletionsSupport.h"
#include "providers/ProviderFailure.h"

#include "core/Coding.h"
#include "core/JSONValue.h"
#include "core/LLMError.h"
#include "core/LLMProvider.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::providers {

// Which upstream providers OpenRouter may route a request to. Sent inside the
// body member "provider"; stored under the field names.
struct ProviderRouting {
    enum class DataCollection { allow, deny };

    std::optional<std::vector<std::string>> order; // upstream providers to try, in order
    std::optional<bool> allowFallbacks;
    std::optional<DataCollection> dataCollection;
    std::optional<bool> requireParameters; // only upstreams that take every parameter

    // The wire object ("order", "allow_fallbacks", "data_collection",
    // "require_parameters"), members of absent fields left out; absent when
    // every field is. An empty order is still sent.
    std::optional<JSONValue> json() const;

    bool operator==(const ProviderRouting&) const = default;
};
TARQ_ENUM(ProviderRouting::DataCollection, allow, deny);
TARQ_CODABLE(ProviderRouting, order, allowFallbacks, dataCollection, requireParameters);

// The adapter for OpenRouter, which relays one chat-completions API to many
// vendors' models. Lists the OpenRouter catalogue (limits, capabilities and
// per-token prices converted to per-million) and remembers the parameters
// each model supports, so that a request demanding structured output is
// refused before it is sent to a model listed without it. Streams report the
// cost OpenRouter states. Uses no registry rows.
//
// Shared by any number of threads; the catalogue sits behind a mutex and is
// replaced whole by each successful listing. The key leaves only in the
// "Authorization" header; it is registered with the shared redactor and
// scrubbed from every vendor text. Failures are LLMError.
class OpenRouterProvider final : public LLMProvider {
public:
    static constexpr std::string_view defaultBaseURL = "https://openrouter.ai/api/v1";
    static constexpr std::string_view appTitle = "TARQ OS Automation"; // "X-Title"
    // The default of the "HTTP-Referer" setting, the address that names the
    // app to OpenRouter.
    static constexpr std::string_view appReferer = "https://tarq.invalid/";

    // The base address and the referer are settings, `defaultBaseURL` and
    // `appReferer` unless changed; an empty referer sends no "HTTP-Referer".
    // Throws LLMError `unsupported` for a base address that is not https (http
    // only to a loopback host) and for a referer holding a control character,
    // which could end the header early.
    explicit OpenRouterProvider(std::string apiKey,
                                std::string baseURL = std::string(defaultBaseURL),
                                std::optional<ProviderRouting> routing = std::nullopt,
                                std::string referer = std::string(appReferer));
    ~OpenRouterProvider() override;

    ProviderID id() const override { return ProviderID::openrouter(); }
    const std::optional<ProviderRouting>& routing() const noexcept;
    const std::string& referer() const noexcept;
    // "OpenRouterProvider(<host>, key: «redacted»)".
    std::string description() const;

    // The catalogue in the vendor's order, `source` "api". A success replaces
    // the remembered parameters; a failure leaves them.
    std::vector<ModelInfo> listModels(std::stop_token stop) override;
    std::unique_ptr<LLMEventStream> stream(const LLMRequest& request,
                                           std::stop_token stop) override;

    // The chat-completions body in OpenRouter's dialect: "max_tokens", usage
    // with cost, the routing preferences, and the system text marked for
    // caching for "anthropic/" models when the request asks for it.
    JSONValue requestBody(const LLMRequest& request) const;

    // A catalogue price per token (a number, or a text holding exactly one) in
    // US dollars per million tokens, rounded to six decimals; absent for a
    // negative, non-finite or unreadable value.
    static std::optional<double> perMTok(const JSONValue* price);

    LLMError mapFailure(const ProviderFailure& failure,
                        const std::optional<std::string>& model) const;
    // The vendor's error, with the upstream provider, moderation reasons and
    // raw upstream error OpenRouter attaches, as an LLMError; every text
    // passes `scrub`, the shared redactor and the 600-character cut.
    static LLMError mapFailure(const ProviderFailure& failure,
                               const std::optional<std::string>& model, const Scrub& scrub);

private:
    struct State;
    std::shared_ptr<State> m_state; // shared with the streams in flight
};

} // namespace tarq::providers
