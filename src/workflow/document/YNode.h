#pragma once

#include "core/JSONValue.h"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarq::workflow {

struct YEntry;

// One node of the positioned syntax tree that YAMLParser reads from a workflow
// text (JSON text included). Lines and columns count from 1, columns in Unicode
// scalars; 0 means the node did not come from a text (YNode::from). A plain
// value: copies are independent, equality compares values and positions.
struct YNode {
    using Seq = std::vector<YNode>;
    // Entries in source order; a key may occur twice only in a tree that was
    // built by hand, the parser refuses duplicates.
    using Map = std::vector<YEntry>;
    struct Null {
        friend bool operator==(Null, Null) noexcept = default;
    };
    // Cases in declaration order: bool, int, double, string, seq, map, null.
    using Value = std::variant<bool, std::int64_t, double, std::string, Seq, Map, Null>;
    // Discriminator of `value`, in the same order.
    enum class Kind { boolean, integer, number, string, seq, map, null };

    Value value;
    int line = 0;
    int column = 0;

    // Defined below YEntry: clang refuses to construct the variant, and so a
    // default member value, while YEntry is incomplete.
    YNode() noexcept; // null, not from a text
    explicit YNode(Value value, int line = 0, int column = 0) noexcept;

    Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
    bool isNull() const noexcept { return kind() == Kind::null; }
    // Borrowing accessors: null when the value is of another case.
    const bool* asBool() const noexcept { return std::get_if<bool>(&value); }
    const std::int64_t* asInt() const noexcept { return std::get_if<std::int64_t>(&value); }
    const double* asDouble() const noexcept { return std::get_if<double>(&value); }
    const std::string* asString() const noexcept { return std::get_if<std::string>(&value); }
    const Seq* asSeq() const noexcept { return std::get_if<Seq>(&value); }
    const Map* asMap() const noexcept { return std::get_if<Map>(&value); }

    // The tree of a JSON value: object members become entries in ascending key
    // order, and every line and column is 0.
    static YNode from(const JSONValue& json);
    // The JSON value of the tree; when a map holds a key twice the last value wins.
    JSONValue json() const;

    friend bool operator==(const YNode&, const YNode&) = default;
};

// One key of a mapping with its value. The position is that of the key's first
// character (the opening quote of a quoted key). Keys are never resolved:
// "1" and "true" stay texts.
struct YEntry {
    std::string key;
    int line = 0;
    int column = 0;
    YNode value;

    friend bool operator==(const YEntry&, const YEntry&) = default;
};

inline YNode::YNode() noexcept : value(Null{}) {}
inline YNode::YNode(Value value, int line, int column) noexcept : value(std::move(value)), line(line), column(column) {}

} // namespace tarq::workflow
