#include "features/code/engine/DiagnosticMapper.h"

#include <algorithm>

namespace tarq::features::code {

namespace {
bool isSpaceOrTab(char16_t unit) { return unit == u' ' || unit == u'\t'; }
bool isHighSurrogate(char16_t unit) { return (unit & 0xFC00) == 0xD800; }
} // namespace

TextRange DiagnosticMapper::range(int line, int column, std::u16string_view text) {
    if (line < 1)
        return {0, 0};
    std::size_t start = 0;
    for (int current = 2; current <= line; ++current) {
        const auto feed = text.find(u'\n', start);
        if (feed == std::u16string_view::npos)
            return {static_cast<Offset>(text.size()), 0};
        start = feed + 1;
    }
    const auto feed = text.find(u'\n', start);
    const auto end = feed == std::u16string_view::npos ? text.size() : feed;
    return range(column, static_cast<Offset>(start), static_cast<Offset>(end), text);
}

TextRange DiagnosticMapper::range(int column, Offset start, Offset end, std::u16string_view text) {
    const Offset size = static_cast<Offset>(text.size());
    Offset s = std::clamp<Offset>(start, 0, size);
    Offset t = std::clamp<Offset>(end, s, size);
    // The workflow reader skips a byte-order mark before counting columns.
    if (s == 0 && t > 0 && text[0] == u'\uFEFF')
        s = 1;
    if (s < t && text[t - 1] == u'\r')
        --t;
    if (s >= t)
        return {s, 0};

    Offset p = s;
    for (int step = 1; step < column && p < t; ++step)
        p += isHighSurrogate(text[p]) && p + 1 < t ? 2 : 1;
    if (p >= t) {
        Offset last = t - 1;
        while (last > s && isSpaceOrTab(text[last]))
            --last;
        return {last, 1};
    }
    while (p < t - 1 && isSpaceOrTab(text[p]))
        ++p;

    const char16_t unit = text[p];
    Offset q = p + 1;
    if (unit == u'"' || unit == u'\'') {
        Offset close = t;
        while (q < t) {
            if (text[q] == u'\\') {
                q += 2;
                continue;
            }
            if (text[q] == unit) {
                close = q + 1;
                break;
            }
            ++q;
        }
        return {p, std::max<Offset>(1, close - p)};
    }
    q = p;
    while (q < t) {
        const char16_t c = text[q];
        if (isSpaceOrTab(c) || c == u',' || c == u']' || c == u'}')
            break;
        if (c == u':' && (q == t - 1 || isSpaceOrTab(text[q + 1])))
            break;
        ++q;
    }
    return {p, std::max<Offset>(1, q - p)};
}

} // namespace tarq::features::code
