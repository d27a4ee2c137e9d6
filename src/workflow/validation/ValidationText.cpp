#include "workflow/validation/ValidationText.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>

namespace tarq::workflow::validation {
namespace {

// The UTF-8 forms of the tab and of every space separator: U+0020, U+00A0,
// U+1680, U+2000 to U+200A, U+202F, U+205F and U+3000.
constexpr std::array<std::string_view, 18> kHorizontalSpaces = {
    "\t",     " ",      "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
    "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};

std::size_t spaceAtStart(std::string_view text) noexcept {
    for (const auto space : kHorizontalSpaces) {
        if (text.starts_with(space))
            return space.size();
    }
    return 0;
}

std::size_t spaceAtEnd(std::string_view text) noexcept {
    for (const auto space : kHorizontalSpaces) {
        if (text.ends_with(space))
            return space.size();
    }
    return 0;
}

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

std::string_view trimmedSpacesAndTabs(std::string_view text) noexcept {
    // Most texts start and end with an ASCII character that is no space.
    const auto isPlain = [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != ' ' && c != '\t';
    };
    if (text.empty() || (isPlain(text.front()) && isPlain(text.back())))
        return text;
    while (const auto length = spaceAtStart(text))
        text.remove_prefix(length);
    while (const auto length = spaceAtEnd(text))
        text.remove_suffix(length);
    return text;
}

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
