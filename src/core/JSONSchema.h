#pragma once

#include "core/JSONValue.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarq {

// One problem found by JSONSchema::validate. `path` names the place in the
// validated value: "" for the value itself, member keys and element indexes
// joined by "." otherwise (items.0.name); keys are written unquoted.
struct SchemaViolation {
    std::string path;
    std::string message;

    // "path: message", or the message alone at the root.
    std::string description() const;

    bool operator==(const SchemaViolation&) const = default;
};

// The schema of a tool's arguments or output: a small subset of JSON Schema held
// as one JSONValue. Written and read as that value alone, so what the builders
// write is plain JSON Schema a model vendor accepts. An immutable value; validate
// may run on any number of threads at once.
//
// Keywords honoured: type, enum, minimum, maximum, minLength, maxLength (in
// grapheme clusters), pattern (ICU syntax, unanchored search), minItems,
// maxItems, items, properties, required, additionalProperties. Every other
// keyword is ignored, as is a keyword of the wrong kind (a string "minimum", a
// "required" that is not an array, a pattern that does not compile).
class JSONSchema {
public:
    // Any value is allowed, though only an object imposes anything.
    explicit JSONSchema(JSONValue raw) : m_raw(std::move(raw)) {}

    const JSONValue& raw() const noexcept { return m_raw; }

    // The empty schema {}: accepts every value.
    static const JSONSchema& any();

    // Builders. Each writes "type" and only the keywords it is given; none
    // checks its inputs (an empty enum list is written as [], a pattern is not
    // compiled, a required name need not be a property).
    static JSONSchema string(std::optional<std::string> description = std::nullopt,
                             std::optional<std::vector<std::string>> allowed = std::nullopt,
                             std::optional<std::string> pattern = std::nullopt);
    static JSONSchema integer(std::optional<std::string> description = std::nullopt,
                              std::optional<std::int64_t> minimum = std::nullopt,
                              std::optional<std::int64_t> maximum = std::nullopt);
    static JSONSchema number(std::optional<std::string> description = std::nullopt);
    static JSONSchema boolean(std::optional<std::string> description = std::nullopt);
    static JSONSchema array(const JSONSchema& of,
                            std::optional<std::string> description = std::nullopt);
    // "properties" and "required" (sorted ascending) are written even when empty.
    static JSONSchema object(const std::map<std::string, JSONSchema>& properties,
                             std::vector<std::string> required, bool additional,
                             std::optional<std::string> description = std::nullopt);

    // The violations of `value`, depth first in the order found; empty when it
    // conforms. Never throws for a malformed schema. Within one object, missing
    // required names come first (in the order of "required"), then members in
    // ascending key order. A value of the wrong type is not examined further.
    std::vector<SchemaViolation> validate(const JSONValue& value) const;

    friend bool operator==(const JSONSchema&, const JSONSchema&) = default;

private:
    JSONValue m_raw;
};

} // namespace tarq

template <> struct std::hash<tarq::JSONSchema> {
    std::size_t operator()(const tarq::JSONSchema& schema) const noexcept {
        return schema.raw().hash();
    }
};

template <> struct std::hash<tarq::SchemaViolation> {
    std::size_t operator()(const tarq::SchemaViolation& violation) const noexcept {
        const std::size_t path = std::hash<std::string>{}(violation.path);
        return path ^ (std::hash<std::string>{}(violation.message) + 0x9e3779b97f4a7c15ULL +
                       (path << 6) + (path >> 2));
    }
};
