#pragma once

// Reading the JSON of stream events in place: the stream decoders parse each
// event's data once, with a parser kept per thread, and read the few members
// they need without building a JSONValue. Only the decoders' sources include
// this header.

#include "core/JSONValue.h"

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::providers::streamjson {

using Element = simdjson::dom::element;

// The text parsed in this thread's parser; the element borrows the parser
// until the next call on the same thread. Throws JSONParseError for text that
// is not JSON (empty text included), with JSONValue's rules: text the fast
// parser refuses but JSON allows (integers beyond 64 bits) is read as
// JSONValue reads it, and nesting is bounded as JSONValue bounds it.
Element parsed(std::string_view text);

// The member of an object; with a key given twice, the later value, as
// JSONValue keeps it. Nothing for another kind of value.
std::optional<Element> member(Element value, std::string_view key);
std::optional<Element> member(std::optional<Element> value, std::string_view key);

std::optional<std::string_view> stringAt(Element value, std::string_view key);
// The member when it is a string of at least one character.
std::optional<std::string_view> nonEmptyStringAt(Element value, std::string_view key);
// The member as text; "" when it is missing or not a string.
std::string textAt(Element value, std::string_view key);

// The value as JSONValue::intValue reads a parsed one: a 64-bit integer, or
// a number with no fraction within that range (2.0, 1e3).
std::optional<std::int64_t> intValue(Element value);
std::optional<std::int64_t> intAt(Element value, std::string_view key);
// The value as JSONValue::doubleValue reads it: any number.
std::optional<double> doubleValue(Element value);

bool isNull(Element value);
JSONValue toJSON(Element value);

// Runs `decode`, which appends to `out`; when it throws, what it appended is
// taken back first, so that a failing event adds nothing.
template <typename T, typename Decode>
void appendAllOrNothing(std::vector<T>& out, Decode&& decode) {
    const std::size_t before = out.size();
    try {
        decode();
    } catch (...) {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
        throw;
    }
}

} // namespace tarq::providers::streamjson
