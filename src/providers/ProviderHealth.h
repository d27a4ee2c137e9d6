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
    bool ok = false;            // the stream ended normally after a stop event
    std::int64_t latencyMs = 0; // from the start to the end of the stream or the failure
    std::optional<std::int64_t>
        firstEventMs;                   // from the start to the first event; absent without one
    std::optional<TokenUsage> usage;    // the last usage event; absent without one
    std::optional<LLMError> error;      // why the check failed; absent when ok
    std::optional<std::string> message; // the error's description; absent when ok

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
