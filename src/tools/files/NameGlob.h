#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::tools {

// The name glob of "filesystem.search": shell glob rules with case folding
// (fnmatch with FNM_CASEFOLD only: "*" and "?" also match a leading "." and
// "/" is an ordinary character), extended by brace alternatives as shells
// write them: "*.{dmg,zip}" matches what "*.dmg" or "*.zip" matches. Groups
// nest; a group without a comma at its own level, an unclosed "{", a "{"
// escaped by a backslash and one inside a bracket expression stay literal.
// The pattern as written is matched too, so a name holding braces literally
// is still found. A value type; matches() may be called from any thread.
class NameGlob {
public:
    // More alternatives than this make the pattern unusable.
    static constexpr std::size_t kMaxAlternatives = 1024;
    // A name pattern is matched against one file name, at most 255 bytes on
    // Linux; four times that leaves room for brackets, stars and a long list
    // of alternatives, and keeps the expansions under a mebibyte.
    static constexpr std::size_t kMaxPatternBytes = 1024;

    // Reads the groups in one pass, linear in the pattern's length. Throws
    // ToolError::invalidInput "pattern is longer than 1024 bytes; …" beyond
    // kMaxPatternBytes, and "pattern has more than 1024 brace alternatives"
    // when the groups multiply beyond kMaxAlternatives.
    explicit NameGlob(std::string pattern);

    bool matches(const std::string& name) const;

    // The patterns tried after the one as written, in expansion order; empty
    // when the pattern has no group to expand.
    const std::vector<std::string>& alternatives() const noexcept { return m_alternatives; }

private:
    std::string m_pattern;
    std::vector<std::string> m_alternatives;
};

} // namespace tarq::tools
