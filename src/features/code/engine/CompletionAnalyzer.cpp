#include "features/code/engine/CompletionAnalyzer.h"

#include "features/code/engine/LineRange.h"
#include "features/code/engine/TextEncoding.h"

#include "core/Regex.h"
#include "core/Unicode.h"

#include <algorithm>

namespace tarq::features::code {

namespace {

namespace cc = completion_context;
using Line = YAMLLines::Line;

// The caret-line patterns, compiled once. A pattern that did not compile
// matches nothing.
struct Patterns {
    std::optional<Regex> jsonTool = compiled(R"re("tool"\s*:\s*"([A-Za-z0-9_.]*)$)re");
    std::optional<Regex> yamlTool = compiled(R"re(^\s*(?:-\s+)*tool:\s+([A-Za-z0-9_.]*)$)re");
    std::optional<Regex> inlineNeeds = compiled(R"re(^\s*(?:-\s+)*needs:\s*\[([^\]]*)$)re");
    std::optional<Regex> keyStart = compiled(R"re(^\s*(?:-\s+)*([A-Za-z_][A-Za-z0-9_-]*)?$)re");

    static std::optional<Regex> compiled(std::string_view pattern) {
        auto regex = Regex::compile(pattern);
        return regex ? std::optional<Regex>(std::move(*regex)) : std::nullopt;
    }
    static const Patterns& shared() {
        static const Patterns patterns;
        return patterns;
    }
};

// The first match of `pattern` in `text` that reaches the caret at its end;
// nullopt for none or a give-up. ICU's "$" also matches before a final vertical
// tab or form feed, which the caret's line may hold: such a match would leave
// that unit out of the range an accepted item replaces.
std::optional<RegexMatchUTF16> firstMatch(const std::optional<Regex>& pattern,
                                          std::u16string_view text) {
    if (!pattern)
        return std::nullopt;
    auto match = pattern->firstMatch(text);
    if (!match || !*match || (*match)->range.end != text.size())
        return std::nullopt;
    return *match;
}

// Group 1 of a match as a view into `text`; empty when it took no part.
std::u16string_view group(const RegexMatchUTF16& match, std::u16string_view text) {
    const auto& range = match.groups.empty() ? std::nullopt : match.groups[0];
    return range ? text.substr(range->begin, range->end - range->begin) : std::u16string_view();
}

CompletionRequest request(CompletionContext context, Offset cursor) {
    const auto length = static_cast<Offset>(completionPrefix(context).size());
    const bool automatic =
        std::holds_alternative<cc::ToolID>(context) ||
        std::holds_alternative<cc::ArgumentName>(context) ||
        std::holds_alternative<cc::StepReference>(context) ||
        std::holds_alternative<cc::ExpressionRoot>(context) ||
        std::holds_alternative<cc::ExpressionMember>(context);
    return {std::move(context), {cursor - length, length}, automatic};
}

// Where the run of letters, numbers, "_", "." and "-" that ends the text
// starts. Marks count with the letter they follow.
std::size_t tokenStart(std::u16string_view text) {
    using unicode::GeneralCategory;
    std::size_t start = text.size();
    while (start > 0) {
        char32_t scalar = text[start - 1];
        std::size_t width = 1;
        if (start >= 2 && scalar >= 0xDC00 && scalar <= 0xDFFF && text[start - 2] >= 0xD800 &&
            text[start - 2] < 0xDC00) {
            scalar = 0x10000 + ((text[start - 2] - 0xD800) << 10) + (scalar - 0xDC00);
            width = 2;
        }
        const auto category = unicode::generalCategory(scalar);
        const bool inToken = scalar == U'_' || scalar == U'.' || scalar == U'-' ||
                             category <= GeneralCategory::otherLetter ||
                             (category >= GeneralCategory::nonspacingMark &&
                              category <= GeneralCategory::otherNumber);
        if (!inToken)
            return start;
        start -= width;
    }
    return start;
}

// The context inside an unclosed "${{" before the caret; nullopt when the
// caret is not in an expression.
std::optional<CompletionContext> expressionContext(std::u16string_view prefix) {
    const auto open = prefix.rfind(u"${{");
    if (open == std::u16string_view::npos)
        return std::nullopt;
    const auto expression = prefix.substr(open + 3);
    if (expression.find(u"}}") != std::u16string_view::npos)
        return std::nullopt;
    char16_t quote = 0;
    for (const char16_t unit : expression) {
        if (quote != 0 && unit == quote)
            quote = 0;
        else if (quote == 0 && (unit == u'"' || unit == u'\''))
            quote = unit;
    }
    if (quote != 0)
        return CompletionContext{};

    auto token = expression.substr(tokenStart(expression));
    while (token.starts_with(u'-'))
        token.remove_prefix(1);

    std::vector<std::u16string> pieces;
    for (std::size_t from = 0;;) {
        const auto dot = token.find(u'.', from);
        pieces.emplace_back(token.substr(from, dot == std::u16string_view::npos ? dot : dot - from));
        if (dot == std::u16string_view::npos)
            break;
        from = dot + 1;
    }
    if (pieces.size() > 1) {
        auto prefixPiece = std::move(pieces.back());
        pieces.pop_back();
        return cc::ExpressionMember{std::move(pieces), std::move(prefixPiece)};
    }
    const auto& root = pieces.front();
    const auto dash = root.rfind(u'-');
    return cc::ExpressionRoot{dash == std::u16string::npos ? root : root.substr(dash + 1)};
}

bool isJSON(std::u16string_view text, workflow::WorkflowFormat format) {
    if (format == workflow::WorkflowFormat::json)
        return true;
    // The codec decides from the first character after leading blanks; only
    // that much of the text is converted.
    const auto first = text.find_first_not_of(u" \t\r\n\uFEFF");
    const auto lead = first == std::u16string_view::npos ? text : text.substr(0, first + 1);
    return workflow::WorkflowCodec::detectFormat(toUTF8(lead)) == workflow::WorkflowFormat::json;
}

std::vector<std::u16string> splitList(std::u16string_view list) {
    std::vector<std::u16string> pieces;
    for (std::size_t from = 0;;) {
        const auto comma = list.find(u',', from);
        pieces.emplace_back(
            trimmedInline(list.substr(from, comma == std::u16string_view::npos ? comma : comma - from)));
        if (comma == std::u16string_view::npos)
            return pieces;
        from = comma + 1;
    }
}

// The unquoted value of `key` among the keys of the mapping that holds line
// `index`: the line itself, then its item upward, then downward.
std::optional<std::u16string> siblingValue(std::u16string_view key, std::size_t index,
                                           const std::vector<Line>& lines) {
    if (index >= lines.size())
        return std::nullopt;
    const Line& origin = lines[index];
    if (origin.key == key)
        return std::u16string(unquote(origin.value));
    const int column = origin.keyColumn;
    if (!origin.dashColumn) {
        for (std::size_t at = index; at-- > 0;) {
            const Line& line = lines[at];
            if (line.blank || line.keyColumn > column)
                continue;
            if (line.keyColumn < column)
                break;
            if (line.key == key)
                return std::u16string(unquote(line.value));
            if (line.dashColumn)
                break;
        }
    }
    for (std::size_t at = index + 1; at < lines.size(); ++at) {
        const Line& line = lines[at];
        if (line.blank || line.keyColumn > column)
            continue;
        if (line.keyColumn < column || line.dashColumn)
            break;
        if (line.key == key)
            return std::u16string(unquote(line.value));
    }
    return std::nullopt;
}

// The step reference of a block "needs" list whose entry holds the caret, or
// nullopt when the entry is not in such a list.
std::optional<CompletionContext> blockNeeds(const YAMLLines& before, const Line& current,
                                            std::u16string_view keyPrefix) {
    const auto& lines = before.lines;
    std::vector<std::u16string> listed;
    for (std::size_t at = lines.size() - 1; at-- > 0;) {
        const Line& line = lines[at];
        if (line.blank)
            continue;
        if (line.dashColumn == current.dashColumn && line.key.empty()) {
            listed.emplace_back(unquote(line.text.substr(line.keyOffset)));
            continue;
        }
        if (line.key == u"needs" && line.value.empty() && line.keyColumn <= *current.dashColumn)
            return cc::StepReference{std::u16string(keyPrefix), std::move(listed),
                                     CompletionAnalyzer::enclosingStepID(before, static_cast<Offset>(at))};
        return std::nullopt;
    }
    return std::nullopt;
}

struct Parent {
    std::optional<std::size_t> index; // in the lines before
    bool dashMode = false;
};

// Walks up from the line above the caret's for the mapping that holds the
// caret, collecting the sibling keys above it.
Parent findParent(const std::vector<Line>& lines, const Line& current,
                  std::vector<std::u16string>& existing) {
    Parent parent;
    parent.dashMode = current.dashColumn.has_value();
    int reference = parent.dashMode ? *current.dashColumn : current.keyColumn;
    for (std::size_t at = lines.size() - 1; at-- > 0;) {
        const Line& line = lines[at];
        if (line.blank)
            continue;
        if (parent.dashMode) {
            if (line.keyColumn <= reference) {
                parent.index = at;
                return parent;
            }
            continue;
        }
        if (line.keyColumn > reference)
            continue;
        if (line.keyColumn < reference) {
            parent.index = at;
            return parent;
        }
        if (!line.key.empty())
            existing.emplace_back(line.key);
        if (line.dashColumn) {
            parent.dashMode = true;
            reference = *line.dashColumn;
        }
    }
    return parent;
}

void addKeysBelow(const YAMLLines& after, const Line& current, std::vector<std::u16string>& existing) {
    for (const Line& line : after.lines) {
        if (line.blank || line.keyColumn > current.keyColumn)
            continue;
        if (line.keyColumn < current.keyColumn || line.dashColumn)
            return;
        if (!line.key.empty())
            existing.emplace_back(line.key);
    }
}

// The caret line's model is read from the line prefix, which ends a line at
// any line break where the line models end lines at line feeds only.
CompletionContext keyContext(const Line& current, const YAMLLines& before, const YAMLLines& after,
                             std::u16string_view keyPrefix) {
    if (current.dashColumn)
        if (auto needs = blockNeeds(before, current, keyPrefix))
            return std::move(*needs);

    std::vector<std::u16string> existing;
    const Parent parent = findParent(before.lines, current, existing);
    addKeysBelow(after, current, existing);
    const std::u16string prefix(keyPrefix);
    if (!parent.index) {
        if (!parent.dashMode && current.keyColumn == 0)
            return cc::MappingKey{u"", prefix, std::move(existing)};
        return {};
    }
    const auto parentKey = before.lines[*parent.index].key;
    if (parent.dashMode) {
        if (CompletionAnalyzer::stepListKeys().contains(parentKey))
            return cc::StepKey{prefix, std::move(existing)};
        if (parentKey == u"parameters")
            return cc::MappingKey{u"parameter", prefix, std::move(existing)};
        if (parentKey == u"triggers" || parentKey == u"trigger")
            return cc::MappingKey{u"trigger", prefix, std::move(existing)};
        return {};
    }
    if (parentKey == u"with") {
        std::vector<Line> all = before.lines;
        all.insert(all.end(), after.lines.begin(), after.lines.end());
        auto tool = siblingValue(u"tool", *parent.index, all);
        return cc::ArgumentName{tool.value_or(u""), prefix, std::move(existing)};
    }
    if (CompletionAnalyzer::knownMappings().contains(parentKey))
        return cc::MappingKey{std::u16string(parentKey), prefix, std::move(existing)};
    return {};
}

} // namespace

const std::set<std::u16string, std::less<>>& CompletionAnalyzer::stepListKeys() {
    static const std::set<std::u16string, std::less<>> keys{u"steps", u"onError"};
    return keys;
}

const std::set<std::u16string, std::less<>>& CompletionAnalyzer::knownMappings() {
    static const std::set<std::u16string, std::less<>> keys{
        u"metadata", u"spec", u"permissions", u"budget", u"retry", u"filesystem", u"apps", u"clipboard"};
    return keys;
}

CompletionRequest CompletionAnalyzer::analyze(std::u16string_view text, Offset cursor,
                                              workflow::WorkflowFormat format) {
    cursor = std::clamp<Offset>(cursor, 0, static_cast<Offset>(text.size()));
    const TextRange line = lineRange(text, cursor);
    const auto prefix = text.substr(line.location, cursor - line.location);
    const auto& patterns = Patterns::shared();

    if (auto expression = expressionContext(prefix))
        return request(std::move(*expression), cursor);

    if (isJSON(text, format)) {
        if (const auto match = firstMatch(patterns.jsonTool, prefix))
            return request(cc::ToolID{std::u16string(group(*match, prefix))}, cursor);
        return request({}, cursor);
    }
    if (const auto match = firstMatch(patterns.yamlTool, prefix))
        return request(cc::ToolID{std::u16string(group(*match, prefix))}, cursor);

    const YAMLLines before(text.substr(0, cursor));
    if (const auto match = firstMatch(patterns.inlineNeeds, prefix)) {
        const auto list = group(*match, prefix);
        auto pieces = splitList(list);
        pieces.pop_back();
        // The entry being typed runs to the caret: blanks after it are part of
        // it, or an accepted item would replace them and leave the entry.
        auto last = list.substr(list.rfind(u',') + 1);
        while (!last.empty() && isInlineSpace(last.front()))
            last.remove_prefix(1);
        std::erase_if(pieces, [](const std::u16string& piece) { return piece.empty(); });
        auto current = enclosingStepID(before, static_cast<Offset>(before.lines.size()) - 1);
        return request(cc::StepReference{std::u16string(last), std::move(pieces), std::move(current)},
                       cursor);
    }
    const auto key = firstMatch(patterns.keyStart, prefix);
    if (!key)
        return request({}, cursor);
    const YAMLLines after(text.substr(static_cast<std::size_t>(line.end())));
    return request(keyContext(YAMLLines::parse(prefix), before, after, group(*key, prefix)), cursor);
}

std::optional<std::u16string> CompletionAnalyzer::enclosingStepID(const YAMLLines& lines,
                                                                  Offset index) {
    const auto& all = lines.lines;
    if (index < 0 || index >= static_cast<Offset>(all.size()))
        return std::nullopt;
    int column = all[index].keyColumn;
    for (auto at = static_cast<std::size_t>(index) + 1; at-- > 0;) {
        const Line& line = all[at];
        if (line.blank || line.keyColumn > column)
            continue;
        if (line.key == u"id")
            return std::u16string(unquote(line.value));
        if (!line.dashColumn) {
            column = line.keyColumn;
            continue;
        }
        for (std::size_t below = at + 1; below < all.size(); ++below) {
            const Line& next = all[below];
            if (next.blank)
                continue;
            if (next.keyColumn < line.keyColumn)
                break;
            if (next.keyColumn == line.keyColumn && next.key == u"id")
                return std::u16string(unquote(next.value));
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tarq::features::code
