#pragma once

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

} // namespace tarq
