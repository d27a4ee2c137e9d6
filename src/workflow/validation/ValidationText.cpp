#include "workflow/validation/ValidationText.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tarq::workflow::validation {
namespace {

bool isLetterOrUnderscore(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

bool matchesName(std::string_view text, bool allowHyphen) noexcept {
    if (text.empty() || !isLetterOrUnderscore(text.front()))
        return false;
    for (const char c : text.substr(1)) {
        if (!isLetterOrUnderscore(c) && !isDigit(c) && !(allowHyphen && c == '-'))
            return false;
    }
    return true;
}

} // namespace

bool isStepIdentifier(std::string_view text) noexcept {
    return matchesName(text, true);
}

bool isVariableName(std::string_view text) noexcept {
    return matchesName(text, false);
}

std::string joined(const std::vector<std::string>& texts) {
    return fmt::format("{}", fmt::join(texts, ", "));
}

} // namespace tarq::workflow::validation
