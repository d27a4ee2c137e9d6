#include "desktop/ScriptError.h"

#include "core/ToolError.h"

#include <charconv>

namespace tarq::desktop {

namespace {

std::optional<std::int64_t> parseInteger(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    std::int64_t value = 0;
    const auto* end = text->data() + text->size();
    const auto [ptr, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc{} || ptr != end)
        return std::nullopt;
    return value;
}

JSONValue optionalJSON(const std::optional<std::int64_t>& value) {
    return value ? JSONValue(*value) : JSONValue();
}

// The UTF-8 byte length of the code point that starts with `lead`.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if ((lead >> 5) == 0x6)
        return 2;
    if ((lead >> 4) == 0xE)
        return 3;
    if ((lead >> 3) == 0x1E)
        return 4;
    return 1;
}

} // namespace

JSONValue ScriptError::json() const {
    return JSONValue::object({{"message", message},
                              {"errorNumber", optionalJSON(number)},
                              {"line", optionalJSON(line)},
                              {"column", optionalJSON(column)},
                              {"syntax", isSyntax}});
}

std::pair<std::int64_t, std::int64_t> ScriptError::position(std::int64_t offset,
                                                            std::string_view text) {
    std::int64_t line = 1, column = 1, unit = 0;
    std::size_t at = 0;
    while (at < text.size() && unit < offset) {
        const auto length = std::min(sequenceLength(static_cast<unsigned char>(text[at])),
                                     text.size() - at);
        if (text[at] == '\n') {
            ++line;
            column = 1;
            ++unit;
        } else if (length == 4) {
            // Outside the basic plane: two UTF-16 units.
            column += std::min<std::int64_t>(2, offset - unit);
            unit += 2;
        } else {
            ++column;
            ++unit;
        }
        at += length;
    }
    return {line, column};
}

ScriptError ScriptError::parseOsascript(std::string_view errorText, std::string_view script) {
    std::string errorLine;
    std::size_t start = 0;
    while (start <= errorText.size()) {
        const auto end = std::min(errorText.find('\n', start), errorText.size());
        const std::string_view piece = errorText.substr(start, end - start);
        if (!piece.empty() && piece.find("error") != std::string_view::npos)
            errorLine = std::string(piece);
        start = end + 1;
    }
    if (errorLine.empty())
        errorLine = std::string(errorText);

    ScriptError error;
    if (const auto found = regexGroups(R"(\((-?\d+)\)\s*$)", errorLine, regexCaseInsensitive);
        !found.empty())
        error.number = parseInteger(found.front()[1]);
    bool syntaxKind = false;
    const auto main = regexGroups(
        R"(^(?:.*?:)?(\d+):(\d+):\s*(syntax|execution|script) error:\s*(.*?)(?:\s*\(-?\d+\))?\s*$)",
        errorLine, regexDotMatchesLineSeparators);
    if (!main.empty()) {
        const auto& groups = main.front();
        syntaxKind = groups[3] && *groups[3] == "syntax";
        error.message = groups[4] ? *groups[4] : errorLine;
        if (const auto offset = parseInteger(groups[1])) {
            const auto [line, column] = position(*offset, script);
            error.line = line;
            error.column = column;
        }
    } else {
        error.message = errorLine;
    }
    if (const auto found = regexGroups(R"(Error on line (\d+))", errorLine); !found.empty()) {
        if (const auto line = parseInteger(found.front()[1])) {
            error.line = line;
            error.column.reset();
        }
    }
    error.isSyntax = syntaxKind || error.number == -2740 || error.number == -2741;
    return error;
}

ScriptError ScriptError::fromJXA(const JSONValue& object) {
    ScriptError error;
    const JSONValue* message = object.find("message");
    error.message = message && message->isString() ? *message->asString() : "unknown error";
    const JSONValue* nameValue = object.find("name");
    const std::string name = nameValue && nameValue->isString() ? *nameValue->asString() : "Error";
    if (const JSONValue* number = object.find("errorNumber"); number && number->intValue())
        error.number = number->intValue();
    else if (const auto found =
                 regexGroups(R"(\((-\d+)\)\s*$)", error.message, regexCaseInsensitive);
             !found.empty())
        error.number = parseInteger(found.front()[1]);
    if (name != "Error")
        error.message = name + ": " + error.message;
    if (const JSONValue* line = object.find("line"); line && line->intValue())
        error.line = line->intValue();
    if (const JSONValue* column = object.find("column"); column && column->intValue())
        error.column = column->intValue();
    error.isSyntax = name == "SyntaxError";
    return error;
}

TypedFailure scriptFailure(const ScriptError& error, const std::vector<std::string>& targets,
                           const std::function<std::string(const std::string&)>& displayName) {
    std::string names;
    for (const auto& target : targets) {
        if (!names.empty())
            names += ", ";
        names += displayName(target) + " (" + target + ")";
    }
    if (error.number == -1743 || error.number == -1744) {
        // Linux has no Apple-event consent; a host that reports one still
        // names what refused.
        const std::string ending =
            error.number == -1743 ? "." : " (user consent is required).";
        throw ToolError::tccBlocked(
            DesktopPermission::appleEvents,
            "The script host refused the commands this app sent to " +
                (names.empty() ? std::string("the application it addresses") : names) + ending +
                " " + error.message);
    }
    if (error.number == -600 || error.number == -609 || error.number == -10810 ||
        error.number == -10827) {
        std::string message = "The target application is not running or could not be reached";
        if (!names.empty())
            message += " (" + names + ")";
        message += ": " + error.message;
        return TypedFailure(ToolStatus::failed, "app_not_running", std::move(message),
                            "Launch it with system.launchApp, then call again.", true,
                            error.json());
    }
    if (error.isSyntax) {
        std::string message = "Syntax error";
        if (error.line) {
            message += " at line " + std::to_string(*error.line);
            if (error.column)
                message += ", column " + std::to_string(*error.column);
        }
        message += ": " + error.message;
        return TypedFailure(ToolStatus::failed, "syntax_error", std::move(message),
                            "Fix the script and call again.", false, error.json());
    }
    std::string message = "Script error";
    if (error.number)
        message += " " + std::to_string(*error.number);
    if (error.line)
        message += " at line " + std::to_string(*error.line);
    message += ": " + error.message;
    return TypedFailure(ToolStatus::failed, "script_error", std::move(message), std::nullopt, false,
                        error.json());
}

} // namespace tarq::desktop
