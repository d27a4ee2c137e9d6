#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace tarq {

// `word` as one word of a POSIX shell command line, whatever it holds: in
// single quotes, each single quote inside written as '\''. For advice a
// person pastes into a terminal ("tarq -TARQDataDir '/home/me/Bob'\''s data'").
inline std::string shellQuoted(std::string_view word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

// `word` as it stands when the shell would read it so ("tarq",
// "/opt/tarq/bin/tarq"), else shellQuoted.
inline std::string shellWord(std::string_view word) {
    const bool plain = !word.empty() && word.front() != '~' && std::ranges::all_of(word, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._+-,:@").contains(c);
    });
    return plain ? std::string(word) : shellQuoted(word);
}

} // namespace tarq
