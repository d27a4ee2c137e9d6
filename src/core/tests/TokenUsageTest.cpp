#include "core/TokenUsage.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarq {
namespace {

ModelInfo pricedModel(std::optional<double> input, std::optional<double> output) {
    ModelInfo model =
        ModelInfo::make("m", ProviderID::openai(), std::nullopt, true, false, false, "registry");
    model.inputPricePerMTok = input;
    model.outputPricePerMTok = output;
    return model;
}

TEST(TokenUsageTest, PricesAgainstTheModel) {
    const auto model = pricedModel(3.0, 15.0);
    struct Row {
        const char* label;
        TokenUsage usage;
        std::optional<ModelInfo> model;
        std::optional<double> cost;
    };
    const Row rows[] = {
        {"input and output", {.inputTokens = 1'000'000, .outputTokens = 1'000'000}, model, 18.0},
        {"cache reads at a tenth", {.cacheReadTokens = 1'000'000}, model, 0.3},
        {"cache writes at 1.25", {.cacheWriteTokens = 1'000'000}, model, 3.75},
        {"reported wins", {.inputTokens = 5, .reportedCostUSD = 0.5}, model, 0.5},
        {"reported without model", {.reportedCostUSD = 0.5}, std::nullopt, 0.5},
        {"no model", {.inputTokens = 5}, std::nullopt, std::nullopt},
        {"no output price", {}, pricedModel(3.0, std::nullopt), std::nullopt},
        {"no input price", {}, pricedModel(std::nullopt, 1.0), std::nullopt},
    };
    for (const Row& row : rows) {
        const auto cost = row.usage.costUSD(row.model);
        ASSERT_EQ(cost.has_value(), row.cost.has_value()) << row.label;
        if (cost) {
            EXPECT_DOUBLE_EQ(*cost, *row.cost) << row.label;
        }
    }
}

TEST(TokenUsageTest, AddsCountsAndKnownCosts) {
    const TokenUsage unpriced{
        .inputTokens = 1, .outputTokens = 2, .cacheReadTokens = 3, .cacheWriteTokens = 4};
    const TokenUsage priced{.inputTokens = 10, .reportedCostUSD = 0.25};
    EXPECT_EQ(unpriced.totalTokens(), 10);
    EXPECT_EQ(unpriced + priced, (TokenUsage{.inputTokens = 11,
                                             .outputTokens = 2,
                                             .cacheReadTokens = 3,
                                             .cacheWriteTokens = 4,
                                             .reportedCostUSD = 0.25}));
    EXPECT_EQ((unpriced + unpriced).reportedCostUSD, std::nullopt);
    EXPECT_EQ((priced + TokenUsage{.reportedCostUSD = 0.5}).reportedCostUSD, 0.75);
    EXPECT_EQ(TokenUsage{} + unpriced, unpriced);

    const auto max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ((TokenUsage{.inputTokens = max} + TokenUsage{.inputTokens = 1}).inputTokens, max);
    EXPECT_EQ((TokenUsage{.inputTokens = max, .outputTokens = max}).totalTokens(), max);
}

TEST(TokenUsageTest, StoredFormLeavesOutAMissingCost) {
    const TokenUsage usage{.inputTokens = 1, .outputTokens = 2};
    const JSONValue json = encode(usage);
    EXPECT_EQ(json, JSONValue::parse(R"({"inputTokens":1,"outputTokens":2,"cacheReadTokens":0,
        "cacheWriteTokens":0})"));
    EXPECT_EQ(decode<TokenUsage>(json), usage);
    EXPECT_EQ(decode<TokenUsage>(encode(TokenUsage{.reportedCostUSD = 0.5})).reportedCostUSD, 0.5);
    JSONValue incomplete = json;
    incomplete.remove("cacheWriteTokens");
    EXPECT_THROW(decode<TokenUsage>(incomplete), DecodingError);
}

} // namespace
} // namespace tarq
