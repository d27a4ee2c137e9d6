#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::desktop {

// How the script scanners walk source text: by user-perceived characters
// (extended grapheme clusters; "\r\n" is one). Pure.
struct ScriptText {
    ScriptText() = delete;

    static std::vector<std::string_view> characters(std::string_view text);
    // A line feed, a carriage return, or the two together.
    static bool isLineBreak(std::string_view c);
    // A line break, U+2028 or U+2029.
    static bool endsJavaScriptLineComment(std::string_view c);
    // At a backslash in a literal: appends the character after it (a final
    // lone backslash appends itself), moves `i` past both and answers true;
    // false elsewhere.
    static bool takeEscape(const std::vector<std::string_view>& chars, std::size_t& i,
                           std::string& content);
};

} // namespace tarq::desktop
