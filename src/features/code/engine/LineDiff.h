#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarq::features::code {

// One line of a diff, numbered on the sides it belongs to (from 1).
struct DiffLine {
    enum class Kind { same, added, removed };

    Kind kind = Kind::same;
    std::u16string text;          // without its line break; a same line has the old side's text
    std::optional<int> oldNumber; // absent for added lines
    std::optional<int> newNumber; // absent for removed lines
    int id = 0;                   // position in LineDiff::lines

    bool operator==(const DiffLine&) const = default;
};

// Two texts compared line by line: Myers's shortest edit script over interned
// lines, after the common leading and trailing lines are trimmed. Lines are
// equal under canonical equivalence (NFC). The search is bounded at an edit
// distance of 2,000: past it the differing middle is shown as all removed, then
// all added, so time and memory stay bounded however different the texts are.
// A pure value; built on any thread; never throws except for memory.
class LineDiff {
public:
    LineDiff() = default;
    // Splits both texts with `split`.
    LineDiff(std::u16string_view oldText, std::u16string_view newText);
    LineDiff(std::span<const std::u16string> oldLines, std::span<const std::u16string> newLines);

    // Lines separated by "\n" only (a carriage return stays in its line); one
    // final empty piece is dropped, so "a\nb\n" and "a\nb" are the same lines.
    static std::vector<std::u16string> split(std::u16string_view text);

    // The edit script: same takes a line of each list, removed one of the
    // first, added one of the second. Where a block is replaced, its removed
    // lines come before its added lines.
    static std::vector<DiffLine::Kind> myers(std::span<const std::u16string> a,
                                             std::span<const std::u16string> b);

    // The new side rebuilt on `oldLines`, which should be the diff's old side:
    // same lines are taken from it. Should it run short, the diff's own text
    // stands in, so no line is lost.
    std::vector<std::u16string> apply(std::span<const std::u16string> oldLines) const;

    bool isEmpty() const noexcept { return added == 0 && removed == 0; }

    std::vector<DiffLine> lines; // both texts in display order; ids 0, 1, 2 …
    int added = 0;
    int removed = 0;

    bool operator==(const LineDiff&) const = default;
};

// A row of the diff view: unified (one line a row, long unchanged stretches
// collapsed into gaps) or side by side (old on the left facing new on the right).
struct DiffRow {
    struct Line {
        DiffLine line;
        bool operator==(const Line&) const = default;
    };
    struct Pair {
        int id = 0;
        std::optional<DiffLine> left; // at least one side is present
        std::optional<DiffLine> right;
        bool operator==(const Pair&) const = default;
    };
    // `count` unchanged lines collapsed, the first at position `id` of the lines.
    struct Gap {
        int id = 0;
        int count = 0;
        bool operator==(const Gap&) const = default;
    };

    std::variant<Line, Pair, Gap> value;

    // Line and pair rows: a position (0 or more). Gap rows: -id - 1, never
    // colliding with them, so rows can identify themselves in a lazy list.
    int id() const noexcept;

    // Lines within `context` positions of a change are kept, every other run
    // of lines becomes one gap; a diff without changes shows every line. A
    // negative context counts as 0.
    static std::vector<DiffRow> unified(const LineDiff& diff, int context);
    // The unified rows with each run of removed lines aligned against the run
    // of added lines that follows it.
    static std::vector<DiffRow> sideBySide(const LineDiff& diff, int context);

    bool operator==(const DiffRow&) const = default;
};

} // namespace tarq::features::code
