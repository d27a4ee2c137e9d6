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
// CR LF is one). Borrows the text, which must outlive it. Most texts are ASCII
// without CR LF, where every byte is one character: those are not split at all.
class Characters {
public:
    // What code() gives past the end, for CR LF, and for any other character
    // of several bytes.
    static constexpr int kEnd = -1;
    static constexpr int kCRLF = 256;
    static constexpr int kWide = 257;

    explicit Characters(std::string_view text);

    std::size_t size() const noexcept { return m_size; }
    // Whether every character is one byte, so character and byte offsets agree.
    bool isBytewise() const noexcept { return m_bounds.empty(); }
    // The character at `index` (< size()).
    std::string_view operator[](std::size_t index) const noexcept {
        if (isBytewise())
            return m_text.substr(index, 1);
        return m_text.substr(m_bounds[index], m_bounds[index + 1] - m_bounds[index]);
    }
    // The characters from `from` up to, not including, `to` (from <= to <= size()).
    std::string_view slice(std::size_t from, std::size_t to) const noexcept {
        if (isBytewise())
            return m_text.substr(from, to - from);
        return m_text.substr(m_bounds[from], m_bounds[to] - m_bounds[from]);
    }
    // The byte of the character at `index` when it is one byte (0-255), else
    // kCRLF or kWide; kEnd when `index` >= size(). Lets scanners compare
    // characters as integers.
    int code(std::size_t index) const noexcept {
        if (index >= m_size)
            return kEnd;
        if (isBytewise())
            return static_cast<unsigned char>(m_text[index]);
        const std::size_t from = m_bounds[index];
        const std::size_t length = m_bounds[index + 1] - from;
        if (length == 1)
            return static_cast<unsigned char>(m_text[from]);
        return length == 2 && m_text[from] == '\r' && m_text[from + 1] == '\n' ? kCRLF : kWide;
    }

private:
    std::string_view m_text;
    std::size_t m_size = 0;
    std::vector<std::size_t> m_bounds; // size() + 1 byte offsets; empty when bytewise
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

// `text` without horizontal white space at either end: the tab and the Unicode
// space separators (category Zs, U+00A0 and U+3000 among them); line breaks
// stay. A view into `text`.
std::string_view trimmedSpacesAndTabs(std::string_view text) noexcept;

// The whole text read as a base-10 64-bit integer: an optional "+" or "-",
// then digits; nothing on overflow or any other character.
std::optional<std::int64_t> decimalInteger(std::string_view text);

// The whole text read as a finite double in the C locale: decimal digits with
// an optional sign, fraction and exponent, or the hexadecimal float form.
// Nothing else, leading white space included; overflow gives nothing and
// underflow gives zero.
std::optional<double> strictDouble(std::string_view text);

} // namespace tarq::workflow::text
