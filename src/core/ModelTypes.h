#pragma once

// Which model of which vendor, and one entry of a vendor's model catalogue.

#include "core/Coding.h"
#include "core/ProviderID.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarq {

// One model of one vendor. No validation: an empty model id is a placeholder
// that built-in profiles carry until the settings' model replaces it.
struct ModelRef {
    ProviderID provider;
    std::string model;

    // The provider's display name, " · ", then the model id.
    std::string displayString() const;

    auto operator<=>(const ModelRef&) const = default;
};
TARQ_CODABLE(ModelRef, provider, model);

// One entry of a vendor's model catalogue. In lists an entry is identified by
// `id` alone; equality still compares every field.
struct ModelInfo {
    std::string id;
    ProviderID provider;
    std::string displayName;
    std::optional<std::int64_t> contextWindow;   // tokens; absent when unknown
    std::optional<std::int64_t> maxOutputTokens; // tokens; absent when unknown
    bool supportsTools = false;
    bool supportsVision = false;
    bool supportsStructuredOutput = false;
    std::optional<double> inputPricePerMTok;  // US dollars per million tokens
    std::optional<double> outputPricePerMTok; // US dollars per million tokens
    std::string source; // "registry" (built-in table) or "api" (a vendor's live list)

    // An entry whose display name falls back to its id; limits and prices
    // unknown. Decoding has no such fallback: "displayName" is required there.
    static ModelInfo make(std::string id, ProviderID provider,
                          std::optional<std::string> displayName, bool supportsTools,
                          bool supportsVision, bool supportsStructuredOutput, std::string source);

    bool operator==(const ModelInfo&) const = default;
};
TARQ_CODABLE(ModelInfo, id, provider, displayName, contextWindow, maxOutputTokens, supportsTools,
             supportsVision, supportsStructuredOutput, inputPricePerMTok, outputPricePerMTok,
             source);

} // namespace tarq
