#include "features/runs/console/ConsoleBuffer.h"

#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <ctime>

namespace tarq::features::runs {

namespace {

struct LevelInfo {
    std::string_view name;
    std::string_view tag;
    std::string_view title;
};

constexpr std::array<LevelInfo, ConsoleLine::kLevelCount> kLevels{{
    {"status", "STATUS", "Status changes"},
    {"user", "USER", "Your messages"},
    {"agent", "AGENT", "Agent text"},
    {"reasoning", "THINK", "Reasoning summaries"},
    {"tool", "TOOL", "Tool calls"},
    {"stdout", "OUT", "Standard output"},
    {"stderr", "ERR", "Standard error"},
    {"approval", "ASK", "Approvals"},
    {"verification", "VERIFY", "Verification"},
    {"usage", "USAGE", "Usage"},
    {"error", "ERROR", "Errors"},
    {"info", "INFO", "Other notes"},
}};

char lowerASCII(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool hasNonASCII(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool isSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

const std::array<Level, ConsoleLine::kLevelCount>& allLevels() {
    static const auto levels = [] {
        std::array<Level, ConsoleLine::kLevelCount> out{};
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<Level>(i);
        return out;
    }();
    return levels;
}

std::string_view levelName(Level level) {
    return kLevels[static_cast<std::size_t>(level)].name;
}
std::string_view levelTag(Level level) {
    return kLevels[static_cast<std::size_t>(level)].tag;
}
std::string_view levelTitle(Level level) {
    return kLevels[static_cast<std::size_t>(level)].title;
}

std::optional<Level> levelNamed(std::string_view name) {
    for (std::size_t i = 0; i < kLevels.size(); ++i) {
        if (kLevels[i].name == name)
            return static_cast<Level>(i);
    }
    return std::nullopt;
}

// ConsoleMatcher

std::optional<ConsoleMatcher> ConsoleMatcher::make(std::string_view query) {
    while (!query.empty() && isSpaceOrTab(query.front()))
        query.remove_prefix(1);
    while (!query.empty() && isSpaceOrTab(query.back()))
        query.remove_suffix(1);
    if (query.empty())
        return std::nullopt;
    ConsoleMatcher matcher;
    matcher.m_query = std::string(query);
    matcher.m_ascii = unicode::isASCII(query);
    if (matcher.m_ascii) {
        matcher.m_lowered.resize(query.size());
        std::transform(query.begin(), query.end(), matcher.m_lowered.begin(), lowerASCII);
    } else {
        matcher.m_lowered = unicode::searchFolded(query).text;
    }
    return matcher;
}

bool ConsoleMatcher::foldedMatches(std::string_view text) const {
    // An ASCII query is already its own fold.
    return unicode::searchFolded(text).text.find(m_lowered) != std::string::npos;
}

bool ConsoleMatcher::matches(std::string_view text) const {
    if (!m_ascii)
        return foldedMatches(text);
    const std::size_t m = m_lowered.size();
    if (text.size() >= m) {
        // Candidates are found with memchr for both cases of the first byte;
        // each case's next position is kept until it is passed.
        const char lower = m_lowered.front();
        const char upper = (lower >= 'a' && lower <= 'z') ? char(lower - 'a' + 'A') : lower;
        const char* const data = text.data();
        const std::size_t last = text.size() - m; // the last possible start
        const auto next = [&](char c, std::size_t from) -> std::size_t {
            if (from > last)
                return std::string_view::npos;
            const void* found = std::memchr(data + from, c, last - from + 1);
            return found ? std::size_t(static_cast<const char*>(found) - data) : std::string_view::npos;
        };
        std::size_t atLower = next(lower, 0);
        std::size_t atUpper = upper == lower ? std::string_view::npos : next(upper, 0);
        while (atLower != std::string_view::npos || atUpper != std::string_view::npos) {
            const std::size_t i = std::min(atLower, atUpper);
            std::size_t k = 1;
            while (k < m && lowerASCII(data[i + k]) == m_lowered[k])
                ++k;
            if (k == m)
                return true;
            if (i == atLower)
                atLower = next(lower, i + 1);
            else
                atUpper = next(upper, i + 1);
        }
    }
    return hasNonASCII(text) && foldedMatches(text);
}

std::vector<std::pair<std::size_t, std::size_t>>
ConsoleMatcher::ranges(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    // The same fold as matching, so a line found is a line highlighted.
    const auto folded = unicode::searchFolded(text);
    std::size_t from = 0;
    while (from < folded.text.size()) {
        const auto at = folded.text.find(m_lowered, from);
        if (at == std::string::npos)
            break;
        const std::size_t end = at + m_lowered.size();
        const std::size_t begin = folded.origin[at];
        // The range ends after the input code point that gave its last byte.
        std::size_t k = end;
        while (k < folded.text.size() && folded.origin[k] == folded.origin[end - 1])
            ++k;
        const std::size_t originEnd = folded.origin[k];
        out.emplace_back(begin, originEnd);
        from = end;
    }
    return out;
}

// ConsoleBuffer

ConsoleBuffer::ConsoleBuffer(int capacity) : m_capacity(std::max(capacity, 1)) {}

void ConsoleBuffer::append(std::string_view text, Level level, Date time) {
    placeLines(text, level, time);
    trim();
}

void ConsoleBuffer::append(std::span<const ConsoleEntry> entries) {
    // One trim for the batch: trimming after each line moves the whole buffer
    // once per line. The lines kept are the same: a line trimmed early has at
    // least a full buffer of lines after it, which later lines never undo.
    for (const auto& entry : entries)
        placeLines(entry.text, entry.level, entry.time);
    trim();
}

void ConsoleBuffer::placeLines(std::string_view text, Level level, Date time) {
    if (text.empty())
        return;
    splitLines(text, true, [&](std::string_view piece) {
        ConsoleLine line{m_nextID++, time, level, {}};
        // A line within the limit in bytes is within it in graphemes too.
        if (piece.size() > kMaxLineLength && unicode::graphemeCount(piece) > kMaxLineLength) {
            line.text = unicode::truncatedToGraphemes(piece, kMaxLineLength);
            line.text += kCutMarker;
        } else {
            line.text = std::string(piece);
        }
        place(std::move(line));
    });
}

void ConsoleBuffer::place(ConsoleLine line) {
    if (!m_lines.empty() && m_lines.back().time > line.time) {
        const auto at = std::upper_bound(
            m_lines.begin(), m_lines.end(), line.time,
            [](Date time, const ConsoleLine& existing) { return time < existing.time; });
        m_lines.insert(at, std::move(line));
        return;
    }
    m_lines.push_back(std::move(line));
}

void ConsoleBuffer::trim() {
    const auto excess = static_cast<std::int64_t>(m_lines.size()) - m_capacity;
    if (excess <= 0)
        return;
    m_lines.erase(m_lines.begin(), m_lines.begin() + excess);
    m_dropped += excess;
}

void ConsoleBuffer::clear() {
    m_lines.clear();
    m_dropped = 0;
}

std::span<const ConsoleLine> ConsoleBuffer::visible(LevelSet levels,
                                                    std::vector<ConsoleLine>& scratch) const {
    if (levels.isAll())
        return m_lines;
    scratch.clear();
    if (!levels.empty()) {
        for (const auto& line : m_lines) {
            if (levels.contains(line.level))
                scratch.push_back(line);
        }
    }
    return scratch;
}

std::vector<ConsoleLine> ConsoleBuffer::visible(LevelSet levels) const {
    std::vector<ConsoleLine> scratch;
    const auto shown = visible(levels, scratch);
    return {shown.begin(), shown.end()};
}

std::vector<std::int64_t> ConsoleBuffer::search(std::string_view query, LevelSet levels) const {
    std::vector<std::int64_t> ids;
    const auto matcher = ConsoleMatcher::make(query);
    if (!matcher)
        return ids;
    for (const auto& line : m_lines) {
        if (levels.contains(line.level) && matcher->matches(line.text))
            ids.push_back(line.id);
    }
    return ids;
}

std::string ConsoleBuffer::timestamp(Date time) {
    const double t = time.unixSeconds();
    const double whole = std::floor(t);
    const auto seconds = static_cast<std::time_t>(whole);
    std::tm local{};
    localtime_r(&seconds, &local);
    const int millis = static_cast<int>((t - whole) * 1000.0);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec,
                       millis);
}

std::string ConsoleBuffer::render(const ConsoleLine& line) {
    return fmt::format("{}  {:<6}  {}", timestamp(line.time), levelTag(line.level), line.text);
}

} // namespace tarq::features::runs
