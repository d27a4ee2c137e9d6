#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text operations with the expression language's own meaning, on UTF-8
// strings; the generic ones (counting, NFC, case mapping, trimming) are in
// core/Unicode.h. Pure functions; callable from any thread. Invalid UTF-8
// never fails: each bad byte counts as one replacement character.
namespace tarq::workflow::text {

// A text split into user-perceived characters (extended grapheme clusters;
// CR LF is one). Borrows the text, which must outlive it.
class Characters {
public:
    explicit Characters(std::string_view text);

    std::size_t size() const noexcept { return m_bounds.size() - 1; }
    // The character at `index` (< size()).
    std::string_view operator[](std::size_t index) const noexcept {
        return m_text.substr(m_bounds[index], m_bounds[index + 1] - m_bounds[index]);
    }
    // The characters from `from` up to, not including, `to` (from <= to <= size()).
    std::string_view slice(std::size_t from, std::size_t to) const noexcept {
        return m_text.substr(m_bounds[from], m_bounds[to] - m_bounds[from]);
    }

private:
    std::string_view m_text;
    std::vector<std::size_t> m_bounds; // size() + 1 byte offsets
};

// -1, 0 or 1: order of the Unicode scalars of the NFC forms.
int compareCanonical(std::string_view lhs, std::string_view rhs);

// By whole characters and canonical equivalence: "e" is no prefix of "é"
// written as e + combining accent. An empty prefix or suffix always matches.
bool hasPrefix(std::string_view text, std::string_view prefix);
bool hasSuffix(std::string_view text, std::string_view suffix);
// Whether the NFC form of `needle` occurs in the NFC form of `text`; an empty
// needle is never contained.
bool containsText(std::string_view text, std::string_view needle);

// The whole text read as a base-10 64-bit integer: an optional "+" or "-",
// then digits; nothing on overflow or any other character.
std::optional<std::int64_t> decimalInteger(std::string_view text);

// The whole text read as a finite double in the C locale: decimal digits with
// an optional sign, fraction and exponent, or the hexadecimal float form.
// Nothing else, leading white space included; overflow gives nothing and
// underflow gives zero.
std::optional<double> strictDouble(std::string_view text);

} // namespace tarq::workflow::text
