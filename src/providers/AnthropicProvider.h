#pragma once

#include "providers/AnthropicOptions.h"
#include "providers/AnthropicRequestBody.h"
#include "providers/AnthropicThinkingStore.h"
#include "providers/ProviderFailure.h"
#include "providers/Transport.h"

#include "core/LLMError.h"
#include "core/LLMProvider.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::providers {

// The adapter for Anthropic's Messages API: streamed replies from
// "v1/messages" and the paged catalogue of "v1/models", both under the base
// address. One object serves every caller of the provider, from any threads at
// once; streams may outlive it. The only state that changes is the thinking
// store, which keeps the signed thinking of answers that called tools so that
// the next turn can send it back.
//
// The key leaves the object only in the "x-api-key" header: it is registered
// with the shared redactor, scrubbed from every vendor text that reaches an
// error, and description() never shows it. Everything thrown is an LLMError;
// a stop ends a call with `canceled`.
class AnthropicProvider : public LLMProvider {
public:
    using Scrub = std::function<std::string(std::string_view)>;

    static constexpr std::size_t kMaxModelPages = 20;
    static constexpr std::string_view kModelPageSize = "1000";

    // "https://api.anthropic.com", the vendor's public address.
    static const std::string& defaultBaseURL();

    // Throws LLMError `unsupported` for a base address that is not https (http
    // only to a loopback host). No I/O.
    explicit AnthropicProvider(std::string apiKey, std::string baseURL = defaultBaseURL(),
                               AnthropicOptions options = {});
    ~AnthropicProvider() override;

    ProviderID id() const override { return ProviderID::anthropic(); }
    const AnthropicOptions& options() const noexcept;
    // "AnthropicProvider(<host>, key: «redacted»)"; the host "?" when the
    // address has none.
    std::string description() const;

    // Pages through the catalogue (at most 20 pages of 1,000) and completes
    // the entries from the built-in table.
    std::vector<ModelInfo> listModels(std::stop_token stop) override;
    // The call is opened on the first pull. When the vendor refuses thinking
    // blocks sent back from the store, that thinking is forgotten and the call
    // is sent once more without any.
    std::unique_ptr<LLMEventStream> stream(const LLMRequest& request,
                                           std::stop_token stop) override;

    AnthropicRequestBody requestBody(const LLMRequest& request, bool includeThinking) const;
    ThinkingStore& thinkingStore() noexcept;

    // The vendor's failure, answered or sent inside a stream, as an LLMError;
    // every vendor text in it has passed `scrub`. `model` is the model of the
    // streamed request, absent for the model listing.
    static LLMError mapFailure(const ProviderFailure& failure,
                               const std::optional<std::string>& model, const Scrub& scrub);
    LLMError mapFailure(const ProviderFailure& failure,
                        const std::optional<std::string>& model) const;
    // True when the vendor's message says it refused replayed thinking.
    static bool isThinkingBlockRejection(std::string_view message);
    // A vendor text as it may enter an error: the key replaced, passed through
    // the shared redactor and cut to 600 characters followed by "…".
    std::string scrub(std::string_view text) const;

private:
    class EventStream;
    struct Shared; // what streams keep alive beyond the provider

    std::shared_ptr<const Shared> m_shared;
};

} // namespace tarq::providers
