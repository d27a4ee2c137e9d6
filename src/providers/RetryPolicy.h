#pragma once

#include "core/LLMError.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarq::providers {

// Whether a failed provider call deserves another attempt, and how long to wait
// first: exponential backoff capped per wait, spread by random jitter, the
// server's own wait honoured for rate limits, and a cap on all the waiting of
// one call. A plain value, safe to share between threads.
struct RetryPolicy {
    static constexpr double kMaxWaitSeconds = 86'400; // the longest single wait, one day

    std::int64_t maxAttempts = 4;       // attempts in all, the first one included
    double baseDelaySeconds = 0.5;      // the wait after the first failure, before jitter
    double multiplier = 2.0;            // growth of the wait per further failure
    double maxDelaySeconds = 20.0;      // cap on one computed wait, before jitter
    double jitter = 0.25;               // relative spread of the wait, 0 to 1
    double totalDelayCapSeconds = 60.0; // cap on the sum of all waits of one call

    // The values clamped: fewer than 1 attempt becomes 1; negative or NaN
    // delays and caps become 0; a multiplier below 1 (or NaN) becomes 1; the
    // jitter is held to 0 … 1 (NaN becomes 0).
    static RetryPolicy make(std::int64_t maxAttempts, double baseDelaySeconds, double multiplier,
                            double maxDelaySeconds, double jitter, double totalDelayCapSeconds);

    // 4 attempts, waits of about 0.5 s, 1 s and 2 s.
    static RetryPolicy standard() { return {}; }
    // A single attempt: never retries.
    static RetryPolicy none() { return {.maxAttempts = 1}; }

    // The wait in seconds before the next attempt after `failedAttempts`
    // failures, the last being `error`, with `elapsedDelaySeconds` already
    // waited in this call; nullopt for no retry. Only rate limits, overload,
    // network failures and server errors of status 500 or more are retried,
    // and only while 0 < failedAttempts < maxAttempts. `randomUnit` (held to
    // 0 … 1) places the wait within the jitter band. A rate limit's own wait
    // replaces a shorter computed one when it is finite. Every wait is held to
    // at most kMaxWaitSeconds; one that would carry the total past
    // totalDelayCapSeconds gives nullopt.
    std::optional<double> delay(std::int64_t failedAttempts, const LLMError& error,
                                double elapsedDelaySeconds, double randomUnit) const;

    bool operator==(const RetryPolicy&) const = default;
    std::size_t hash() const noexcept;
};

} // namespace tarq::providers

template <> struct std::hash<tarq::providers::RetryPolicy> {
    std::size_t operator()(const tarq::providers::RetryPolicy& policy) const noexcept {
        return policy.hash();
    }
};
