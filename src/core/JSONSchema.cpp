#include "core/JSONSchema.h"

#include "core/NumberText.h"
#include "core/Regex.h"
#include "core/Unicode.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <string_view>
#include <utility>

namespace tarq {

std::string SchemaViolation::description() const {
    return path.empty() ? message : path + ": " + message;
}

namespace {

std::string childPath(const std::string& parent, std::string_view key) {
    return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

std::string_view kindName(const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::null:
        return "null";
    case JSONValue::Kind::boolean:
        return "boolean";
    case JSONValue::Kind::integer:
        return "integer";
    case JSONValue::Kind::number:
        return "number";
    case JSONValue::Kind::string:
        return "string";
    case JSONValue::Kind::array:
        return "array";
    case JSONValue::Kind::object:
        return "object";
    }
    std::unreachable();
}

// A double counts as an integer when it is whole, however large; the infinities
// are not whole numbers.
bool isWhole(double value) {
    return std::isfinite(value) && std::round(value) == value;
}

bool hasType(const JSONValue& value, std::string_view name) {
    if (name == kindName(value)) {
        return true;
    }
    if (name == "number") {
        return value.isInt();
    }
    return name == "integer" && value.isNumber() && isWhole(*value.doubleValue());
}

// "type" as a list of names: one string, or the string elements of an array.
std::vector<std::string_view> typeNames(const JSONValue& type) {
    if (const auto* name = type.asString()) {
        return {*name};
    }
    std::vector<std::string_view> names;
    if (const auto* list = type.asArray()) {
        for (const auto& element : *list) {
            if (const auto* name = element.asString()) {
                names.push_back(*name);
            }
        }
    }
    return names;
}

// Exact between two ints, so bounds beyond 2^53 hold; IEEE otherwise, where a
// NaN is neither below nor above anything.
std::partial_ordering compareNumbers(const JSONValue& value, const JSONValue& bound) {
    if (value.isInt() && bound.isInt()) {
        return *value.intValue() <=> *bound.intValue();
    }
    return *value.doubleValue() <=> *bound.doubleValue();
}

const JSONValue* numericBound(const JSONValue& schema, std::string_view keyword) {
    const JSONValue* bound = schema.find(keyword);
    return bound != nullptr && (bound->isInt() || bound->isNumber()) ? bound : nullptr;
}

// A count bound (minLength, maxItems…): an int, or a whole number below 9e15.
std::optional<std::int64_t> countBound(const JSONValue& schema, std::string_view keyword) {
    const JSONValue* bound = schema.find(keyword);
    return bound != nullptr ? bound->intValue() : std::nullopt;
}

// Walks value and schema together. Recursion only follows "items",
// "properties" and "additionalProperties", so its depth is bounded by the
// nesting of the schema as well as of the value; both come from JSON texts
// whose parsing stops at JSONValue::kMaxDepth levels, or from the builders.
class Validator {
public:
    std::vector<SchemaViolation> violations;

    void check(const JSONValue& value, const JSONValue& schema, const std::string& path) {
        if (!schema.isObject() || schema.asObject()->empty()) {
            return;
        }
        if (!checkType(value, schema, path)) {
            return;
        }
        checkEnum(value, schema, path);
        switch (value.kind()) {
        case JSONValue::Kind::null:
        case JSONValue::Kind::boolean:
            return;
        case JSONValue::Kind::integer:
        case JSONValue::Kind::number:
            checkNumber(value, schema, path);
            return;
        case JSONValue::Kind::string:
            checkString(*value.asString(), schema, path);
            return;
        case JSONValue::Kind::array:
            checkArray(*value.asArray(), schema, path);
            return;
        case JSONValue::Kind::object:
            checkObject(*value.asObject(), schema, path);
            return;
        }
        std::unreachable();
    }

private:
    void add(const std::string& path, std::string message) {
        violations.push_back(SchemaViolation{path, std::move(message)});
    }

    // False when the value has none of the listed types: nothing else is checked then.
    bool checkType(const JSONValue& value, const JSONValue& schema, const std::string& path) {
        const JSONValue* type = schema.find("type");
        if (type == nullptr) {
            return true;
        }
        const auto names = typeNames(*type);
        const bool matches =
            std::ranges::any_of(names, [&](std::string_view name) { return hasType(value, name); });
        if (names.empty() || matches) {
            return true;
        }
        add(path, fmt::format("expected {}, got {}", fmt::join(names, " or "), kindName(value)));
        return false;
    }

    void checkEnum(const JSONValue& value, const JSONValue& schema, const std::string& path) {
        const JSONValue* allowed = schema.find("enum");
        if (allowed == nullptr || !allowed->isArray()) {
            return;
        }
        if (std::ranges::find(*allowed->asArray(), value) == allowed->asArray()->end()) {
            add(path, "value is not one of the allowed values");
        }
    }

    void checkNumber(const JSONValue& value, const JSONValue& schema, const std::string& path) {
        if (const JSONValue* minimum = numericBound(schema, "minimum");
            minimum && compareNumbers(value, *minimum) < 0) {
            add(path, "less than minimum " + doubleWithFraction(*minimum->doubleValue()));
        }
        if (const JSONValue* maximum = numericBound(schema, "maximum");
            maximum && compareNumbers(value, *maximum) > 0) {
            add(path, "greater than maximum " + doubleWithFraction(*maximum->doubleValue()));
        }
    }

    void checkString(const std::string& text, const JSONValue& schema, const std::string& path) {
        const auto minLength = countBound(schema, "minLength");
        const auto maxLength = countBound(schema, "maxLength");
        if (minLength || maxLength) {
            const auto length = static_cast<std::int64_t>(unicode::graphemeCount(text));
            if (minLength && length < *minLength) {
                add(path, fmt::format("shorter than {} characters", *minLength));
            }
            if (maxLength && length > *maxLength) {
                add(path, fmt::format("longer than {} characters", *maxLength));
            }
        }
        const JSONValue* pattern = schema.find("pattern");
        if (pattern == nullptr || !pattern->isString()) {
            return;
        }
        const auto regex = Regex::cached(*pattern->asString());
        if (!regex) {
            return;
        }
        // A search that gives up on runaway backtracking counts as no match:
        // hostile text must not pass a pattern by exhausting it.
        if (!regex->search(text).value_or(false)) {
            add(path, "does not match pattern " + *pattern->asString());
        }
    }

    void checkArray(const JSONValue::Array& elements, const JSONValue& schema,
                    const std::string& path) {
        const auto count = static_cast<std::int64_t>(elements.size());
        if (const auto minItems = countBound(schema, "minItems"); minItems && count < *minItems) {
            add(path, fmt::format("fewer than {} items", *minItems));
        }
        if (const auto maxItems = countBound(schema, "maxItems"); maxItems && count > *maxItems) {
            add(path, fmt::format("more than {} items", *maxItems));
        }
        const JSONValue* items = schema.find("items");
        if (items == nullptr) {
            return;
        }
        for (std::size_t index = 0; index < elements.size(); ++index) {
            check(elements[index], *items, childPath(path, std::to_string(index)));
        }
    }

    void checkObject(const JSONValue::Object& members, const JSONValue& schema,
                     const std::string& path) {
        const JSONValue* properties = schema.find("properties");
        const JSONValue::Object* propertySchemas =
            properties != nullptr ? properties->asObject() : nullptr;
        const JSONValue* required = schema.find("required");
        if (required != nullptr && required->isArray()) {
            for (const auto& name : *required->asArray()) {
                if (name.isString() && !members.contains(*name.asString())) {
                    add(childPath(path, *name.asString()), "required property is missing");
                }
            }
        }
        const JSONValue* additional = schema.find("additionalProperties");
        for (const auto& [key, member] : members) {
            if (propertySchemas != nullptr) {
                if (const auto found = propertySchemas->find(key);
                    found != propertySchemas->end()) {
                    check(member, found->second, childPath(path, key));
                    continue;
                }
            }
            if (additional == nullptr) {
                continue;
            }
            if (additional->boolValue() == false) {
                add(childPath(path, key), "unexpected property");
            } else if (additional->isObject()) {
                check(member, *additional, childPath(path, key));
            }
        }
    }
};

JSONValue::Object typed(std::string_view type, std::optional<std::string> description) {
    JSONValue::Object raw;
    raw.emplace("type", JSONValue(type));
    if (description) {
        raw.emplace("description", JSONValue(std::move(*description)));
    }
    return raw;
}

} // namespace

const JSONSchema& JSONSchema::any() {
    static const JSONSchema empty{JSONValue(JSONValue::Object{})};
    return empty;
}

JSONSchema JSONSchema::string(std::optional<std::string> description,
                              std::optional<std::vector<std::string>> allowed,
                              std::optional<std::string> pattern) {
    auto raw = typed("string", std::move(description));
    if (allowed) {
        JSONValue::Array values;
        values.reserve(allowed->size());
        for (auto& text : *allowed) {
            values.emplace_back(std::move(text));
        }
        raw.emplace("enum", JSONValue(std::move(values)));
    }
    if (pattern) {
        raw.emplace("pattern", JSONValue(std::move(*pattern)));
    }
    return JSONSchema(JSONValue(std::move(raw)));
}

JSONSchema JSONSchema::integer(std::optional<std::string> description,
                               std::optional<std::int64_t> minimum,
                               std::optional<std::int64_t> maximum) {
    auto raw = typed("integer", std::move(description));
    if (minimum) {
        raw.emplace("minimum", JSONValue(*minimum));
    }
    if (maximum) {
        raw.emplace("maximum", JSONValue(*maximum));
    }
    return JSONSchema(JSONValue(std::move(raw)));
}

JSONSchema JSONSchema::number(std::optional<std::string> description) {
    return JSONSchema(JSONValue(typed("number", std::move(description))));
}

JSONSchema JSONSchema::boolean(std::optional<std::string> description) {
    return JSONSchema(JSONValue(typed("boolean", std::move(description))));
}

JSONSchema JSONSchema::array(const JSONSchema& of, std::optional<std::string> description) {
    auto raw = typed("array", std::move(description));
    raw.emplace("items", of.raw());
    return JSONSchema(JSONValue(std::move(raw)));
}

JSONSchema JSONSchema::object(const std::map<std::string, JSONSchema>& properties,
                              std::vector<std::string> required, bool additional,
                              std::optional<std::string> description) {
    auto raw = typed("object", std::move(description));
    JSONValue::Object propertySchemas;
    for (const auto& [name, schema] : properties) {
        propertySchemas.emplace(name, schema.raw());
    }
    raw.emplace("properties", JSONValue(std::move(propertySchemas)));
    std::ranges::sort(required);
    JSONValue::Array requiredNames;
    requiredNames.reserve(required.size());
    for (auto& name : required) {
        requiredNames.emplace_back(std::move(name));
    }
    raw.emplace("required", JSONValue(std::move(requiredNames)));
    raw.emplace("additionalProperties", JSONValue(additional));
    return JSONSchema(JSONValue(std::move(raw)));
}

std::vector<SchemaViolation> JSONSchema::validate(const JSONValue& value) const {
    Validator validator;
    validator.check(value, m_raw, "");
    return std::move(validator.violations);
}

} // namespace tarq
