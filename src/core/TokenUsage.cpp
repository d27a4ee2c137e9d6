#include "core/TokenUsage.h"

#include <limits>

namespace tarq {

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

std::int64_t TokenUsage::totalTokens() const noexcept {
    return saturatingAdd(saturatingAdd(inputTokens, outputTokens),
                         saturatingAdd(cacheReadTokens, cacheWriteTokens));
}

std::optional<double> TokenUsage::costUSD(const std::optional<ModelInfo>& model) const {
    if (reportedCostUSD)
        return reportedCostUSD;
    if (!model || !model->inputPricePerMTok || !model->outputPricePerMTok)
        return std::nullopt;
    const double input = *model->inputPricePerMTok;
    const double output = *model->outputPricePerMTok;
    // This order of operations is the one prices are checked against.
    const double a = static_cast<double>(inputTokens) * input;
    const double b = (static_cast<double>(cacheReadTokens) * input) * 0.1 + a;
    const double c = (static_cast<double>(cacheWriteTokens) * input) * 1.25 + b;
    const double d = static_cast<double>(outputTokens) * output + c;
    return d / 1'000'000.0;
}

TokenUsage operator+(const TokenUsage& lhs, const TokenUsage& rhs) noexcept {
    TokenUsage sum{
        .inputTokens = saturatingAdd(lhs.inputTokens, rhs.inputTokens),
        .outputTokens = saturatingAdd(lhs.outputTokens, rhs.outputTokens),
        .cacheReadTokens = saturatingAdd(lhs.cacheReadTokens, rhs.cacheReadTokens),
        .cacheWriteTokens = saturatingAdd(lhs.cacheWriteTokens, rhs.cacheWriteTokens),
        .reportedCostUSD = std::nullopt,
    };
    if (lhs.reportedCostUSD || rhs.reportedCostUSD)
        sum.reportedCostUSD = lhs.reportedCostUSD.value_or(0.0) + rhs.reportedCostUSD.value_or(0.0);
    return sum;
}

} // namespace tarq
