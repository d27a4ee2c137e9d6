#include "workflow/ExpressionTemplate.h"

#include "workflow/ExpressionText.h"

#include <initializer_list>
#include <optional>

namespace tarq::workflow {

namespace {

bool startsWith(const text::Characters& characters, std::size_t at, std::initializer_list<std::string_view> expected) {
    if (at + expected.size() > characters.size())
        return false;
    std::size_t i = at;
    for (std::string_view c : expected) {
        if (characters[i++] != c)
            return false;
    }
    return true;
}

// Index of the first "}" of the "}}" that closes a part starting at `start`,
// skipping quoted text; nothing when the text ends first.
std::optional<std::size_t> partEnd(const text::Characters& characters, std::size_t start) {
    std::string_view quote;
    std::size_t m = start;
    while (m < characters.size()) {
        std::string_view c = characters[m];
        if (quote.empty()) {
            if (c == "'" || c == "\"")
                quote = c;
            else if (c == "}" && m + 1 < characters.size() && characters[m + 1] == "}")
                return m;
            ++m;
        } else if (c == "\\") {
            m += 2;
        } else {
            if (c == quote)
                quote = {};
            ++m;
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<TemplateSegment> ExpressionTemplate::segments(std::string_view text) {
    text::Characters characters(text);
    std::vector<TemplateSegment> out;
    std::string buffer;
    std::size_t i = 0;
    while (i < characters.size()) {
        if (startsWith(characters, i, {"$", "$", "{", "{"})) {
            buffer += "${{";
            i += 4;
            continue;
        }
        if (!startsWith(characters, i, {"$", "{", "{"})) {
            buffer += characters[i];
            ++i;
            continue;
        }
        std::size_t start = i + 3;
        auto end = start < characters.size() ? partEnd(characters, start) : std::nullopt;
        if (!end)
            throw WorkflowExpressionError("unterminated '${{' (missing '}}')", static_cast<std::int64_t>(i));
        if (!buffer.empty())
            out.push_back({TemplateSegment::Text{std::move(buffer)}});
        buffer.clear();
        out.push_back({TemplateSegment::Expression{std::string(characters.slice(start, *end)),
                                                   static_cast<std::int64_t>(start)}});
        i = *end + 2;
    }
    if (!buffer.empty())
        out.push_back({TemplateSegment::Text{std::move(buffer)}});
    return out;
}

} // namespace tarq::workflow
