#pragma once

#include "core/JSONValue.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarq::tools {

// A small path language over JSON documents: items[0].name, items[*].id,
// items[?price>10].name, items.1.id, ["a.b"]. Pure functions; malformed
// queries throw ToolError::invalidInput.
struct JSONQuery {
    JSONQuery() = delete;

    struct Key {
        std::string name;
        bool operator==(const Key&) const = default;
    };
    struct Index {
        std::int64_t position = 0; // negative counts from the end
        bool operator==(const Index&) const = default;
    };
    struct Filter {
        std::string field; // a dotted path; empty names the candidate itself
        std::string op;    // == != >= <= ~= > <
        JSONValue value;
        bool operator==(const Filter&) const = default;
    };
    struct All {
        bool operator==(const All&) const = default;
    };
    using Step = std::variant<Key, Index, Filter, All>;

    struct Selection {
        std::vector<JSONValue> values;
        bool multiple = false; // a wildcard or filter took part
    };

    // "query: missing ]" for an unclosed bracket; the errors of filter.
    static std::vector<Step> parse(std::string_view query);
    // The text after "?", such as price>10. "query: filter must look like
    // [?field==value]" without an operator or with an empty side.
    static Filter filter(std::string_view text);
    // Numbers compare as numbers; everything else by its text (a string's
    // own characters, other values' compact JSON). A missing field passes
    // only "!=".
    static bool matches(const JSONValue& candidate, std::string_view field, std::string_view op,
                        const JSONValue& value);
    static Selection evaluate(const JSONValue& document, std::string_view query);
};

} // namespace tarq::tools
