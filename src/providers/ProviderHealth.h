#pragma once

#include "core/LLMError.h"
#include "core/LLMProvider.h"
#include "core/TokenUsage.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace tarq::providers {

// The outcome of one connection check.
struct ProviderHealthResult {
    ProviderID provider;
    std::string model;
    // The stream ended normally after a stop event.
    bool ok = false;
    // From the start to the end of the stream, or to the failure.
    std::int64_t latencyMs = 0;
    // From the start to the first event of any kind; absent when none came.
    std::optional<std::int64_t> firstEventMs;
    // The last usage event; absent when none came.
    std::optional<TokenUsage> usage;
    // Why the check failed, and its description; both absent when ok.
    std::optional<LLMError> error;
    std::optional<std::string> message;

    bool operator==(const ProviderHealthResult&) const = default;
};

// Checks that a provider and model answer at all, by streaming a tiny
// request. Holds no state: any number of checks may run at once, from any
// threads.
class ProviderHealth {
public:
    ProviderHealth() = delete;

    // The output-token limit of the check's request.
    static constexpr std::int64_t maxOutputTokens = 8;

    // Whether a successful listing of the vendor's models shows that it
    // accepts the key: OpenRouter lists its catalogue to anyone.
    static bool listingJudgesKey(const ProviderID& provider);

    // The check's request: the model, the one user message "ping", no tools,
    // tool choice auto, maxOutputTokens, nothing else.
    static LLMRequest request(std::string model);

    // Streams request(model) and reads it to the end. Any stop reason counts
    // as success (max tokens is the usual one); a stream that ends without a
    // stop event fails with `network` "The response stream ended without a
    // stop event.", and any failure of the provider becomes `error`, mapped
    // to an LLMError. Times are measured on the monotonic clock in whole
    // milliseconds, rounded half away from zero. Never throws; a stop ends the
    // check as `canceled`.
    static ProviderHealthResult check(LLMProvider& provider, const std::string& model,
                                      std::stop_token stop = {});
};

} // namespace tarq::providers
