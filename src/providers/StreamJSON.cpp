#include "providers/StreamJSON.h"

#include <cmath>
#include <memory>
#include <new>

namespace tarq::providers::streamjson {

namespace {

// One parser per thread, reused from event to event; one that grew for a
// huge event is let go rather than kept for the life of the thread.
simdjson::dom::parser& eventParser() {
    constexpr std::size_t kKeptCapacity = 1024 * 1024;
    thread_local std::unique_ptr<simdjson::dom::parser> parser;
    if (parser && parser->capacity() > kKeptCapacity)
        parser.reset();
    if (!parser) {
        parser = std::make_unique<simdjson::dom::parser>();
        if (parser->allocate(4096, JSONValue::kMaxDepth) != simdjson::SUCCESS)
            throw std::bad_alloc();
    }
    return *parser;
}

} // namespace

Element parsed(std::string_view text) {
    simdjson::dom::parser& parser = eventParser();
    Element root;
    if (parser.parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS)
        return root;
    thread_local std::string normalised;
    normalised = JSONValue::parse(text).serialized();
    if (parser.parse(normalised.data(), normalised.size(), true).get(root) != simdjson::SUCCESS)
        throw JSONParseError("The data couldn't be read.");
    return root;
}

std::optional<Element> member(Element value, std::string_view key) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS)
        return std::nullopt;
    std::optional<Element> found;
    // key_equals compares lengths before it reads the key's bytes.
    for (auto field = object.begin(); field != object.end(); ++field)
        if (field.key_equals(key))
            found = field.value();
    return found;
}

std::optional<Element> member(std::optional<Element> value, std::string_view key) {
    return value ? member(*value, key) : std::nullopt;
}

std::optional<std::string_view> stringAt(Element value, std::string_view key) {
    const auto found = member(value, key);
    std::string_view text;
    if (!found || found->get_string().get(text) != simdjson::SUCCESS)
        return std::nullopt;
    return text;
}

std::optional<std::string_view> nonEmptyStringAt(Element value, std::string_view key) {
    const auto text = stringAt(value, key);
    return text && !text->empty() ? text : std::nullopt;
}

std::string textAt(Element value, std::string_view key) {
    return std::string(stringAt(value, key).value_or(""));
}

std::optional<std::int64_t> intValue(Element value) {
    if (std::int64_t integer = 0; value.get_int64().get(integer) == simdjson::SUCCESS)
        return integer;
    double number = 0;
    if (!value.is_double() || value.get_double().get(number) != simdjson::SUCCESS)
        return std::nullopt;
    if (number != std::trunc(number) || number < -0x1p63 || number >= 0x1p63)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

std::optional<std::int64_t> intAt(Element value, std::string_view key) {
    const auto found = member(value, key);
    return found ? intValue(*found) : std::nullopt;
}

std::optional<double> doubleValue(Element value) {
    double number = 0;
    if (value.get_double().get(number) != simdjson::SUCCESS)
        return std::nullopt;
    return number;
}

bool isNull(Element value) {
    return value.is_null();
}

JSONValue toJSON(Element value) {
    return JSONValue::parse(simdjson::minify(value));
}

} // namespace tarq::providers::streamjson
