#pragma once

#include "features/code/engine/CodeLanguage.h"
#include "features/code/engine/SyntaxToken.h"

#include <functional>
#include <string_view>
#include <vector>

namespace tarq::features::code {

// A closed range of line indices, first through last.
struct LineSpan {
    Offset first = 0;
    Offset last = 0;
    bool operator==(const LineSpan&) const = default;
};

// Keeps, for one editor buffer, where each line starts and the tokenizer state
// at its end, so that an edit re-tokenizes only the lines whose colours can
// change. Owns no text: every call receives the buffer's current text, or a
// reader of its lines, which must be the text the highlighter last saw (after
// `reset` or `update`); a mismatched text gives wrong colours until the next
// reset, never a crash. A plain value for one thread; never throws.
class SyntaxHighlighter {
public:
    // A line of the current text without its line feed; the view must stay
    // valid until the reader is called again. Lines past the end read as empty.
    using LineReader = std::function<std::u16string_view(Offset line)>;

    // An empty document: one empty line in the Normal state.
    explicit SyntaxHighlighter(CodeLanguage language);

    CodeLanguage language() const noexcept { return m_language; }
    // Ascending offsets, one per line, starting with 0; a line starts after every line feed.
    const std::vector<Offset>& lineStarts() const noexcept { return m_lineStarts; }
    const std::vector<LineState>& endStates() const noexcept { return m_endStates; }
    Offset length() const noexcept { return m_length; }
    Offset lineCount() const noexcept { return static_cast<Offset>(m_lineStarts.size()); }

    // The line holding an offset; before the text gives 0, past it the last line.
    Offset lineIndex(Offset offset) const noexcept;
    // A line's text without its line feed. Indices outside the lines are clamped.
    TextRange lineRange(Offset line) const noexcept;
    // Lines first through last, the last one's line feed included.
    TextRange characterRange(LineSpan lines) const noexcept;

    // Re-reads the whole text.
    void reset(std::u16string_view text);
    // A language change makes every stored state stale, so it comes with a reset.
    void reset(std::u16string_view text, CodeLanguage language);

    // After one edit: `text` is the whole text after it, `editedRange` the range
    // of the new text that replaced the old, `changeInLength` new length minus
    // old. Calls come once per edit and in order. Returns the lines whose tokens
    // may have changed, exactly: from the first edited line to the first line
    // at or after the edit whose end state is unchanged (or the last line).
    LineSpan update(std::u16string_view text, TextRange editedRange, Offset changeInLength);
    // The same for a buffer too large to hand over whole on every keystroke:
    // `inserted` is the new text of `editedRange`, and only the lines whose
    // tokens may have changed are read.
    LineSpan update(const LineReader& lineAt, std::u16string_view inserted, TextRange editedRange,
                    Offset changeInLength);

    // The tokens of lines first through last with absolute offsets; lines past
    // the end are skipped. Changes nothing.
    std::vector<SyntaxToken> tokens(std::u16string_view text, LineSpan lines) const;
    std::vector<SyntaxToken> tokens(const LineReader& lineAt, LineSpan lines) const;

private:
    std::u16string_view lineText(std::u16string_view text, Offset line) const noexcept;
    LineSpan update(const LineReader& lineAt, std::u16string_view inserted, Offset location,
                    Offset editEnd, Offset changeInLength, Offset newLength);

    CodeLanguage m_language;
    std::vector<Offset> m_lineStarts{0};
    std::vector<LineState> m_endStates{line_state::Normal{}};
    Offset m_length = 0;
};

} // namespace tarq::features::code
