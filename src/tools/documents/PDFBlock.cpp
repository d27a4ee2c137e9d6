#include "tools/documents/PDFBlock.h"

#include "core/Unicode.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace tarq::tools {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view line) { return unicode::trimmedWhitespaceAndNewlines(line); }

std::size_t skipSpaces(std::string_view text, std::size_t at) {
    while (at < text.size() && isSpace(text[at]))
        ++at;
    return at;
}

// "^#{1,4}\s+": the level and where the text starts.
std::optional<std::pair<int, std::size_t>> heading(std::string_view text) {
    std::size_t hashes = 0;
    while (hashes < text.size() && text[hashes] == '#')
        ++hashes;
    if (hashes < 1 || hashes > 4 || hashes >= text.size() || !isSpace(text[hashes]))
        return std::nullopt;
    return std::pair{static_cast<int>(hashes), skipSpaces(text, hashes)};
}

bool isRule(std::string_view text) {
    if (text.size() < 3 || (text[0] != '-' && text[0] != '*' && text[0] != '_'))
        return false;
    return text.find_first_not_of(text[0]) == std::string_view::npos;
}

// "^!\[([^\]]*)\]\(([^)]+)\)$"
std::optional<PDFBlock::Image> image(std::string_view text) {
    if (!text.starts_with("![") || !text.ends_with(')'))
        return std::nullopt;
    const auto close = text.find(']', 2);
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != '(')
        return std::nullopt;
    const auto path = text.substr(close + 2, text.size() - close - 3);
    if (path.empty() || path.find(')') != std::string_view::npos ||
        close + 2 > text.size() - 1)
        return std::nullopt;
    return PDFBlock::Image{std::string(text.substr(2, close - 2)), std::string(path)};
}

// "^([-*+]|\d{1,3}[.)])\s+": the marker and where the text starts.
std::optional<std::pair<std::string, std::size_t>> listItem(std::string_view text) {
    std::size_t end = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '*' || text[0] == '+')) {
        end = 1;
    } else {
        while (end < text.size() && end < 4 && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end < 1 || end > 3 || end >= text.size() || (text[end] != '.' && text[end] != ')'))
            return std::nullopt;
        ++end;
    }
    if (end >= text.size() || !isSpace(text[end]))
        return std::nullopt;
    std::string marker(text.substr(0, end));
    if (marker == "-" || marker == "*" || marker == "+")
        marker = "•";
    return std::pair{marker, skipSpaces(text, end)};
}

bool isSeparatorCell(std::string_view cell) {
    if (cell.starts_with(':'))
        cell.remove_prefix(1);
    if (cell.ends_with(':'))
        cell.remove_suffix(1);
    return cell.size() >= 2 && cell.find_first_not_of('-') == std::string_view::npos;
}

std::vector<std::string> cells(std::string_view line) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto bar = line.find('|', start);
        pieces.emplace_back(trimmed(line.substr(start, bar == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : bar - start)));
        if (bar == std::string_view::npos)
            break;
        start = bar + 1;
    }
    if (!pieces.empty() && pieces.front().empty())
        pieces.erase(pieces.begin());
    if (!pieces.empty() && pieces.back().empty())
        pieces.pop_back();
    return pieces;
}

} // namespace

std::vector<PDFBlock> PDFBlock::parse(std::string_view content) {
    std::string text;
    text.reserve(content.size());
    for (std::size_t at = 0; at < content.size(); ++at)
        if (!(content[at] == '\r' && at + 1 < content.size() && content[at + 1] == '\n'))
            text += content[at];
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const auto end = text.find('\n', start);
        lines.push_back(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }

    std::vector<PDFBlock> blocks;
    std::vector<std::string_view> pending;
    auto flush = [&] {
        if (pending.empty())
            return;
        std::string joined;
        for (const auto line : pending) {
            if (!joined.empty())
                joined += ' ';
            joined += line;
        }
        blocks.push_back({Paragraph{std::move(joined)}});
        pending.clear();
    };
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const auto line = trimmed(lines[index]);
        if (line.starts_with("```")) {
            flush();
            std::string code;
            std::size_t next = index + 1;
            for (; next < lines.size() && !trimmed(lines[next]).starts_with("```"); ++next) {
                if (next > index + 1)
                    code += '\n';
                code += lines[next];
            }
            blocks.push_back({Code{std::move(code)}});
            index = next;
        } else if (line.empty()) {
            flush();
        } else if (const auto level = heading(line)) {
            flush();
            blocks.push_back({Heading{level->first, std::string(line.substr(level->second))}});
        } else if (isRule(line)) {
            flush();
            blocks.push_back({Rule{}});
        } else if (auto picture = image(line)) {
            flush();
            blocks.push_back({std::move(*picture)});
        } else if (line.starts_with('|')) {
            flush();
            Table table;
            for (; index < lines.size() && trimmed(lines[index]).starts_with('|'); ++index) {
                auto row = cells(trimmed(lines[index]));
                if (!row.empty() && std::ranges::all_of(row, [](const std::string& cell) {
                        return isSeparatorCell(cell);
                    }))
                    table.hasHeader = table.rows.size() == 1;
                else
                    table.rows.push_back(std::move(row));
            }
            --index;
            if (!table.rows.empty())
                blocks.push_back({std::move(table)});
        } else if (const auto item = listItem(line)) {
            flush();
            std::string itemText(line.substr(item->second));
            while (index + 1 < lines.size() && lines[index + 1].starts_with("  ")) {
                const auto next = trimmed(lines[index + 1]);
                if (next.empty() || listItem(next))
                    break;
                itemText += ' ';
                itemText += next;
                ++index;
            }
            blocks.push_back({Bullet{item->first, std::move(itemText)}});
        } else {
            pending.push_back(line);
        }
    }
    flush();
    return blocks;
}

} // namespace tarq::tools
