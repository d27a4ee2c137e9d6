#include "workflow/expression/ExpressionTemplate.h"

#include "workflow/expression/ExpressionText.h"

#include <algorithm>
#include <array>
#include <optional>

namespace tarq::workflow {

namespace {

using text::Characters;

// Index of the first "}" of the "}}" that closes a part starting at `start`,
// skipping quoted text; nothing when the text ends first. `code` gives the
// character at an index as Characters::code does; `skipPlain` moves an index
// forward over characters that cannot matter (all but quotes, "}" and "\\"),
// or leaves it where it is.
template <typename Code, typename SkipPlain>
std::optional<std::size_t> partEnd(Code code, SkipPlain skipPlain, std::size_t size, std::size_t start) {
    int quote = 0; // none
    std::size_t m = start;
    while (m < size) {
        m = skipPlain(m);
        if (m >= size)
            break;
        const int c = code(m);
        if (quote == 0) {
            if (c == '\'' || c == '"')
                quote = c;
            else if (c == '}' && code(m + 1) == '}')
                return m;
            ++m;
        } else if (c == '\\') {
            m += 2;
        } else {
            if (c == quote)
                quote = 0;
            ++m;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> partEnd(const Characters& characters, std::string_view text, std::size_t start) {
    if (characters.isBytewise()) {
        // Plain bytes are passed over a run at a time.
        static constexpr auto kSpecial = [] {
            std::array<bool, 256> special{};
            for (const unsigned char c : {'\'', '"', '}', '\\'})
                special[c] = true;
            return special;
        }();
        const auto bytes = [text](std::size_t i) {
            return i < text.size() ? static_cast<unsigned char>(text[i]) : Characters::kEnd;
        };
        const auto skipPlain = [text](std::size_t i) {
            while (i < text.size() && !kSpecial[static_cast<unsigned char>(text[i])])
                ++i;
            return i;
        };
        return partEnd(bytes, skipPlain, text.size(), start);
    }
    return partEnd([&characters](std::size_t i) { return characters.code(i); },
                   [](std::size_t i) { return i; }, characters.size(), start);
}

// The index of the first "$" at or after `from`, or the size.
std::size_t nextDollar(const Characters& characters, std::string_view text, std::size_t from) {
    if (characters.isBytewise())
        return std::min(text.find('$', from), text.size());
    while (from < characters.size() && characters.code(from) != '$')
        ++from;
    return from;
}

// Walks a template in text order: `onText` gets literal text in pieces (to be
// joined until the next part), `onPart` each part's source and offset.
template <typename OnText, typename OnPart>
void split(std::string_view text, OnText&& onText, OnPart&& onPart) {
    const Characters characters(text);
    const std::size_t n = characters.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t dollar = nextDollar(characters, text, i);
        if (dollar > i) {
            onText(characters.slice(i, dollar));
            i = dollar;
            continue;
        }
        if (characters.code(i + 1) == '$' && characters.code(i + 2) == '{' && characters.code(i + 3) == '{') {
            onText("${{");
            i += 4;
            continue;
        }
        if (characters.code(i + 1) != '{' || characters.code(i + 2) != '{') {
            onText(characters.slice(i, i + 1));
            ++i;
            continue;
        }
        std::size_t start = i + 3;
        auto end = start < n ? partEnd(characters, text, start) : std::nullopt;
        if (!end)
            throw WorkflowExpressionError("unterminated '${{' (missing '}}')", static_cast<std::int64_t>(i));
        onPart(characters.slice(start, *end), static_cast<std::int64_t>(start));
        i = *end + 2;
    }
}

} // namespace

std::vector<TemplateSegment> ExpressionTemplate::segments(std::string_view text) {
    std::vector<TemplateSegment> out;
    std::string buffer;
    split(
        text, [&](std::string_view literal) { buffer += literal; },
        [&](std::string_view source, std::int64_t offset) {
            if (!buffer.empty())
                out.push_back({TemplateSegment::Text{std::move(buffer)}});
            buffer.clear();
            out.push_back({TemplateSegment::Expression{std::string(source), offset}});
        });
    if (!buffer.empty())
        out.push_back({TemplateSegment::Text{std::move(buffer)}});
    return out;
}

std::vector<TemplatePart> ExpressionTemplate::parts(std::string_view text) {
    std::vector<TemplatePart> out;
    parts(text, out);
    return out;
}

void ExpressionTemplate::parts(std::string_view text, std::vector<TemplatePart>& into) {
    into.clear();
    split(
        text, [](std::string_view) {},
        [&](std::string_view source, std::int64_t offset) { into.push_back({source, offset}); });
}

void ExpressionTemplate::walk(std::string_view text, const std::function<void(std::string_view text)>& onText,
                              const std::function<void(std::string_view source, std::int64_t offset)>& onPart) {
    split(text, onText, onPart);
}

} // namespace tarq::workflow
