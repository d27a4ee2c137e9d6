#include "features/code/engine/YAMLLines.h"

#include "core/Unicode.h"

#include <algorithm>

namespace tarq::features::code {

namespace {

// The grapheme clusters of one line, with a fast path for ASCII, where every
// unit is a cluster (a line holds no line feed, so no CR LF pair).
class Characters {
public:
    explicit Characters(std::u16string_view text) : m_text(text) {
        m_ascii = std::ranges::all_of(text, [](char16_t unit) { return unit < 128 && unit != u'\n'; });
        if (!m_ascii)
            m_bounds = unicode::graphemeBoundaries(text);
    }

    int size() const noexcept {
        return m_ascii ? static_cast<int>(m_text.size()) : static_cast<int>(m_bounds.size()) - 1;
    }
    Offset offset(int index) const noexcept {
        return m_ascii ? index : static_cast<Offset>(m_bounds[index]);
    }
    // True when character `index` is exactly `unit`.
    bool is(int index, char16_t unit) const noexcept {
        if (index < 0 || index >= size())
            return false;
        const Offset at = offset(index);
        return m_text[at] == unit && offset(index + 1) == at + 1;
    }
    std::u16string_view slice(int from, int to) const noexcept {
        return m_text.substr(offset(from), offset(to) - offset(from));
    }

private:
    std::u16string_view m_text;
    bool m_ascii = true;
    std::vector<std::size_t> m_bounds;
};

bool isQuote(char16_t unit) noexcept { return unit == u'"' || unit == u'\''; }

} // namespace

bool isInlineSpace(char16_t unit) noexcept {
    return unit == u'\t' || unit == u' ' ||
           (unit >= 128 && unicode::generalCategory(unit) == unicode::GeneralCategory::spaceSeparator);
}

std::u16string_view trimmedInline(std::u16string_view text) noexcept {
    while (!text.empty() && isInlineSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isInlineSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::u16string_view unquote(std::u16string_view text) noexcept {
    if (const auto comment = text.find(u" #"); comment != std::u16string_view::npos)
        text = text.substr(0, comment);
    text = trimmedInline(text);
    if (text.size() > 1 && isQuote(text.front()) && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    return text;
}

YAMLLines::YAMLLines(std::u16string_view text) {
    lines.reserve(static_cast<std::size_t>(std::ranges::count(text, u'\n')) + 1);
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(u'\n', start);
        if (end == std::u16string_view::npos) {
            lines.push_back(parse(text.substr(start)));
            return;
        }
        lines.push_back(parse(text.substr(start, end - start)));
        start = end + 1;
    }
}

YAMLLines::Line YAMLLines::parse(std::u16string_view text) {
    const Characters chars(text);
    const int count = chars.size();
    Line line;
    line.text = text;

    int at = 0;
    while (chars.is(at, u' '))
        ++at;
    line.indent = at;
    while (chars.is(at, u'-') && (at == count - 1 || chars.is(at + 1, u' '))) {
        line.dashColumn = at;
        ++at;
        while (chars.is(at, u' '))
            ++at;
    }
    line.keyColumn = at;
    line.keyOffset = chars.offset(at);

    const auto rest = trimmedInline(text.substr(line.keyOffset));
    if ((!line.dashColumn && rest.empty()) || rest.starts_with(u'#')) {
        line.blank = true;
        return line;
    }

    char16_t quote = 0;
    for (int index = at; index < count; ++index) {
        if (quote != 0) {
            if (chars.is(index, quote))
                quote = 0;
            continue;
        }
        if (chars.is(index, u'"') || chars.is(index, u'\'')) {
            quote = text[chars.offset(index)];
            continue;
        }
        if (chars.is(index, u'#') && chars.is(index - 1, u' '))
            return line;
        if (chars.is(index, u':') && (index == count - 1 || chars.is(index + 1, u' '))) {
            const auto key = unquote(chars.slice(at, index));
            if (key.find_first_of(u" {[") != std::u16string_view::npos)
                return line;
            line.key = key;
            line.value = trimmedInline(chars.slice(index + 1, count));
            return line;
        }
    }
    return line;
}

} // namespace tarq::features::code
