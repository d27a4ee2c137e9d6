#pragma once

#include "core/Coding.h"
#include "core/ModelTypes.h"

#include <cstdint>
#include <optional>

namespace tarq {

// What one model call, or a sum of calls, consumed, in the four token classes
// vendors bill separately (they do not overlap), with the cost when the vendor
// reported one. The default value (all 0, no cost) is the neutral element of +.
struct TokenUsage {
    std::int64_t inputTokens =
        0; // billed at the full input price: neither read from nor written to the cache
    std::int64_t outputTokens = 0;
    std::int64_t cacheReadTokens = 0;
    std::int64_t cacheWriteTokens = 0;
    std::optional<double> reportedCostUSD;

    // All four classes, cache reads and writes included; saturates at the
    // 64-bit range.
    std::int64_t totalTokens() const noexcept;

    // The reported cost when there is one, whatever the model. Otherwise the
    // cost at the model's prices, cache reads at a tenth and cache writes at
    // 1.25 times the input price; absent without a model or with either price
    // unknown.
    std::optional<double> costUSD(const std::optional<ModelInfo>& model) const;

    // Counts add up (saturating at the 64-bit range rather than wrapping); the
    // cost is absent only when both sides lack one, a missing side counting 0.
    friend TokenUsage operator+(const TokenUsage& lhs, const TokenUsage& rhs) noexcept;
    TokenUsage& operator+=(const TokenUsage& other) noexcept { return *this = *this + other; }

    bool operator==(const TokenUsage&) const = default;
};
TARQ_CODABLE(TokenUsage, inputTokens, outputTokens, cacheReadTokens, cacheWriteTokens,
             reportedCostUSD);

// a + b, held at the nearest end of the 64-bit range instead of wrapping.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept;

} // namespace tarq
