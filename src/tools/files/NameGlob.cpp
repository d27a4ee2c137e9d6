#include "tools/files/NameGlob.h"

#include "core/ToolError.h"

#include <fmt/format.h>

#include <fnmatch.h>

#include <optional>

namespace tarq::tools {

namespace {

// The index just past the bracket expression opening at `open`, or `open` + 1
// when it is not closed (fnmatch then takes the "[" literally).
std::size_t pastBracket(std::string_view pattern, std::size_t open) {
    std::size_t at = open + 1;
    if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^'))
        ++at;
    if (at < pattern.size() && pattern[at] == ']') // a leading "]" is a member
        ++at;
    for (; at < pattern.size(); ++at) {
        if (pattern[at] == ']')
            return at + 1;
    }
    return open + 1;
}

// The index past the escape or the bracket expression at `at`; `at` itself
// when neither starts there. Braces inside either are literal.
std::size_t pastQuoted(std::string_view pattern, std::size_t at) {
    if (pattern[at] == '\\')
        return at + 2;
    if (pattern[at] == '[')
        return pastBracket(pattern, at);
    return at;
}

struct BraceGroup {
    std::size_t open;
    std::size_t close;
    std::vector<std::size_t> commas; // at the group's own level
};

// The group whose "{" stands at `open`, when it is closed.
std::optional<BraceGroup> groupAt(std::string_view pattern, std::size_t open) {
    BraceGroup group{open, 0, {}};
    int depth = 0;
    for (std::size_t at = open + 1; at < pattern.size();) {
        if (const auto next = pastQuoted(pattern, at); next != at) {
            at = next;
            continue;
        }
        const char c = pattern[at];
        if (c == '{')
            ++depth;
        if (c == '}' && depth-- == 0) {
            group.close = at;
            return group;
        }
        if (c == ',' && depth == 0)
            group.commas.push_back(at);
        ++at;
    }
    return std::nullopt;
}

// The first group with a comma at its own level: the one to expand.
std::optional<BraceGroup> firstAlternation(std::string_view pattern) {
    for (std::size_t at = 0; at < pattern.size();) {
        if (const auto next = pastQuoted(pattern, at); next != at) {
            at = next;
            continue;
        }
        if (pattern[at] == '{') {
            if (auto group = groupAt(pattern, at); group && !group->commas.empty())
                return group;
        }
        ++at; // a literal "{" or group: groups inside it may still expand
    }
    return std::nullopt;
}

// Appends the expansions of `pattern`; false once there would be more than
// `limit` of them.
bool expand(const std::string& pattern, std::size_t limit, std::vector<std::string>& out) {
    const auto group = firstAlternation(pattern);
    if (!group) {
        if (out.size() >= limit)
            return false;
        out.push_back(pattern);
        return true;
    }
    const auto prefix = pattern.substr(0, group->open);
    const auto suffix = pattern.substr(group->close + 1);
    std::size_t begin = group->open + 1;
    auto ends = group->commas;
    ends.push_back(group->close);
    for (const auto end : ends) {
        if (!expand(prefix + pattern.substr(begin, end - begin) + suffix, limit, out))
            return false;
        begin = end + 1;
    }
    return true;
}

} // namespace

NameGlob::NameGlob(std::string pattern) : m_pattern(std::move(pattern)) {
    if (!firstAlternation(m_pattern))
        return;
    if (!expand(m_pattern, kMaxAlternatives, m_alternatives))
        throw ToolError::invalidInput(
            fmt::format("pattern has more than {} brace alternatives", kMaxAlternatives));
}

bool NameGlob::matches(const std::string& name) const {
    const auto match = [&](const std::string& pattern) {
        return ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
    };
    if (match(m_pattern))
        return true;
    for (const auto& alternative : m_alternatives) {
        if (match(alternative))
            return true;
    }
    return false;
}

} // namespace tarq::tools
