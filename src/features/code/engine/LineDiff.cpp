#include "features/code/engine/LineDiff.h"

#include "core/Unicode.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <unordered_map>

namespace tarq::features::code {

namespace {

constexpr int kMaxEditDistance = 2000;

// A line's canonical (NFC) form: the line itself when the quick check says it
// is already composed, else a normalised copy kept in `store`.
std::u16string_view canonical(const std::u16string& line, std::deque<std::u16string>& store) {
    // Nothing below U+0300 composes or decomposes, which settles most lines at once.
    if (std::ranges::all_of(line, [](char16_t unit) { return unit < 0x300; }))
        return line;
    if (unicode::nfcQuickCheck(line) == unicode::NormalizationCheck::yes)
        return line;
    return store.emplace_back(unicode::normalizedNFC(line));
}

bool equalLines(const std::u16string& a, const std::u16string& b) {
    if (a == b)
        return true;
    std::deque<std::u16string> store;
    return canonical(a, store) == canonical(b, store);
}

DiffLine makeLine(DiffLine::Kind kind, const std::u16string& text, std::optional<int> oldNumber,
                  std::optional<int> newNumber, std::size_t id) {
    return {kind, text, oldNumber, newNumber, static_cast<int>(id)};
}

} // namespace

std::vector<std::u16string> LineDiff::split(std::u16string_view text) {
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    while (true) {
        const auto feed = text.find(u'\n', start);
        if (feed == std::u16string_view::npos) {
            if (start < text.size())
                lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, feed - start));
        start = feed + 1;
    }
}

LineDiff::LineDiff(std::u16string_view oldText, std::u16string_view newText)
    : LineDiff(split(oldText), split(newText)) {}

LineDiff::LineDiff(std::span<const std::u16string> oldLines,
                   std::span<const std::u16string> newLines) {
    const std::size_t a = oldLines.size();
    const std::size_t b = newLines.size();
    lines.reserve(std::max(a, b));

    std::size_t prefix = 0;
    while (prefix < std::min(a, b) && equalLines(oldLines[prefix], newLines[prefix]))
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < std::min(a, b) - prefix &&
           equalLines(oldLines[a - 1 - suffix], newLines[b - 1 - suffix]))
        ++suffix;

    for (std::size_t k = 0; k < prefix; ++k) {
        const int number = static_cast<int>(k + 1);
        lines.push_back(makeLine(DiffLine::Kind::same, oldLines[k], number, number, lines.size()));
    }
    const auto oldMiddle = oldLines.subspan(prefix, a - suffix - prefix);
    const auto newMiddle = newLines.subspan(prefix, b - suffix - prefix);
    std::size_t e = 0;
    std::size_t c = 0;
    for (const auto kind : myers(oldMiddle, newMiddle)) {
        const int oldNumber = static_cast<int>(prefix + e + 1);
        const int newNumber = static_cast<int>(prefix + c + 1);
        switch (kind) {
        case DiffLine::Kind::same:
            lines.push_back(makeLine(kind, oldMiddle[e], oldNumber, newNumber, lines.size()));
            ++e;
            ++c;
            break;
        case DiffLine::Kind::added:
            lines.push_back(makeLine(kind, newMiddle[c], std::nullopt, newNumber, lines.size()));
            ++c;
            ++added;
            break;
        case DiffLine::Kind::removed:
            lines.push_back(makeLine(kind, oldMiddle[e], oldNumber, std::nullopt, lines.size()));
            ++e;
            ++removed;
            break;
        }
    }
    for (std::size_t g = 0; g < suffix; ++g) {
        const std::size_t oldIndex = a - suffix + g;
        lines.push_back(makeLine(DiffLine::Kind::same, oldLines[oldIndex],
                                 static_cast<int>(oldIndex + 1),
                                 static_cast<int>(b - suffix + g + 1), lines.size()));
    }
}

std::vector<DiffLine::Kind> LineDiff::myers(std::span<const std::u16string> a,
                                            std::span<const std::u16string> b) {
    using Kind = DiffLine::Kind;
    const auto n = static_cast<std::ptrdiff_t>(a.size());
    const auto m = static_cast<std::ptrdiff_t>(b.size());
    if (n == 0)
        return std::vector<Kind>(m, Kind::added);
    if (m == 0)
        return std::vector<Kind>(n, Kind::removed);

    // Interned so that the search compares integers; equal under NFC means one id.
    std::deque<std::u16string> normalised;
    std::unordered_map<std::u16string_view, std::uint32_t> ids;
    const auto intern = [&](std::span<const std::u16string> lines) {
        std::vector<std::uint32_t> out;
        out.reserve(lines.size());
        for (const auto& line : lines) {
            const auto key = canonical(line, normalised);
            out.push_back(ids.try_emplace(key, static_cast<std::uint32_t>(ids.size())).first->second);
        }
        return out;
    };
    const auto left = intern(a);
    const auto right = intern(b);

    const std::ptrdiff_t max = std::min<std::ptrdiff_t>(n + m, kMaxEditDistance);
    std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * max + 3), 0);
    const auto at = [&](std::ptrdiff_t k) -> std::ptrdiff_t& { return v[k + max + 1]; };
    // Trace entry d: V as pass d found it, over diagonals -d-1 … d+1.
    std::vector<std::ptrdiff_t> trace;
    std::vector<std::size_t> traceStart;
    std::optional<std::ptrdiff_t> distance;
    for (std::ptrdiff_t d = 0; d <= max && !distance; ++d) {
        traceStart.push_back(trace.size());
        trace.insert(trace.end(), v.begin() + (max - d), v.begin() + (max + d + 3));
        for (std::ptrdiff_t k = -d; k <= d; k += 2) {
            std::ptrdiff_t x = k == -d || (k != d && at(k - 1) < at(k + 1)) ? at(k + 1)
                                                                          : at(k - 1) + 1;
            std::ptrdiff_t y = x - k;
            while (x < n && y < m && left[x] == right[y]) {
                ++x;
                ++y;
            }
            at(k) = x;
            if (x >= n && y >= m) {
                distance = d;
                break;
            }
        }
    }
    if (!distance) {
        std::vector<Kind> script(n, Kind::removed);
        script.insert(script.end(), m, Kind::added);
        return script;
    }

    std::vector<Kind> script;
    script.reserve(n + m);
    std::ptrdiff_t x = n;
    std::ptrdiff_t y = m;
    for (std::ptrdiff_t d = *distance; d >= 1; --d) {
        const auto traced = [&](std::ptrdiff_t k) { return trace[traceStart[d] + (k + d + 1)]; };
        const std::ptrdiff_t k = x - y;
        const std::ptrdiff_t previous =
            k == -d || (k != d && traced(k - 1) < traced(k + 1)) ? k + 1 : k - 1;
        const std::ptrdiff_t previousX = traced(previous);
        const std::ptrdiff_t previousY = previousX - previous;
        while (x > previousX && y > previousY) {
            script.push_back(Kind::same);
            --x;
            --y;
        }
        if (x == previousX) {
            script.push_back(Kind::added);
            --y;
        } else {
            script.push_back(Kind::removed);
            --x;
        }
    }
    while (x > 0 && y > 0) {
        script.push_back(Kind::same);
        --x;
        --y;
    }
    std::ranges::reverse(script);
    return script;
}

std::vector<std::u16string> LineDiff::apply(std::span<const std::u16string> oldLines) const {
    std::vector<std::u16string> out;
    std::size_t position = 0;
    for (const auto& line : lines) {
        switch (line.kind) {
        case DiffLine::Kind::same:
            out.push_back(position < oldLines.size() ? oldLines[position] : line.text);
            ++position;
            break;
        case DiffLine::Kind::added:
            out.push_back(line.text);
            break;
        case DiffLine::Kind::removed:
            ++position;
            break;
        }
    }
    return out;
}

int DiffRow::id() const noexcept {
    if (const auto* line = std::get_if<Line>(&value))
        return line->line.id;
    if (const auto* pair = std::get_if<Pair>(&value))
        return pair->id;
    return -std::get<Gap>(value).id - 1;
}

std::vector<DiffRow> DiffRow::unified(const LineDiff& diff, int context) {
    std::vector<DiffRow> rows;
    const auto count = static_cast<std::ptrdiff_t>(diff.lines.size());
    if (diff.isEmpty()) {
        rows.reserve(diff.lines.size());
        for (const auto& line : diff.lines)
            rows.push_back({Line{line}});
        return rows;
    }
    context = std::max(context, 0);
    // Coverage counts: +1 where a change's context window opens, -1 after it closes.
    std::vector<int> cover(diff.lines.size() + 1, 0);
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        if (diff.lines[i].kind == DiffLine::Kind::same)
            continue;
        ++cover[std::max<std::ptrdiff_t>(0, i - context)];
        --cover[std::min<std::ptrdiff_t>(i + context, count - 1) + 1];
    }
    int covering = 0;
    std::ptrdiff_t gapStart = -1;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        covering += cover[i];
        if (covering > 0) {
            if (gapStart >= 0)
                rows.push_back({Gap{static_cast<int>(gapStart), static_cast<int>(i - gapStart)}});
            gapStart = -1;
            rows.push_back({Line{diff.lines[i]}});
        } else if (gapStart < 0) {
            gapStart = i;
        }
    }
    if (gapStart >= 0)
        rows.push_back({Gap{static_cast<int>(gapStart), static_cast<int>(count - gapStart)}});
    return rows;
}

std::vector<DiffRow> DiffRow::sideBySide(const LineDiff& diff, int context) {
    std::vector<DiffRow> rows;
    std::vector<DiffLine> removedLines;
    std::vector<DiffLine> addedLines;
    const auto flush = [&] {
        const auto pairs = std::max(removedLines.size(), addedLines.size());
        for (std::size_t t = 0; t < pairs; ++t) {
            Pair pair;
            if (t < removedLines.size())
                pair.left = std::move(removedLines[t]);
            if (t < addedLines.size())
                pair.right = std::move(addedLines[t]);
            pair.id = pair.left ? pair.left->id : pair.right->id;
            rows.push_back({std::move(pair)});
        }
        removedLines.clear();
        addedLines.clear();
    };
    for (auto& row : unified(diff, context)) {
        auto* line = std::get_if<Line>(&row.value);
        if (!line) {
            flush();
            rows.push_back(std::move(row));
            continue;
        }
        switch (line->line.kind) {
        case DiffLine::Kind::added:
            addedLines.push_back(std::move(line->line));
            break;
        case DiffLine::Kind::removed:
            if (!addedLines.empty())
                flush();
            removedLines.push_back(std::move(line->line));
            break;
        case DiffLine::Kind::same: {
            flush();
            const int id = line->line.id;
            rows.push_back({Pair{id, line->line, line->line}});
            break;
        }
        }
    }
    flush();
    return rows;
}

} // namespace tarq::features::code
