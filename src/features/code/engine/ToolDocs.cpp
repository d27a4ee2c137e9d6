#include "features/code/engine/ToolDocs.h"

#include "features/code/engine/CompletionEngine.h"

#include "core/Regex.h"
#include "core/Unicode.h"

#include <fmt/format.h>
#include <fmt/ranges.h>


namespace tarq::features::code {

namespace {

constexpr std::string_view kToolPattern =
    R"re((?m)(?:^\s*(?:-\s+)*tool:\s+|"tool"\s*:\s*")["']?([a-z][A-Za-z0-9]*(?:\.[A-Za-z][A-Za-z0-9_]*)+))re";
// The same without the line-start alternative, for a search that begins in the
// middle of a line, where "^" must not match.
constexpr std::string_view kJSONToolPattern =
    R"re("tool"\s*:\s*"["']?([a-z][A-Za-z0-9]*(?:\.[A-Za-z][A-Za-z0-9_]*)+))re";

std::optional<Regex> compiled(std::string_view pattern) {
    auto regex = Regex::compile(pattern);
    return regex ? std::optional<Regex>(std::move(*regex)) : std::nullopt;
}

// The units that end a line for "^" in a multi-line pattern.
bool endsLine(char16_t unit) noexcept {
    return (unit >= 0x0A && unit <= 0x0D) || unit == 0x85 || unit == 0x2028 || unit == 0x2029;
}

// At least every unit the pattern's "\s" takes.
bool isSpace(char16_t unit) noexcept {
    if ((unit >= 0x09 && unit <= 0x0D) || unit == 0x20 || unit == 0x85)
        return true;
    if (unit < 0x80)
        return false;
    using unicode::GeneralCategory;
    const auto category = unicode::generalCategory(unit);
    return category >= GeneralCategory::spaceSeparator && category <= GeneralCategory::paragraphSeparator;
}

// Past white space, then past the run of other units after it.
std::size_t skipSpaceThenWord(std::u16string_view text, std::size_t at) {
    while (at < text.size() && isSpace(text[at]))
        ++at;
    while (at < text.size() && !isSpace(text[at]))
        ++at;
    return at;
}

std::string_view tierLabel(ApprovalTier tier) {
    switch (tier) {
    case ApprovalTier::readOnly: return "Tier 0 \u00b7 Read-only";
    case ApprovalTier::reversibleWrite: return "Tier 1 \u00b7 Reversible write";
    case ApprovalTier::consequential: return "Tier 2 \u00b7 Consequential";
    case ApprovalTier::highRisk: return "Tier 3 \u00b7 High-risk";
    }
    std::unreachable();
}

} // namespace

// Only lines holding "tool" can hold a match, so the pattern runs from the
// start of each such line over a window that reaches as far as a match can:
// the line, then twice white space and the run after it (the member's colon
// and the id may follow on later lines). Matching the whole text at once
// gives the same occurrences, but many blank lines make "^\s*" rescan the
// rest of the text from every line start.
std::vector<ToolOccurrence> ToolDocs::ranges(std::u16string_view text) {
    static const auto whole = compiled(kToolPattern);
    static const auto member = compiled(kJSONToolPattern);
    std::vector<ToolOccurrence> occurrences;
    if (!whole || !member)
        return occurrences;
    std::size_t position = 0;
    while (true) {
        const auto found = text.find(u"tool", position);
        if (found == std::u16string_view::npos)
            return occurrences;
        std::size_t lineStart = found;
        while (lineStart > 0 && !endsLine(text[lineStart - 1]))
            --lineStart;
        std::size_t lineEnd = found;
        while (lineEnd < text.size() && !endsLine(text[lineEnd]))
            ++lineEnd;
        const bool midLine = position > lineStart;
        const std::size_t from = midLine ? position : lineStart;
        const std::size_t to = skipSpaceThenWord(text, skipSpaceThenWord(text, lineEnd));
        const auto window = text.substr(from, to - from);
        const auto match = (midLine ? *member : *whole).firstMatch(window);
        if (!match || !*match || from + (*match)->range.begin >= lineEnd) {
            position = lineEnd;
            continue;
        }
        const auto& id = *(*match)->groups[0];
        const auto location = static_cast<Offset>(from + id.begin);
        const auto length = static_cast<Offset>(id.end - id.begin);
        std::string name(window.begin() + id.begin, window.begin() + id.end); // ASCII by the pattern
        occurrences.push_back({std::move(name), {location, length}});
        position = from + (*match)->range.end;
    }
}

std::optional<ToolOccurrence> ToolDocs::toolID(std::u16string_view text, Offset offset) {
    for (auto& occurrence : ranges(text))
        if (occurrence.range.location <= offset && offset <= occurrence.range.end())
            return std::move(occurrence);
    return std::nullopt;
}

std::string ToolDocs::text(const ToolManifest& manifest) {
    std::vector<std::string> lines{manifest.identifier + " \u2014 " + manifest.name, manifest.summary};

    const JSONValue& schema = manifest.inputSchema.raw();
    const auto order = CompletionEngine::propertyOrder(schema);
    if (!order.names.empty()) {
        const JSONValue& properties = *schema.find("properties");
        std::vector<std::string> entries;
        for (std::size_t index = 0; index < order.names.size(); ++index) {
            const auto& name = order.names[index];
            entries.push_back(fmt::format("{}{}: {}", name, index < order.requiredCount ? "*" : "",
                                          CompletionEngine::typeDescription(properties.find(name))));
        }
        lines.push_back(fmt::format("Arguments: {}", fmt::join(entries, ", ")));
    }

    lines.push_back(fmt::format("{} \u00b7 side effect: {}", tierLabel(manifest.defaultTier),
                                enumName(manifest.sideEffect)));
    if (!manifest.macPermissions.empty()) {
        std::vector<std::string_view> names;
        for (const auto permission : manifest.macPermissions)
            names.push_back(enumName(permission));
        lines.push_back(fmt::format("Linux permissions: {}", fmt::join(names, ", ")));
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

} // namespace tarq::features::code
