#include "tools/files/NameGlob.h"

#include "core/ToolError.h"

#include <fmt/format.h>

#include <fnmatch.h>

#include <algorithm>
#include <iterator>

namespace tarq::tools {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

struct BraceGroup {
    std::size_t open = kNone;
    std::size_t close = kNone;
    std::vector<std::size_t> commas; // at the group's own level
};

// The pattern's braces, read in one pass: every group that closes, with the
// commas at its own level. A group is one "{" and its matching "}"; braces
// escaped by a backslash or inside a bracket expression are not counted.
// The work is linear in the pattern's length, however its braces nest.
class BraceGroups {
public:
    explicit BraceGroups(std::string_view pattern) : m_pattern(pattern), m_groups(pattern.size()) {
        findBracketEnds();
        std::vector<std::size_t> open; // the "{" not closed yet, innermost last
        for (std::size_t at = 0; at < pattern.size();) {
            if (const auto next = pastQuoted(at); next != at) {
                at = next;
                continue;
            }
            const char c = pattern[at];
            if (c == '{') {
                open.push_back(at);
                m_groups[at].open = at;
            } else if (c == '}' && !open.empty()) {
                m_groups[open.back()].close = at;
                open.pop_back();
            } else if (c == ',' && !open.empty()) {
                m_groups[open.back()].commas.push_back(at);
            }
            ++at;
        }
    }

    // The group opening at `at` that expands: it closes and has a comma at
    // its own level. A group without one stays literal, and so does the "{"
    // of one that never closes, with every comma it holds.
    const BraceGroup* alternationAt(std::size_t at) const {
        const auto& group = m_groups[at];
        return group.close == kNone || group.commas.empty() ? nullptr : &group;
    }

    // The index past the escape or the bracket expression at `at`; `at`
    // itself when neither starts there. Braces inside either are literal.
    std::size_t pastQuoted(std::size_t at) const {
        if (m_pattern[at] == '\\')
            return std::min(at + 2, m_pattern.size());
        if (m_pattern[at] == '[')
            return pastBracket(at);
        return at;
    }

private:
    // The first "]" at or after each index, or the pattern's size.
    void findBracketEnds() {
        m_nextBracketEnd.assign(m_pattern.size() + 1, m_pattern.size());
        for (std::size_t at = m_pattern.size(); at-- > 0;)
            m_nextBracketEnd[at] = m_pattern[at] == ']' ? at : m_nextBracketEnd[at + 1];
    }

    // The index just past the bracket expression opening at `open`, or
    // `open` + 1 when it is not closed (fnmatch then takes the "[" literally).
    std::size_t pastBracket(std::size_t open) const {
        std::size_t at = open + 1;
        if (at < m_pattern.size() && (m_pattern[at] == '!' || m_pattern[at] == '^'))
            ++at;
        if (at < m_pattern.size() && m_pattern[at] == ']') // a leading "]" is a member
            ++at;
        const auto close = m_nextBracketEnd[at];
        return close < m_pattern.size() ? close + 1 : open + 1;
    }

    std::string_view m_pattern;
    std::vector<std::size_t> m_nextBracketEnd;
    std::vector<BraceGroup> m_groups; // by the index of the "{"
};

// The patterns a stretch of the pattern expands to: its groups expanded from
// the left, the first varying slowest, as a shell lists them. Each expanding
// group is visited once per count, so counting is linear too.
class Expansion {
public:
    Expansion(std::string_view pattern, const BraceGroups& groups)
        : m_pattern(pattern), m_groups(groups) {}

    // How many patterns [begin, end) expands to, counted up to `cap`.
    std::size_t count(std::size_t begin, std::size_t end, std::size_t cap) const {
        std::size_t total = 1;
        forEachPart(begin, end, [&](const BraceGroup* group, std::size_t, std::size_t) {
            if (!group)
                return;
            std::size_t sum = 0;
            forEachAlternative(*group, [&](std::size_t from, std::size_t to) {
                sum = std::min(cap, sum + count(from, to, cap));
            });
            total = total > cap / sum ? cap : std::min(cap, total * sum);
        });
        return total;
    }

    std::vector<std::string> expand(std::size_t begin, std::size_t end) const {
        std::vector<std::string> out{std::string()};
        forEachPart(begin, end, [&](const BraceGroup* group, std::size_t from, std::size_t to) {
            if (!group) {
                for (auto& each : out)
                    each.append(m_pattern.substr(from, to - from));
                return;
            }
            std::vector<std::string> alternatives;
            forEachAlternative(*group, [&](std::size_t first, std::size_t last) {
                auto inner = expand(first, last);
                std::move(inner.begin(), inner.end(), std::back_inserter(alternatives));
            });
            std::vector<std::string> product;
            product.reserve(out.size() * alternatives.size());
            for (const auto& prefix : out)
                for (const auto& alternative : alternatives)
                    product.push_back(prefix + alternative);
            out = std::move(product);
        });
        return out;
    }

private:
    // Calls part(group, from, to) for each expanding group of [begin, end),
    // and part(nullptr, from, to) for the literal text between them.
    template <class Part> void forEachPart(std::size_t begin, std::size_t end, Part part) const {
        std::size_t literal = begin;
        for (std::size_t at = begin; at < end;) {
            if (const auto next = m_groups.pastQuoted(at); next != at) {
                at = next;
                continue;
            }
            const auto* group = m_groups.alternationAt(at);
            if (!group) {
                ++at; // a literal "{" or group: groups inside it may still expand
                continue;
            }
            if (literal < at)
                part(nullptr, literal, at);
            part(group, at, group->close + 1);
            at = literal = group->close + 1;
        }
        if (literal < end)
            part(nullptr, literal, end);
    }

    template <class Alternative>
    static void forEachAlternative(const BraceGroup& group, Alternative alternative) {
        std::size_t from = group.open + 1;
        for (const auto comma : group.commas) {
            alternative(from, comma);
            from = comma + 1;
        }
        alternative(from, group.close);
    }

    std::string_view m_pattern;
    const BraceGroups& m_groups;
};

} // namespace

NameGlob::NameGlob(std::string pattern) : m_pattern(std::move(pattern)) {
    if (m_pattern.size() > kMaxPatternBytes)
        throw ToolError::invalidInput(fmt::format(
            "pattern is longer than {} bytes; it matches one file name, at most 255 bytes",
            kMaxPatternBytes));
    const BraceGroups groups(m_pattern);
    const Expansion expansion(m_pattern, groups);
    const auto count = expansion.count(0, m_pattern.size(), kMaxAlternatives + 1);
    if (count > kMaxAlternatives)
        throw ToolError::invalidInput(
            fmt::format("pattern has more than {} brace alternatives", kMaxAlternatives));
    if (count > 1) // a group expands
        m_alternatives = expansion.expand(0, m_pattern.size());
}

bool NameGlob::matches(const std::string& name) const {
    const auto match = [&](const std::string& pattern) {
        return ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
    };
    if (match(m_pattern))
        return true;
    return std::ranges::any_of(m_alternatives, match);
}

} // namespace tarq::tools
