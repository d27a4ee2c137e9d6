#pragma once

#include "features/code/engine/SyntaxToken.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tarq::features::code {

// Character classes of the tokenizer, on UTF-16 units. Every unit of 128 or
// more belongs to words, so non-ASCII letters and both halves of a surrogate
// pair do.
inline bool isBlank(char16_t unit) noexcept { return unit == 9 || unit == 13 || unit == 32; }
inline bool isDigit(char16_t unit) noexcept { return unit >= u'0' && unit <= u'9'; }
inline bool isASCIILetter(char16_t unit) noexcept {
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}
inline bool isWordCharacter(char16_t unit) noexcept {
    return isASCIILetter(unit) || isDigit(unit) || unit == u'_' || unit >= 128;
}
inline bool isWordStart(char16_t unit) noexcept { return isWordCharacter(unit) && !isDigit(unit); }

// A set of words looked up by view, without building a string per lookup.
struct WordHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view word) const noexcept {
        return std::hash<std::u16string_view>{}(word);
    }
};
using WordSet = std::unordered_set<std::u16string, WordHash, std::equal_to<>>;

// One line being tokenized: its units without the line feed, its absolute
// offset, and the tokens emitted so far. Reads never go past the line.
class LineScanner {
public:
    LineScanner(std::u16string_view line, Offset offset) : m_chars(line), m_offset(offset) {
        tokens.reserve(8);
    }

    Offset size() const noexcept { return static_cast<Offset>(m_chars.size()); }
    char16_t operator[](Offset column) const noexcept { return m_chars[column]; }
    // The unit at a column, or 0 outside the line.
    char16_t at(Offset column) const noexcept {
        return column >= 0 && column < size() ? m_chars[column] : 0;
    }

    // A token over the columns from..<to; nothing when the range is empty.
    void emit(Offset from, Offset to, TokenKind kind) {
        if (from < to)
            tokens.push_back({{m_offset + from, to - from}, kind});
    }
    // True when `sequence` stands at `column` inside the line (an empty one always does).
    bool matches(std::u16string_view sequence, Offset column) const noexcept {
        if (column < 0 || column + static_cast<Offset>(sequence.size()) > size())
            return false;
        return m_chars.substr(column, sequence.size()) == sequence;
    }
    std::u16string_view text(Offset from, Offset to) const noexcept {
        return m_chars.substr(from, to - from);
    }
    // First column at or after `from` where `sequence` starts and ends by `to`; -1 when none.
    Offset find(std::u16string_view sequence, Offset from, Offset to) const noexcept {
        const auto found = m_chars.substr(0, to).find(sequence, from);
        return found == std::u16string_view::npos ? -1 : static_cast<Offset>(found);
    }

    std::vector<SyntaxToken> tokens;

private:
    std::u16string_view m_chars;
    Offset m_offset;
};

} // namespace tarq::features::code
