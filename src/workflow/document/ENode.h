#pragma once

#include "core/JSONValue.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarq::workflow {

// The canonical document tree that DocumentEncoder builds and the YAML and
// JSON writers render: every mapping already has its final key order and every
// default has already been left out, so both texts carry the same keys in the
// same order. A plain value.
struct ENode {
    struct Entry;
    // `flow` asks the YAML writer for the one-line form; the writer may refuse
    // it, and the JSON writer ignores it.
    struct Seq {
        std::vector<ENode> items;
        bool flow = false;
        friend bool operator==(const Seq&, const Seq&) = default;
    };
    // Entries in output order; the encoder never repeats a key.
    struct Map {
        std::vector<Entry> entries;
        bool flow = false;
        friend bool operator==(const Map&, const Map&) = default;
    };
    // A leaf holds a boolean, integer, double, string or null (an array or
    // object there is written as compact JSON).
    using Value = std::variant<JSONValue, Seq, Map>;

    Value value;

    const JSONValue* asScalar() const noexcept { return std::get_if<JSONValue>(&value); }
    const Seq* asSeq() const noexcept { return std::get_if<Seq>(&value); }
    const Map* asMap() const noexcept { return std::get_if<Map>(&value); }

    // A flow sequence of string scalars.
    static ENode strings(const std::vector<std::string>& texts);
    // An integer scalar when the double is integral (rounding half away from
    // zero gives it back) and its magnitude is below 1e15; otherwise a number
    // scalar, NaN and the infinities included. 30.0 gives 30, 2.5 stays 2.5.
    static ENode number(double value);
    // Objects become block mappings with keys ascending by code point, arrays
    // flow sequences; scalars keep their case, so a double 3.0 stays a double.
    static ENode json(const JSONValue& value);

    // Back to a value: a sequence gives an array, a mapping an object (a
    // repeated key: the later value wins).
    JSONValue jsonValue() const;

    friend bool operator==(const ENode&, const ENode&) = default;
};

struct ENode::Entry {
    std::string key;
    ENode value;
    friend bool operator==(const Entry&, const Entry&) = default;
};

} // namespace tarq::workflow
