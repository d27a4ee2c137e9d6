#pragma once

#include "core/JSONValue.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tarq::features::workflow {

// One row of a tool's argument form: a property of the tool's input schema and
// what sort of value its text field edits. A plain value.
struct SchemaField {
    // What sort of value a row edits. An enumeration carries its allowed texts
    // in schema order; every other case carries none.
    class Kind {
    public:
        // Declaration order is also each case's position in the hash.
        enum class Case { string, integer, number, boolean, array, object, any, enumeration };

        // Any case but `enumeration`, which needs its texts.
        Kind(Case which);
        static Kind enumeration(std::vector<std::string> allowed);

        Case which() const noexcept { return m_which; }
        // The allowed texts of an enumeration; empty for the other cases.
        const std::vector<std::string>& allowed() const noexcept { return m_allowed; }

        bool operator==(const Kind&) const = default;
        std::size_t hash() const noexcept;

    private:
        Kind(Case which, std::vector<std::string> allowed)
            : m_which(which), m_allowed(std::move(allowed)) {}

        Case m_which;
        std::vector<std::string> m_allowed;
    };

    std::string name; // the key in the schema's "properties"
    Kind kind = Kind::Case::any;
    bool required = false; // listed in the schema's "required"
    std::string summary;   // the property's text "description", else empty
    JSONValue schema;      // the property's own schema, whole

    bool operator==(const SchemaField&) const = default;
    std::size_t hash() const noexcept;
};

} // namespace tarq::features::workflow

template <> struct std::hash<tarq::features::workflow::SchemaField::Kind> {
    std::size_t operator()(const tarq::features::workflow::SchemaField::Kind& kind) const noexcept {
        return kind.hash();
    }
};

template <> struct std::hash<tarq::features::workflow::SchemaField> {
    std::size_t operator()(const tarq::features::workflow::SchemaField& field) const noexcept {
        return field.hash();
    }
};
