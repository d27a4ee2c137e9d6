#include "core/Coding.h"

#include <fmt/format.h>

#include <cmath>

namespace tarq {

CodingError::CodingError(std::string description)
    : std::runtime_error(description), m_description(std::move(description)) {
    render();
}

void CodingError::prependKey(std::string_view key) {
    m_path.insert(m_path.begin(), "key " + JSONValue(key).serialized());
    render();
}

void CodingError::prependIndex(std::size_t index) {
    m_path.insert(m_path.begin(), fmt::format("index {}", index));
    render();
}

void CodingError::prependPath(const std::vector<std::string>& segments) {
    m_path.insert(m_path.begin(), segments.begin(), segments.end());
    render();
}

void CodingError::render() {
    m_message = m_path.empty() ? m_description
                               : fmt::format("{}: {}", fmt::join(m_path, ", "), m_description);
}

namespace coding_detail {

namespace {

std::string_view describeKind(const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::null:
        return "null";
    case JSONValue::Kind::boolean:
        return "a boolean";
    case JSONValue::Kind::integer:
        return "an integer";
    case JSONValue::Kind::number:
        return "a number";
    case JSONValue::Kind::string:
        return "a string";
    case JSONValue::Kind::array:
        return "an array";
    case JSONValue::Kind::object:
        return "an object";
    }
    std::unreachable();
}

// Whole numbers in this range read back from JSON text as integers.
constexpr double kFirstNonInteger = 9223372036854775808.0; // 2^63

} // namespace

JSONValue encodeDate(Date date, DateForm dates) {
    switch (dates) {
    case DateForm::referenceSeconds:
        return JSONValue(date.referenceSeconds());
    case DateForm::unixMilliseconds:
        return JSONValue(date.unixMilliseconds());
    case DateForm::iso8601:
        try {
            return JSONValue(date.iso8601());
        } catch (const std::out_of_range& error) {
            throw EncodingError(error.what());
        }
    }
    std::unreachable();
}

Date decodeDate(const JSONValue& json, DateForm dates) {
    switch (dates) {
    case DateForm::referenceSeconds:
    case DateForm::unixMilliseconds: {
        const auto number = json.doubleValue();
        if (!number)
            throwTypeMismatch("a number", json);
        return dates == DateForm::referenceSeconds ? Date::fromReferenceSeconds(*number)
                                                   : Date::fromUnixMilliseconds(*number);
    }
    case DateForm::iso8601: {
        const std::string* text = json.asString();
        if (!text)
            throwTypeMismatch("a string", json);
        if (const auto date = Date::fromISO8601(*text))
            return *date;
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            fmt::format("expected an ISO 8601 date such as "
                                        "\"2024-05-01T12:00:00Z\", found {}",
                                        json.serialized()));
    }
    }
    std::unreachable();
}

void throwTypeMismatch(std::string_view expected, const JSONValue& found) {
    throw DecodingError(found.isNull() ? DecodingError::Kind::valueNotFound
                                       : DecodingError::Kind::typeMismatch,
                        fmt::format("expected {}, found {}", expected, describeKind(found)));
}

void throwMissingKey(std::string_view key) {
    DecodingError error(DecodingError::Kind::keyNotFound, "required member is missing");
    error.prependKey(key);
    throw error;
}

void throwOutOfRange(std::int64_t value) {
    throw DecodingError(DecodingError::Kind::dataCorrupted,
                        fmt::format("the integer {} is out of range", value));
}

void throwUnknownCase(std::string_view typeName, const JSONValue& found) {
    throw DecodingError(DecodingError::Kind::dataCorrupted,
                        fmt::format("{} is not a case of {}", found.serialized(), typeName));
}

void throwInvalidNumberOfKeys() {
    throw DecodingError(DecodingError::Kind::typeMismatch,
                        "Invalid number of keys found, expected one.");
}

void prepareForExchange(JSONValue& json) {
    if (const auto* number = std::get_if<double>(&json.storage())) {
        const double value = *number;
        if (!std::isfinite(value))
            throw EncodingError(fmt::format("the number {} cannot be written as JSON", value));
        if (value == std::trunc(value) && value >= -kFirstNonInteger && value < kFirstNonInteger)
            json = JSONValue(static_cast<long long>(value));
        return;
    }
    if (auto* elements = json.asArray()) {
        for (std::size_t index = 0; index < elements->size(); ++index)
            inside(index, [&] { prepareForExchange((*elements)[index]); });
        return;
    }
    if (auto* members = json.asObject()) {
        for (auto& [key, member] : *members)
            inside(key, [&] { prepareForExchange(member); });
    }
}

JSONValue preparedForDecoding(const JSONValue& json) {
    JSONValue copy = json;
    try {
        prepareForExchange(copy);
    } catch (const EncodingError& error) {
        DecodingError failure(DecodingError::Kind::dataCorrupted, error.description());
        failure.prependPath(error.path());
        throw failure;
    }
    return copy;
}

} // namespace coding_detail

} // namespace tarq
