#include "providers/ModelRegistry.h"

#include "core/TokenUsage.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace tarq::providers {
namespace {

const ProviderID anthropic = ProviderID::anthropic();
const ProviderID openai = ProviderID::openai();

TEST(ModelRegistryTest, FindsRowsByExactOrUndatedID) {
    const struct {
        ProviderID provider;
        std::string id;
        std::optional<std::string> row; // the id of the row found
    } rows[] = {
        {anthropic, "claude-opus-4-5", "claude-opus-4-5"},
        {anthropic, "claude-haiku-4-5-20251001", "claude-haiku-4-5"},
        {openai, "gpt-4o-2024-08-06", "gpt-4o"},
        {openai, "o3", "o3"},
        {openai, "gpt-4o-2024081", std::nullopt},             // seven digits
        {openai, "gpt-4o-2024-8-06", std::nullopt},           // one-digit month
        {openai, "gpt-4o-20240806-20240807", std::nullopt},   // only the last suffix goes
        {openai, "gpt-4o-2024-08-06-20240807", std::nullopt}, // likewise
        {openai, "GPT-4o", std::nullopt},                     // exact case
        {openai, " gpt-4o", std::nullopt},                    // no trimming
        {openai, "claude-opus-4-5", std::nullopt},            // the vendor must match
        {anthropic, "gpt-4o", std::nullopt},
        {ProviderID::openrouter(), "gpt-4o", std::nullopt},
        {openai, "gpt-4", std::nullopt}, // no prefix matching
    };
    for (const auto& row : rows) {
        const auto found = ModelRegistry::entry(row.provider, row.id);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, row.row) << row.id;
    }
    EXPECT_EQ(ModelRegistry::baseID("a-20250101-20250102"), "a-20250101");
    EXPECT_EQ(ModelRegistry::baseID("a-2025-01-02"), "a");
    EXPECT_EQ(ModelRegistry::baseID("20250101"), "20250101") << "no hyphen, no suffix";
}

TEST(ModelRegistryTest, InfoKeepsTheAskedID) {
    const auto info = ModelRegistry::info(anthropic, "claude-haiku-4-5-20251001");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->id, "claude-haiku-4-5-20251001");
    EXPECT_EQ(info->displayName, "Claude Haiku 4.5");
    EXPECT_EQ(info->contextWindow, 200'000);
    EXPECT_EQ(info->maxOutputTokens, 64'000);
    EXPECT_EQ(info->source, "registry");
    EXPECT_FALSE(ModelRegistry::info(anthropic, "claude-unknown"));
}

TEST(ModelRegistryTest, ListsEachVendorInTableOrder) {
    const auto anthropicModels = ModelRegistry::models(anthropic);
    const auto openAIModels = ModelRegistry::models(openai);
    ASSERT_EQ(anthropicModels.size(), 18u);
    ASSERT_EQ(openAIModels.size(), 24u);
    EXPECT_EQ(anthropicModels.front().id, "claude-fable-5-2");
    EXPECT_EQ(anthropicModels.back().id, "claude-haiku-4-5");
    EXPECT_EQ(openAIModels.front().id, "gpt-6.2-astra");
    EXPECT_EQ(openAIModels.back().id, "o3");
    EXPECT_TRUE(ModelRegistry::models(ProviderID::openrouter()).empty());
    EXPECT_TRUE(ModelRegistry::models(ProviderID{"other"}).empty());

    std::set<std::string> ids;
    for (const auto& models : {anthropicModels, openAIModels})
        for (const auto& model : models) {
            EXPECT_EQ(model.source, "registry") << model.id;
            EXPECT_TRUE(model.supportsTools && model.supportsVision &&
                        model.supportsStructuredOutput)
                << model.id;
            EXPECT_TRUE(model.inputPricePerMTok && model.outputPricePerMTok) << model.id;
            EXPECT_TRUE(ids.insert(model.id).second) << "listed twice: " << model.id;
        }
    EXPECT_EQ(ModelRegistry::anthropic().size(), 18u);
    EXPECT_EQ(ModelRegistry::openai().size(), 24u);
}

TEST(ModelRegistryTest, PricesLimitsAndFlags) {
    const struct {
        ProviderID provider;
        std::string id;
        std::optional<std::int64_t> context, maxOutput;
        double input, output, cacheRead;
        bool temperature, forcedToolChoice, thinkingOff;
        std::optional<std::string> note;
    } rows[] = {
        {anthropic, "claude-fable-5-2", 1'000'000, 128'000, 8, 40, 0.2, false, false, false,
         std::nullopt},
        {anthropic, "claude-mythos-5", 1'000'000, 128'000, 10, 50, 1, false, true, false,
         "Verified organizations only."},
        {anthropic, "claude-opus-4-5", std::nullopt, std::nullopt, 5, 25, 0.5, false, true, true,
         "Legacy."},
        {anthropic, "claude-sonnet-4-5", std::nullopt, std::nullopt, 3, 15, 0.3, false, true, true,
         "Deprecated; retires 2026-11-30."},
        {anthropic, "claude-haiku-5-5", 1'000'000, 128'000, 0.1, 0.5, 0.01, false, true, true,
         "Prices for prompts up to 100,000 tokens; above that the request is billed at $0.50 / "
         "$2.50 per MTok."},
        {openai, "gpt-6.2-sol", 1'050'000, 128'000, 2, 10, 0.1, true, true, true, std::nullopt},
        {openai, "gpt-5.6-terra", std::nullopt, std::nullopt, 2, 12, 0.2, true, true, true,
         std::nullopt},
        {openai, "gpt-5.4-mini", std::nullopt, std::nullopt, 0.75, 4.5, 0.075, false, true, true,
         std::nullopt},
        {openai, "gpt-5-nano", std::nullopt, std::nullopt, 0.05, 0.4, 0.005, false, true, true,
         std::nullopt},
        {openai, "gpt-4o", std::nullopt, std::nullopt, 2.5, 10, 1.25, true, true, true,
         std::nullopt},
        {openai, "o3", std::nullopt, std::nullopt, 2, 8, 0.5, false, true, true, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto entry = ModelRegistry::entry(row.provider, row.id);
        ASSERT_TRUE(entry) << row.id;
        EXPECT_EQ(entry->contextWindow, row.context) << row.id;
        EXPECT_EQ(entry->maxOutputTokens, row.maxOutput) << row.id;
        EXPECT_EQ(entry->inputPricePerMTok, row.input) << row.id;
        EXPECT_EQ(entry->outputPricePerMTok, row.output) << row.id;
        EXPECT_EQ(entry->cacheReadPricePerMTok, row.cacheRead) << row.id;
        EXPECT_EQ(entry->acceptsTemperature, row.temperature) << row.id;
        EXPECT_EQ(entry->acceptsForcedToolChoice, row.forcedToolChoice) << row.id;
        EXPECT_EQ(entry->thinkingCanBeDisabled, row.thinkingOff) << row.id;
        EXPECT_EQ(entry->note, row.note) << row.id;
    }

    // The table's prices are what a usage is charged at: 1M input tokens and
    // 100k output tokens of gpt-4o cost 2.50 + 1.00 dollars.
    const TokenUsage usage{.inputTokens = 1'000'000, .outputTokens = 100'000};
    EXPECT_DOUBLE_EQ(*usage.costUSD(ModelRegistry::info(openai, "gpt-4o")), 3.5);
}

TEST(ModelRegistryTest, MergeFillsGapsAndKeepsTheVendorsValues) {
    EXPECT_TRUE(ModelRegistry::merge({}).empty());
    const auto listed = [](std::string id, ProviderID provider) {
        return ModelInfo::make(id, std::move(provider), std::nullopt, false, false, false, "api");
    };
    ModelInfo named = listed("claude-haiku-4-5-20251001", anthropic);
    named.displayName = "Haiku (vendor)";
    named.inputPricePerMTok = 0.8;
    ModelInfo bare = listed("claude-haiku-4-5-20251001", anthropic);
    bare.contextWindow = 100;
    const ModelInfo unknown = listed("claude-unknown", anthropic);
    const ModelInfo wrongVendor = listed("gpt-4o", anthropic);

    const auto merged = ModelRegistry::merge({named, bare, unknown, wrongVendor});
    ASSERT_EQ(merged.size(), 4u);
    ModelInfo expectedNamed = named;
    expectedNamed.contextWindow = 200'000;
    expectedNamed.maxOutputTokens = 64'000;
    expectedNamed.outputPricePerMTok = 5;
    EXPECT_EQ(merged[0], expectedNamed) << "the vendor's name and price win";
    ModelInfo expectedBare = bare;
    expectedBare.displayName = "Claude Haiku 4.5";
    expectedBare.maxOutputTokens = 64'000;
    expectedBare.inputPricePerMTok = 1;
    expectedBare.outputPricePerMTok = 5;
    EXPECT_EQ(merged[1], expectedBare) << "flags and source stay the vendor's";
    EXPECT_EQ(merged[2], unknown);
    EXPECT_EQ(merged[3], wrongVendor);
}

} // namespace
} // namespace tarq::providers
