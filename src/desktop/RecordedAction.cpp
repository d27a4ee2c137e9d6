#include "desktop/RecordedAction.h"

#include <fmt/format.h>

#include <cmath>

namespace tarq::desktop {

namespace {

void writeString(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
            else
                out += c;
        }
    }
    out += '"';
}

void write(std::string& out, const JSONValue& value, int depth) {
    const std::string inner(std::size_t(depth + 1) * 2, ' ');
    const std::string outer(std::size_t(depth) * 2, ' ');
    if (const auto* array = value.asArray()) {
        out += "[\n";
        for (std::size_t index = 0; index < array->size(); ++index) {
            out += inner;
            write(out, (*array)[index], depth + 1);
            out += index + 1 < array->size() ? ",\n" : "\n";
        }
        out += array->empty() ? "\n" + outer + "]" : outer + "]";
        return;
    }
    if (const auto* object = value.asObject()) {
        out += "{\n";
        std::size_t index = 0;
        for (const auto& [key, member] : *object) {
            out += inner;
            writeString(out, key);
            out += " : ";
            write(out, member, depth + 1);
            out += ++index < object->size() ? ",\n" : "\n";
        }
        out += object->empty() ? "\n" + outer + "}" : outer + "}";
        return;
    }
    if (const auto* text = value.asString()) {
        writeString(out, *text);
        return;
    }
    if (value.isNumber() && std::isfinite(*value.doubleValue())) {
        out += fmt::format("{}", *value.doubleValue());
        return;
    }
    // null, booleans, integers and non-finite numbers (null) as the compact
    // form writes them.
    out += value.serialized(false);
}

} // namespace

bool refusesFocusRequests(const std::optional<std::string>& toolkit) {
    if (!toolkit)
        return false;
    std::string lower;
    for (const char c : *toolkit)
        lower += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return lower.starts_with("gtk 4.");
}

std::string exportedJSON(const std::vector<RecordedAction>& actions) {
    JSONValue::Array array;
    array.reserve(actions.size());
    for (const auto& action : actions)
        array.push_back(jsonEncoding(action));
    std::string out;
    write(out, JSONValue(std::move(array)), 0);
    return out;
}

} // namespace tarq::desktop
