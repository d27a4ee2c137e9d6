#include "desktop/ScriptText.h"

#include "core/Unicode.h"

namespace tarq::desktop {

std::vector<std::string_view> ScriptText::characters(std::string_view text) {
    const auto bounds = unicode::graphemeBoundaries(text);
    std::vector<std::string_view> out;
    out.reserve(bounds.size());
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
        out.push_back(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
    return out;
}

bool ScriptText::isLineBreak(std::string_view c) {
    return c == "\n" || c == "\r" || c == "\r\n";
}
bool ScriptText::endsJavaScriptLineComment(std::string_view c) {
    return isLineBreak(c) || c == "\u2028" || c == "\u2029";
}

bool ScriptText::takeEscape(const std::vector<std::string_view>& chars, std::size_t& i,
                            std::string& content) {
    if (chars[i] != "\\")
        return false;
    if (i + 1 < chars.size()) {
        content += chars[i + 1];
        i += 2;
    } else {
        content += "\\";
        ++i;
    }
    return true;
}

} // namespace tarq::desktop
