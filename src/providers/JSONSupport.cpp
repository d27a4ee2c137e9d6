#include "providers/JSONSupport.h"

#include "providers/Text.h"

namespace tarq::providers {

std::optional<JSONValue> parseToolArguments(std::string_view text) {
    const std::string_view trimmed = trimmedSpaces(text, true);
    if (trimmed.empty())
        return JSONValue::object();
    try {
        JSONValue value = JSONValue::parse(trimmed);
        if (value.isObject())
            return value;
    } catch (const JSONParseError&) {
    }
    return std::nullopt;
}

JSONValue obj(std::initializer_list<std::pair<std::string, std::optional<JSONValue>>> pairs) {
    JSONValue object = JSONValue::object();
    for (const auto& [key, value] : pairs)
        if (value)
            object.set(key, *value);
    return object;
}

} // namespace tarq::providers
