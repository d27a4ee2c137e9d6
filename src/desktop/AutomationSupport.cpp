#include "desktop/AutomationSupport.h"

#include "core/Regex.h"
#include "core/ToolError.h"
#include "core/Unicode.h"

namespace tarq::desktop {

TypedFailure::TypedFailure(ToolStatus status, std::string code, std::string message,
                           std::optional<std::string> recovery, bool retryable, JSONValue output)
    : status(status), code(std::move(code)), message(std::move(message)),
      recovery(std::move(recovery)), retryable(retryable), output(std::move(output)) {}

ToolResult TypedFailure::result() const {
    ToolResult result = ToolResult::fromFailure(status, {code, message, recovery, retryable});
    result.output = output;
    return result;
}

std::vector<std::vector<std::optional<std::string>>> regexGroups(std::string_view pattern,
                                                                 std::string_view text,
                                                                 std::uint32_t options) {
    RegexOptions regexOptions;
    regexOptions.caseInsensitive = (options & regexCaseInsensitive) != 0;
    regexOptions.dotMatchesAll = (options & regexDotMatchesLineSeparators) != 0;
    const auto regex = Regex::cached(pattern, regexOptions);
    if (!regex)
        return {};
    const auto matches = regex->findAll(text);
    if (!matches)
        return {};
    std::vector<std::vector<std::optional<std::string>>> found;
    found.reserve(matches->size());
    for (const auto& match : *matches) {
        std::vector<std::optional<std::string>> groups;
        groups.reserve(match.groups.size() + 1);
        groups.emplace_back(std::string(text.substr(match.range.begin,
                                                    match.range.end - match.range.begin)));
        for (const auto& group : match.groups) {
            if (group)
                groups.emplace_back(std::string(text.substr(group->begin, group->end - group->begin)));
            else
                groups.emplace_back(std::nullopt);
        }
        found.push_back(std::move(groups));
    }
    return found;
}

JSONValue rectJSON(const Rect& rect) {
    return JSONValue::object(
        {{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}});
}

std::string nonEmptyString(const ToolInput& input, std::string_view key) {
    std::string value = input.string(key);
    if (unicode::trimmedWhitespaceAndNewlines(value).empty())
        throw ToolError::invalidInput(std::string(key) + " is empty");
    return value;
}

const JSONSchema& bundleIDSchema() {
    static const JSONSchema schema = JSONSchema::string(
        "Application identifier (the desktop-file id without \".desktop\"), for example "
        "org.gnome.Calculator.");
    return schema;
}

} // namespace tarq::desktop
