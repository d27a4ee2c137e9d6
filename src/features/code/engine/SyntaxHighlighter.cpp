#include "features/code/engine/SyntaxHighlighter.h"

#include "features/code/engine/SyntaxTokenizer.h"

#include <algorithm>

namespace tarq::features::code {

namespace {

// Offsets just after each line feed in text[from, to).
void appendLineStarts(std::u16string_view text, Offset from, Offset to, std::vector<Offset>& out) {
    for (Offset k = from; k < to; ++k) {
        if (text[k] == u'\n')
            out.push_back(k + 1);
    }
}

Offset clampTo(Offset value, Offset low, Offset high) { return std::clamp(value, low, high); }

} // namespace

SyntaxHighlighter::SyntaxHighlighter(CodeLanguage language) : m_language(language) {}

Offset SyntaxHighlighter::lineIndex(Offset offset) const noexcept {
    if (m_lineStarts.size() < 2 || offset <= 0)
        return 0;
    const auto after = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), offset);
    return static_cast<Offset>(after - m_lineStarts.begin()) - 1;
}

TextRange SyntaxHighlighter::lineRange(Offset line) const noexcept {
    line = clampTo(line, 0, lineCount() - 1);
    const Offset start = m_lineStarts[line];
    const Offset end = line + 1 < lineCount() ? m_lineStarts[line + 1] - 1 : m_length;
    return {start, std::max<Offset>(0, end - start)};
}

TextRange SyntaxHighlighter::characterRange(LineSpan lines) const noexcept {
    const Offset first = clampTo(lines.first, 0, lineCount() - 1);
    const Offset last = clampTo(lines.last, first, lineCount() - 1);
    const Offset start = m_lineStarts[first];
    const Offset end = last + 1 < lineCount() ? m_lineStarts[last + 1] : m_length;
    return {start, std::max<Offset>(0, end - start)};
}

std::u16string_view SyntaxHighlighter::lineText(std::u16string_view text,
                                                Offset line) const noexcept {
    const auto range = lineRange(line);
    const Offset size = static_cast<Offset>(text.size());
    const Offset start = clampTo(range.location, 0, size);
    const Offset end = clampTo(range.end(), start, size);
    return text.substr(start, end - start);
}

void SyntaxHighlighter::reset(std::u16string_view text) {
    m_length = static_cast<Offset>(text.size());
    m_lineStarts.assign(1, 0);
    appendLineStarts(text, 0, m_length, m_lineStarts);
    m_endStates.assign(m_lineStarts.size(), line_state::Normal{});
    LineState state = line_state::Normal{};
    for (Offset line = 0; line < lineCount(); ++line) {
        state = SyntaxTokenizer::tokenize(lineText(text, line), m_lineStarts[line], state,
                                          m_language)
                    .state;
        m_endStates[line] = state;
    }
}

void SyntaxHighlighter::reset(std::u16string_view text, CodeLanguage language) {
    m_language = language;
    reset(text);
}

LineSpan SyntaxHighlighter::update(std::u16string_view text, TextRange editedRange,
                                   Offset changeInLength) {
    const Offset size = static_cast<Offset>(text.size());
    const Offset location = clampTo(editedRange.location, 0, size);
    const Offset editEnd = clampTo(editedRange.end(), location, size);
    return update([&](Offset line) { return lineText(text, line); },
                  text.substr(location, editEnd - location), location, editEnd, changeInLength, size);
}

LineSpan SyntaxHighlighter::update(const LineReader& lineAt, std::u16string_view inserted,
                                   TextRange editedRange, Offset changeInLength) {
    const Offset size = std::max<Offset>(0, m_length + changeInLength);
    const Offset location = clampTo(editedRange.location, 0, size);
    const Offset editEnd = clampTo(editedRange.end(), location, size);
    inserted = inserted.substr(0, std::min<std::size_t>(inserted.size(), editEnd - location));
    return update(lineAt, inserted, location, location + static_cast<Offset>(inserted.size()),
                  changeInLength, size);
}

LineSpan SyntaxHighlighter::update(const LineReader& lineAt, std::u16string_view inserted,
                                   Offset location, Offset editEnd, Offset changeInLength,
                                   Offset newLength) {
    const Offset oldEnd = editEnd - changeInLength;

    const Offset first = lineIndex(location);
    const Offset last = lineIndex(std::max(oldEnd, location));

    std::vector<Offset> created;
    appendLineStarts(inserted, 0, static_cast<Offset>(inserted.size()), created);
    for (Offset& start : created)
        start += location;
    const Offset added = static_cast<Offset>(created.size());

    // Starts of old lines first+1 … last go; the edit's own line feeds come in;
    // every later start moves with the change.
    // Typing within a line keeps the line count: then nothing is moved.
    const bool sameCount = last - first == added;
    if (sameCount) {
        std::ranges::copy(created, m_lineStarts.begin() + first + 1);
    } else {
        m_lineStarts.erase(m_lineStarts.begin() + first + 1, m_lineStarts.begin() + last + 1);
        m_lineStarts.insert(m_lineStarts.begin() + first + 1, created.begin(), created.end());
    }
    if (changeInLength != 0)
        for (auto it = m_lineStarts.begin() + first + 1 + added; it != m_lineStarts.end(); ++it)
            *it += changeInLength;

    const LineState savedState = m_endStates[last];
    if (sameCount) {
        std::fill(m_endStates.begin() + first, m_endStates.begin() + last + 1,
                  LineState{line_state::Normal{}});
    } else {
        m_endStates.erase(m_endStates.begin() + first, m_endStates.begin() + last + 1);
        m_endStates.insert(m_endStates.begin() + first, added + 1, line_state::Normal{});
    }
    m_length = newLength;

    LineState state = first > 0 ? m_endStates[first - 1] : LineState{line_state::Normal{}};
    const Offset editedLast = first + added;
    Offset line = first;
    while (true) {
        auto result =
            SyntaxTokenizer::tokenize(lineAt(line), m_lineStarts[line], state, m_language);
        const bool unchanged =
            line >= editedLast &&
            result.state == (line == editedLast ? savedState : m_endStates[line]);
        m_endStates[line] = result.state;
        if (unchanged || line + 1 >= lineCount())
            return {first, std::min(line, lineCount() - 1)};
        state = std::move(result.state);
        ++line;
    }
}

std::vector<SyntaxToken> SyntaxHighlighter::tokens(std::u16string_view text,
                                                   LineSpan lines) const {
    return tokens([&](Offset line) { return lineText(text, line); }, lines);
}

std::vector<SyntaxToken> SyntaxHighlighter::tokens(const LineReader& lineAt,
                                                   LineSpan lines) const {
    std::vector<SyntaxToken> out;
    if (lines.first < 0 || lines.first >= lineCount())
        return out;
    LineState state =
        lines.first > 0 ? m_endStates[lines.first - 1] : LineState{line_state::Normal{}};
    for (Offset line = lines.first; line <= std::min(lines.last, lineCount() - 1); ++line) {
        auto result = SyntaxTokenizer::tokenize(lineAt(line), m_lineStarts[line], state, m_language);
        out.insert(out.end(), result.tokens.begin(), result.tokens.end());
        state = std::move(result.state);
    }
    return out;
}

} // namespace tarq::features::code
