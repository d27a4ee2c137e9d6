#include "tools/documents/CSVCodec.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace tarq::tools {

namespace {

UChar32 codePointAt(std::string_view text, std::size_t offset, std::size_t* next = nullptr) {
    int32_t index = static_cast<int32_t>(offset);
    UChar32 point = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index,
            static_cast<int32_t>(text.size()), point);
    if (next)
        *next = static_cast<std::size_t>(index);
    return point;
}

UChar32 codePointBefore(std::string_view text, std::size_t offset) {
    int32_t index = static_cast<int32_t>(offset);
    UChar32 point = 0;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, index, point);
    return point;
}

// Whether the ASCII character at `offset` (not a control character) is a
// user-perceived character of its own: no combining mark, joiner or spacing
// mark after it, no prepended character before it.
bool standsAlone(std::string_view text, std::size_t offset) {
    if (offset + 1 < text.size() && static_cast<unsigned char>(text[offset + 1]) >= 0x80) {
        const auto kind = u_getIntPropertyValue(codePointAt(text, offset + 1),
                                                UCHAR_GRAPHEME_CLUSTER_BREAK);
        if (kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK)
            return false;
    }
    if (offset > 0 && static_cast<unsigned char>(text[offset - 1]) >= 0x80 &&
        u_getIntPropertyValue(codePointBefore(text, offset), UCHAR_GRAPHEME_CLUSTER_BREAK) ==
            U_GCB_PREPEND)
        return false;
    return true;
}

// The wide set of line breaks: LF, VT, FF, CR, NEL, LS, PS.
bool isLineBreak(UChar32 point) {
    return (point >= 0x0A && point <= 0x0D) || point == 0x85 || point == 0x2028 ||
           point == 0x2029;
}

bool containsLineBreak(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        std::size_t next = 0;
        if (isLineBreak(codePointAt(text, offset, &next)))
            return true;
        offset = next;
    }
    return false;
}

std::vector<std::string_view> sampleLines(std::string_view text, std::size_t count) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t offset = 0; offset < text.size() && lines.size() < count;) {
        std::size_t next = 0;
        if (isLineBreak(codePointAt(text, offset, &next))) {
            if (offset > start)
                lines.push_back(text.substr(start, offset - start));
            start = next;
        }
        offset = next;
    }
    if (lines.size() < count && start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

} // namespace

bool isCNumber(std::string_view text) {
    if (text.empty() || static_cast<unsigned char>(text.front()) <= ' ')
        return false;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(text);
    char* end = nullptr;
    strtod_l(copy.c_str(), &end, cLocale);
    return end == copy.c_str() + copy.size();
}

std::vector<CSVCodec::Row> CSVCodec::parse(std::string_view text, char delimiter) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<Row> rows;
    Row row;
    std::string field;
    bool marked = false;
    bool quoted = false;
    // Fast path: pure ASCII text has no combining marks to look at.
    const bool plain = std::none_of(text.begin(), text.end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    auto special = [&](std::size_t offset) {
        const char c = text[offset];
        if (c == '\n' || c == '\r')
            return true;
        if (c != '"' && c != delimiter)
            return false;
        return plain || c == '\t' || standsAlone(text, offset);
    };
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && special(i)) {
                if (i + 1 < size && text[i + 1] == '"' && special(i + 1)) {
                    field += '"';
                    i += 2;
                    continue;
                }
                quoted = false;
                ++i;
                continue;
            }
            field += c;
            ++i;
            continue;
        }
        if (!special(i)) {
            field += c;
            ++i;
            continue;
        }
        if (c == '"') {
            if (field.empty()) {
                quoted = true;
                marked = true;
            } else {
                field += c;
            }
            ++i;
        } else if (c == delimiter) {
            row.push_back(std::move(field));
            field.clear();
            marked = false;
            ++i;
        } else { // a record break: LF, CR or CRLF
            i += (c == '\r' && i + 1 < size && text[i + 1] == '\n') ? 2 : 1;
            row.push_back(std::move(field));
            rows.push_back(std::move(row));
            field.clear();
            row.clear();
            marked = false;
        }
    }
    if (!field.empty() || marked || !row.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

char CSVCodec::detectDelimiter(std::string_view text) {
    const auto lines = sampleLines(text, 10);
    char best = ',';
    std::size_t bestCells = 0;
    if (lines.empty())
        return best;
    for (const char candidate : {',', ';', '\t', '|'}) {
        std::size_t cells = 0;
        bool qualifies = true;
        for (const auto line : lines) {
            const auto parsed = parse(line, candidate);
            const std::size_t count = parsed.empty() ? 1 : parsed.front().size();
            if (cells == 0)
                cells = count;
            if (count != cells || cells < 2) {
                qualifies = false;
                break;
            }
        }
        if (qualifies && cells > bestCells) {
            best = candidate;
            bestCells = cells;
        }
    }
    return best;
}

bool CSVCodec::looksLikeHeader(const std::vector<Row>& rows) {
    if (rows.empty() || rows.front().empty())
        return false;
    std::vector<std::string_view> seen;
    for (const auto& cell : rows.front()) {
        std::string_view trimmed = cell;
        const auto first = trimmed.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            return false;
        trimmed = trimmed.substr(first, trimmed.find_last_not_of(" \t") - first + 1);
        std::string pointed(trimmed);
        for (auto& c : pointed)
            if (c == ',')
                c = '.';
        if (isCNumber(pointed))
            return false;
        for (const auto other : seen)
            if (other == trimmed)
                return false;
        seen.push_back(trimmed);
    }
    return true;
}

std::string CSVCodec::encode(const std::vector<Row>& rows, char delimiter) {
    std::string out;
    for (const auto& row : rows) {
        for (std::size_t index = 0; index < row.size(); ++index) {
            if (index > 0)
                out += delimiter;
            const auto& cell = row[index];
            const bool quote = !cell.empty() &&
                               (cell.find(delimiter) != std::string::npos ||
                                cell.find('"') != std::string::npos || cell.front() == ' ' ||
                                cell.back() == ' ' || containsLineBreak(cell));
            if (!quote) {
                out += cell;
                continue;
            }
            out += '"';
            for (const char c : cell) {
                if (c == '"')
                    out += '"';
                out += c;
            }
            out += '"';
        }
        out += "\r\n";
    }
    if (rows.empty())
        out = "\r\n";
    return out;
}

} // namespace tarq::tools
