#pragma once

#include "core/Date.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::features::runs {

// One line of a run's console: never holds a line break.
struct ConsoleLine {
    enum class Level {
        status,
        user,
        agent,
        reasoning,
        tool,
        stdout,
        stderr,
        approval,
        verification,
        usage,
        error,
        info,
    };
    static constexpr std::size_t kLevelCount = 12;

    std::int64_t id = 0;
    Date time;
    Level level = Level::info;
    std::string text;

    bool operator==(const ConsoleLine&) const = default;
};

using Level = ConsoleLine::Level;

// Every level in declaration order, the order of the level menus.
const std::array<Level, ConsoleLine::kLevelCount>& allLevels();
std::string_view levelName(Level level); // "status", "stdout", ...
std::optional<Level> levelNamed(std::string_view name);
std::string_view levelTag(Level level);   // at most six characters
std::string_view levelTitle(Level level); // the level menus' name

// A set of levels as bits, one per level.
class LevelSet {
public:
    constexpr LevelSet() = default;
    static LevelSet all() { return LevelSet((1u << ConsoleLine::kLevelCount) - 1); }
    static LevelSet of(std::initializer_list<Level> levels) {
        LevelSet set;
        for (Level level : levels)
            set.insert(level);
        return set;
    }
    bool contains(Level level) const { return (m_bits >> static_cast<unsigned>(level)) & 1u; }
    void insert(Level level) { m_bits |= 1u << static_cast<unsigned>(level); }
    void erase(Level level) { m_bits &= ~(1u << static_cast<unsigned>(level)); }
    bool isAll() const { return *this == all(); }
    bool empty() const { return m_bits == 0; }
    int size() const { return __builtin_popcount(m_bits); }
    bool operator==(const LevelSet&) const = default;

private:
    constexpr explicit LevelSet(unsigned bits) : m_bits(bits) {}
    unsigned m_bits = 0;
};

// A line to be: what the assembler makes and the buffer takes.
struct ConsoleEntry {
    std::string text;
    Level level = Level::info;
    Date time;
    bool operator==(const ConsoleEntry&) const = default;
};

// A query that finds text ignoring case and diacritics. ASCII queries compare
// bytes; other text is folded (case folding, then decomposition without marks).
class ConsoleMatcher {
public:
    // None for a query that is empty once spaces and tabs are trimmed.
    static std::optional<ConsoleMatcher> make(std::string_view query);

    const std::string& query() const { return m_query; }
    bool matches(std::string_view text) const;
    // The byte ranges of `text` holding a match, left to right, not overlapping.
    std::vector<std::pair<std::size_t, std::size_t>> ranges(std::string_view text) const;

private:
    bool foldedMatches(std::string_view text) const;

    std::string m_query;
    bool m_ascii = false;
    std::string m_lowered; // the ASCII query lower-cased, or the folded query
};

// A run's lines, oldest first in time order, at most `capacity` of them.
class ConsoleBuffer {
public:
    static constexpr int kDefaultCapacity = 20000;
    static constexpr std::size_t kMaxLineLength = 4000; // graphemes
    static constexpr std::string_view kCutMarker = " \u2026 [line cut]";

    explicit ConsoleBuffer(int capacity = kDefaultCapacity);

    int capacity() const { return m_capacity; }
    const std::vector<ConsoleLine>& lines() const { return m_lines; }
    std::int64_t dropped() const { return m_dropped; }
    std::int64_t nextID() const { return m_nextID; }

    // Adds one line per piece between line breaks; nothing for the empty text.
    void append(std::string_view text, Level level, Date time);
    void append(std::span<const ConsoleEntry> entries);
    // Empties the lines and `dropped`; ids keep counting.
    void clear();

    // The lines of the given levels; the lines themselves when all are on.
    std::span<const ConsoleLine> visible(LevelSet levels, std::vector<ConsoleLine>& scratch) const;
    std::vector<ConsoleLine> visible(LevelSet levels) const;
    std::vector<std::int64_t> search(std::string_view query, LevelSet levels) const;

    // "14:03:07.042": local time of day, milliseconds truncated.
    static std::string timestamp(Date time);
    // The timestamp, two spaces, the tag padded to six, two spaces, the text.
    static std::string render(const ConsoleLine& line);

private:
    void placeLines(std::string_view text, Level level, Date time); // untrimmed
    void place(ConsoleLine line);
    void trim();

    int m_capacity;
    std::vector<ConsoleLine> m_lines;
    std::int64_t m_dropped = 0;
    std::int64_t m_nextID = 0;
};

// Calls `piece` with each part of `text` between line breaks: LF, VT, FF, CR,
// CRLF as one, U+0085, U+2028 and U+2029. Returns the offset after the last
// break, or npos when there is none and `all` is false (the rest is not given).
template <class F> std::size_t splitLines(std::string_view text, bool all, F&& piece) {
    std::size_t start = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t breakLength = 0;
        if (c == '\n' || c == '\v' || c == '\f')
            breakLength = 1;
        else if (c == '\r')
            breakLength = (i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
        else if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) == 0x85)
            breakLength = 2;
        else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                  static_cast<unsigned char>(text[i + 2]) == 0xA9))
            breakLength = 3;
        if (breakLength == 0) {
            ++i;
            continue;
        }
        piece(text.substr(start, i - start));
        i += breakLength;
        start = i;
    }
    if (all) {
        piece(text.substr(start));
        return start;
    }
    return start == 0 ? std::string_view::npos : start;
}

} // namespace tarq::features::runs
