#pragma once

#include "providers/ChatCompletionsSupport.h"
#include "providers/ProviderFailure.h"

#include "core/LLMError.h"
#include "core/LLMProvider.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::providers {

struct OpenAIOptions {
    std::optional<std::string> reasoningEffort; // body member "reasoning_effort"
    std::optional<std::string> organization;    // header "OpenAI-Organization"
    std::optional<std::string> project;         // header "OpenAI-Project"

    bool operator==(const OpenAIOptions&) const = default;
};

// The adapter for OpenAI's chat-completions API. Lists the account's chat
// models, completed from the built-in registry, and streams turns. Models that
// refuse a sampling temperature are remembered for the life of the instance:
// a refused first request is sent once more without one.
//
// Shared by any number of threads; the remembered models sit behind a mutex,
// and streams keep what they need alive on their own. The key leaves only in
// the "Authorization" header; it is registered with the shared redactor and
// scrubbed from every vendor text. Failures are LLMError.
class OpenAIProvider final : public LLMProvider {
public:
    static constexpr std::string_view defaultBaseURL = "https://api.openai.com/v1";

    // The base address is a setting, `defaultBaseURL` unless changed. Throws
    // LLMError `unsupported` for one that is not https (http only to a
    // loopback host).
    explicit OpenAIProvider(std::string apiKey, std::string baseURL = std::string(defaultBaseURL),
                            OpenAIOptions options = {});
    ~OpenAIProvider() override;

    ProviderID id() const override { return ProviderID::openai(); }
    const OpenAIOptions& options() const noexcept;
    // "OpenAIProvider(<host>, key: «redacted»)".
    std::string description() const;

    // The chat models of the account, sorted by id, each completed from the
    // registry where it has a row (a dated id finds its base row); `source`
    // "api".
    std::vector<ModelInfo> listModels(std::stop_token stop) override;
    std::unique_ptr<LLMEventStream> stream(const LLMRequest& request,
                                           std::stop_token stop) override;

    // False for a model remembered as refusing one, else the registry row's
    // flag, else false for reasoning families ("o" and a digit, "gpt-5").
    bool acceptsTemperature(std::string_view model) const;
    // A "gpt-", "chatgpt-" or "o<digit>" id that names no embedding, audio,
    // image, search or other non-chat model. Case-insensitive.
    static bool isChatModel(std::string_view id);
    static bool isTemperatureRejection(std::string_view message);

    LLMError mapFailure(const ProviderFailure& failure,
                        const std::optional<std::string>& model) const;
    // The vendor's error as an LLMError; every text passes `scrub`, the shared
    // redactor and the 600-character cut.
    static LLMError mapFailure(const ProviderFailure& failure,
                               const std::optional<std::string>& model, const Scrub& scrub);

private:
    struct State;
    std::shared_ptr<State> m_state; // shared with the streams in flight
};

} // namespace tarq::providers
