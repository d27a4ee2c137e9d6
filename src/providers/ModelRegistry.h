#pragma once

#include "core/ModelTypes.h"
#include "core/ProviderID.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::providers {

// One model of the built-in table: limits, prices in US dollars per million
// tokens, and the flags that shape requests for it.
struct RegisteredModel {
    std::string id; // as sent in requests
    ProviderID provider;
    std::string displayName;
    std::optional<std::int64_t> contextWindow;
    std::optional<std::int64_t> maxOutputTokens;
    std::optional<double> inputPricePerMTok;
    std::optional<double> outputPricePerMTok;
    std::optional<double> cacheReadPricePerMTok;
    bool supportsTools = false;
    bool supportsVision = false;
    bool supportsStructuredOutput = false;
    bool acceptsTemperature = false;
    bool acceptsForcedToolChoice = false;
    bool thinkingCanBeDisabled = false;
    std::optional<std::string> note; // availability or billing remark, in English

    // The catalogue entry of the row, `source` "registry". The cache-read price,
    // the request-shaping flags and the note stay in the row.
    ModelInfo modelInfo() const;

    bool operator==(const RegisteredModel&) const = default;
};

// The models of Anthropic and OpenAI compiled into the program, with limits
// and prices checked against the vendors' pages on `lastVerified`. OpenRouter
// has no rows: its adapter reads its own catalogue. Immutable tables built on
// first use; every function may run on any thread and none throws.
class ModelRegistry {
public:
    ModelRegistry() = delete;

    static constexpr std::string_view lastVerified = "2026-11-21";

    // The rows of one vendor, in table order.
    static std::span<const RegisteredModel> anthropic();
    static std::span<const RegisteredModel> openai();

    // Reference addresses of the figures (pricing and model pages); nothing
    // reads them at run time.
    static const std::map<ProviderID, std::vector<std::string>>& sources();

    // The vendor's rows as catalogue entries, in table order; empty for a
    // vendor without rows (openrouter, any other id).
    static std::vector<ModelInfo> models(const ProviderID& provider);

    // The row for the id, else the row for its undated base id (baseID);
    // comparison is exact and the vendor must match.
    static std::optional<RegisteredModel> entry(const ProviderID& provider, std::string_view id);

    // entry() as a catalogue entry whose `id` is the one asked for.
    static std::optional<ModelInfo> info(const ProviderID& provider, std::string_view id);

    // A vendor's listing completed from the table, element for element: the
    // vendor's values win; the row fills missing limits and prices, and names
    // an entry whose display name is just its id. Entries without a row pass
    // unchanged.
    static std::vector<ModelInfo> merge(std::vector<ModelInfo> api);

    // The id without one trailing date suffix: "-" and eight digits, else
    // "-YYYY-MM-DD" (digits only, two-digit month and day). Otherwise unchanged.
    static std::string baseID(std::string_view id);
};

} // namespace tarq::providers
