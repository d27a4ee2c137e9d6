#include "providers/RetryPolicy.h"

#include "core/HashCombine.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace tarq::providers {

namespace {

// NaN and values below `floor` become `floor`.
double atLeast(double value, double floor) {
    return std::isnan(value) || value < floor ? floor : value;
}

} // namespace

RetryPolicy RetryPolicy::make(std::int64_t maxAttempts, double baseDelaySeconds, double multiplier,
                              double maxDelaySeconds, double jitter, double totalDelayCapSeconds) {
    return {
        .maxAttempts = std::max<std::int64_t>(maxAttempts, 1),
        .baseDelaySeconds = atLeast(baseDelaySeconds, 0),
        .multiplier = atLeast(multiplier, 1),
        .maxDelaySeconds = atLeast(maxDelaySeconds, 0),
        .jitter = std::min(atLeast(jitter, 0), 1.0),
        .totalDelayCapSeconds = atLeast(totalDelayCapSeconds, 0),
    };
}

std::optional<double> RetryPolicy::delay(std::int64_t failedAttempts, const LLMError& error,
                                         double elapsedDelaySeconds, double randomUnit) const {
    if (!error.isRetryable() || failedAttempts <= 0 || failedAttempts >= maxAttempts)
        return std::nullopt;
    const double unit = std::clamp(atLeast(randomUnit, 0), 0.0, 1.0);
    // A zero base stays zero however far the power grows (0 × ∞ would be NaN);
    // an infinite cap is held to one day before the jitter multiplies it.
    const double exponential =
        baseDelaySeconds == 0
            ? 0
            : baseDelaySeconds * std::pow(multiplier, static_cast<double>(failedAttempts - 1));
    const double capped = std::min({exponential, maxDelaySeconds, kMaxWaitSeconds});
    double wait = std::min(capped * ((1 - jitter) + 2 * jitter * unit), kMaxWaitSeconds);
    if (const auto* limited = error.as<LLMError::RateLimited>()) {
        const auto asked = limited->retryAfterSeconds;
        if (asked && std::isfinite(*asked) && *asked > wait)
            wait = std::min(*asked, kMaxWaitSeconds);
    }
    if (elapsedDelaySeconds + wait > totalDelayCapSeconds)
        return std::nullopt;
    return wait;
}

std::size_t RetryPolicy::hash() const noexcept {
    const std::hash<double> real;
    std::size_t seed = std::hash<std::int64_t>{}(maxAttempts);
    for (const double value :
         {baseDelaySeconds, multiplier, maxDelaySeconds, jitter, totalDelayCapSeconds})
        seed = hashCombine(seed, real(value));
    return seed;
}

} // namespace tarq::providers
