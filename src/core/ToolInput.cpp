#include "core/ToolInput.h"

#include "core/HashCombine.h"
#include "core/ToolError.h"

#include <functional>

namespace tarq {

namespace {

const JSONValue* member(const JSONValue& arguments, std::string_view key) {
    return arguments.find(key); // null for a missing key and for a value that is no object
}

} // namespace

std::string ToolInput::string(std::string_view key) const {
    if (const JSONValue* value = member(arguments, key); value && value->asString())
        return *value->asString();
    throw ToolError::invalidInput(std::string(key) + " must be a string");
}

std::optional<std::string> ToolInput::optionalString(std::string_view key) const {
    if (const JSONValue* value = member(arguments, key); value && value->asString())
        return *value->asString();
    return std::nullopt;
}

std::int64_t ToolInput::integer(std::string_view key, std::int64_t fallback) const {
    const JSONValue* value = member(arguments, key);
    return value ? value->intValue().value_or(fallback) : fallback;
}

double ToolInput::number(std::string_view key, double fallback) const {
    const JSONValue* value = member(arguments, key);
    return value ? value->doubleValue().value_or(fallback) : fallback;
}

bool ToolInput::boolean(std::string_view key, bool fallback) const {
    const JSONValue* value = member(arguments, key);
    return value ? value->boolValue().value_or(fallback) : fallback;
}

std::vector<std::string> ToolInput::strings(std::string_view key) const {
    std::vector<std::string> found;
    const JSONValue* value = member(arguments, key);
    if (!value || !value->asArray())
        return found;
    for (const auto& element : *value->asArray()) {
        if (const auto* text = element.asString())
            found.push_back(*text);
    }
    return found;
}

std::map<std::string, std::string> ToolInput::stringMap(std::string_view key) const {
    return tarq::stringMap(arguments, key);
}

std::map<std::string, std::string> stringMap(const JSONValue& arguments, std::string_view key) {
    std::map<std::string, std::string> map;
    const JSONValue* value = member(arguments, key);
    if (!value || !value->asObject())
        return map;
    for (const auto& [name, element] : *value->asObject()) {
        if (const auto* text = element.asString())
            map.emplace(name, *text);
    }
    return map;
}

std::size_t ToolInput::hash() const noexcept {
    std::size_t seed = hashCombine(arguments.hash(), dryRun ? 1 : 0);
    if (idempotencyKey)
        seed = hashCombine(seed, std::hash<std::string>{}(*idempotencyKey));
    return hashCombine(seed, idempotencyKey.has_value() ? 1 : 0);
}

std::size_t ToolRequirements::hash() const noexcept {
    std::size_t seed = static_cast<std::size_t>(tier);
    for (const auto& capability : capabilities)
        seed = hashCombine(seed, capability.hash());
    return hashCombine(seed, std::hash<std::string>{}(summary));
}

} // namespace tarq
