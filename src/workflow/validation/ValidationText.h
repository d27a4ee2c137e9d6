#pragma once

#include "workflow/expression/ExpressionText.h"

#include <string>
#include <string_view>
#include <vector>

// Small text rules the validator's checks share. Pure functions; any thread.
namespace tarq::workflow::validation {

// The expression language's trim of horizontal white space, shared so that the
// checks and the functions agree on which characters are space.
using text::trimmedSpacesAndTabs;

// The whole text matches [A-Za-z_][A-Za-z0-9_-]*: step ids and metadata.id.
bool isStepIdentifier(std::string_view text) noexcept;
// The whole text matches [A-Za-z_][A-Za-z0-9_]*: names that expressions use.
bool isVariableName(std::string_view text) noexcept;

inline bool contains(std::string_view text, std::string_view part) noexcept {
    return text.find(part) != std::string_view::npos;
}

// Ends the message of a required argument that is present but blank.
inline constexpr std::string_view kBlankArgumentSuffix = ", which is empty";

// The texts joined with ", ".
std::string joined(const std::vector<std::string>& texts);

} // namespace tarq::workflow::validation
