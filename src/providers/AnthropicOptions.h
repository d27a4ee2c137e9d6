#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarq::providers {

// How the Anthropic adapter shapes its requests. A plain value; the defaults
// are what the provider factory uses.
struct AnthropicOptions {
    static constexpr std::string_view defaultAPIVersion = "2026-10-21";

    // The body says nothing about thinking: the vendor's default applies.
    struct ProviderDefault {
        bool operator==(const ProviderDefault&) const = default;
    };
    // Ask for thinking to be off, where the model allows it.
    struct Disabled {
        bool operator==(const Disabled&) const = default;
    };
    // Adaptive thinking; `summarized` asks for a summarized display of it.
    struct Adaptive {
        bool summarized = false;
        bool operator==(const Adaptive&) const = default;
    };
    using Thinking = std::variant<ProviderDefault, Disabled, Adaptive>;

    Thinking thinking;
    std::optional<std::string> effort;   // sent as "effort" in "output_config" when present
    bool eagerToolInputStreaming = true; // every tool carries "eager_input_streaming": true
    std::string apiVersion = std::string(defaultAPIVersion); // the "anthropic-version" header

    bool operator==(const AnthropicOptions&) const = default;
};

} // namespace tarq::providers
