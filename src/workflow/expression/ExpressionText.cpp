#include "workflow/expression/ExpressionText.h"

#include "core/Unicode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace tarq::workflow::text {

namespace {

// `text` itself when it is ASCII (already NFC), else its NFC form kept in `storage`.
std::string_view normalizedView(std::string_view text, std::string& storage) {
    if (unicode::isASCII(text))
        return text;
    storage = unicode::normalizedNFC(text);
    return storage;
}

bool isCharacterBoundary(std::string_view text, std::size_t offset) {
    if (offset == 0 || offset >= text.size())
        return true;
    const auto bounds = unicode::graphemeBoundaries(text);
    return std::binary_search(bounds.begin(), bounds.end(), offset);
}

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

} // namespace

Characters::Characters(std::string_view text) : m_text(text), m_size(text.size()) {
    // In ASCII only CR LF joins two bytes into one character.
    if (unicode::isASCII(text) && text.find("\r\n") == std::string_view::npos)
        return;
    m_bounds = unicode::graphemeBoundaries(text);
    m_size = m_bounds.size() - 1;
}

int compareCanonical(std::string_view lhs, std::string_view rhs) {
    if (lhs == rhs)
        return 0;
    std::string lhsStorage;
    std::string rhsStorage;
    // UTF-8 byte order is the order of the scalars.
    int order = normalizedView(lhs, lhsStorage).compare(normalizedView(rhs, rhsStorage));
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool hasPrefix(std::string_view text, std::string_view prefix) {
    std::string textStorage;
    std::string prefixStorage;
    std::string_view whole = normalizedView(text, textStorage);
    std::string_view part = normalizedView(prefix, prefixStorage);
    return whole.starts_with(part) && isCharacterBoundary(whole, part.size());
}

bool hasSuffix(std::string_view text, std::string_view suffix) {
    std::string textStorage;
    std::string suffixStorage;
    std::string_view whole = normalizedView(text, textStorage);
    std::string_view part = normalizedView(suffix, suffixStorage);
    return whole.ends_with(part) && isCharacterBoundary(whole, whole.size() - part.size());
}

bool containsText(std::string_view text, std::string_view needle) {
    if (needle.empty())
        return false;
    std::string textStorage;
    std::string needleStorage;
    return normalizedView(text, textStorage).find(normalizedView(needle, needleStorage)) != std::string_view::npos;
}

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

std::optional<std::int64_t> decimalInteger(std::string_view text) {
    // from_chars takes a "-" but no "+"; a "+" must be followed by a digit.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9')
            return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<double> strictDouble(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    // strtod skips leading white space itself; the strict reader does not.
    char first = text.front();
    bool startsWell = (first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.';
    if (!startsWell)
        return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    std::string terminated(text);
    char* end = nullptr;
    double value = strtod_l(terminated.c_str(), &end, cLocale);
    if (end != terminated.c_str() + terminated.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace tarq::workflow::text
