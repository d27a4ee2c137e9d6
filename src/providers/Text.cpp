#include "providers/Text.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarq::providers {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The space separators (Zs) and the tab, then the line breaks.
constexpr std::array<std::string_view, 18> kSpaces{
    " ",      "\t",     "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
    "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};
constexpr std::array<std::string_view, 7> kLineBreaks{"\n",     "\v",     "\f",    "\r",
                                                      "\u0085", "\u2028", "\u2029"};

// The length of the space at the start (or end) of `text`, 0 when there is none.
std::size_t spaceLength(std::string_view text, bool atEnd, bool lineBreaksToo) {
    const auto matches = [&](std::string_view space) {
        return atEnd ? text.ends_with(space) : text.starts_with(space);
    };
    for (const auto space : kSpaces)
        if (matches(space))
            return space.size();
    if (lineBreaksToo)
        for (const auto lineBreak : kLineBreaks)
            if (matches(lineBreak))
                return lineBreak.size();
    return 0;
}

// Length of the well-formed sequence starting at `at`, or the negated length
// of the maximal subpart to replace (at least 1).
std::ptrdiff_t sequenceAt(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size())
            return -static_cast<std::ptrdiff_t>(i);
        const std::uint8_t next = byte(at + i);
        const bool fits = i == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
        if (!fits)
            return -static_cast<std::ptrdiff_t>(i);
    }
    return static_cast<std::ptrdiff_t>(length);
}

} // namespace

bool isWellFormedUTF8(std::string_view bytes) noexcept {
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::string repairedUTF8(std::string_view bytes) {
    if (isWellFormedUTF8(bytes))
        return std::string(bytes);
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::ptrdiff_t length = sequenceAt(bytes, at);
        if (length > 0) {
            text.append(bytes.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
        } else {
            text.append(kReplacement);
            at += static_cast<std::size_t>(-length);
        }
    }
    return text;
}

std::string_view trimmedSpaces(std::string_view text, bool lineBreaksToo) {
    while (const std::size_t length = spaceLength(text, false, lineBreaksToo))
        text.remove_prefix(length);
    while (const std::size_t length = spaceLength(text, true, lineBreaksToo))
        text.remove_suffix(length);
    return text;
}

void releaseIfLarge(std::string& buffer) noexcept {
    constexpr std::size_t kKeptCapacity = 1024 * 1024;
    if (buffer.capacity() > kKeptCapacity)
        std::string().swap(buffer);
}

std::string sizeText(std::size_t bytes) {
    constexpr std::size_t mebibyte = 1024 * 1024;
    if (bytes % mebibyte == 0)
        return fmt::format("{} MiB", bytes / mebibyte);
    return fmt::format("{} bytes", bytes);
}

} // namespace tarq::providers
