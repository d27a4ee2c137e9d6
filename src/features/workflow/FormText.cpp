#include "features/workflow/FormText.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace tarq::features::workflow {

std::optional<std::int64_t> FormText::wholeNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> FormText::cNumber(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // strtod skips leading white space; a form field's number may not.
    const char first = text.front();
    if (first == ' ' || (first >= '\t' && first <= '\r')) {
        return std::nullopt;
    }
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const std::string terminated(text);
    char* end = nullptr;
    const double value = strtod_l(terminated.c_str(), &end, cLocale);
    if (end != terminated.c_str() + terminated.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> FormText::decimalNumber(std::string_view text) {
    std::string pointed(text);
    if (const auto comma = pointed.find(','); comma != std::string::npos) {
        // "1,000" is a thousand to some readers and one to others: a comma is
        // a decimal point only where it cannot be a thousands separator.
        const bool alone = pointed.find(',', comma + 1) == std::string::npos &&
                           pointed.find('.') == std::string::npos;
        std::size_t digits = 0;
        while (comma + 1 + digits < pointed.size() &&
               std::isdigit(static_cast<unsigned char>(pointed[comma + 1 + digits])))
            ++digits;
        if (!alone || digits == 3)
            return std::nullopt;
        pointed[comma] = '.';
    }
    const auto number = cNumber(pointed);
    if (!number || !std::isfinite(*number)) {
        return std::nullopt;
    }
    return number;
}

std::optional<JSONValue> FormText::json(std::string_view text) {
    try {
        return JSONValue::parse(text);
    } catch (const JSONParseError&) {
        return std::nullopt;
    }
}

std::string_view FormText::trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string_view> FormText::listPieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto stop = std::min(text.find_first_of("\n,", start), text.size());
        const auto piece = trimmedSpacesAndTabs(text.substr(start, stop - start));
        start = stop + 1;
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
    }
    return pieces;
}

} // namespace tarq::features::workflow
