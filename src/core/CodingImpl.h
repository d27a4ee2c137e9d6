#pragma once

// Template definitions behind Coding.h, which includes this file at its end;
// include Coding.h, not this.

#include "core/Coding.h"

namespace tarq {

namespace coding_detail {

JSONValue encodeDate(Date date, DateForm dates);
Date decodeDate(const JSONValue& json, DateForm dates);
[[noreturn]] void throwOutOfRange(std::int64_t value);
[[noreturn]] void throwUnknownCase(std::string_view typeName, const JSONValue& found);
[[noreturn]] void throwInvalidNumberOfKeys();

// Turns whole numbers into integers; throws EncodingError for a non-finite one.
void prepareForExchange(JSONValue& json);
// A copy of `json` prepared for exchange; throws DecodingError for a non-finite number.
JSONValue preparedForDecoding(const JSONValue& json);

template <class T> JSONValue encodeFields(const T& value, DateForm dates) {
    ObjectWriter writer(dates);
    tarqCodingFields(std::type_identity<T>{},
                     [&](std::string_view key, auto member) { writer.add(key, value.*member); });
    return std::move(writer).finish();
}

template <class T> T decodeFields(const JSONValue& json, DateForm dates) {
    const ObjectReader reader(json, dates);
    T value{};
    tarqCodingFields(std::type_identity<T>{},
                     [&](std::string_view key, auto member) { reader.read(key, value.*member); });
    return value;
}

template <class E> JSONValue encodeEnum(E value) {
    constexpr auto table = tarqEnumTable(std::type_identity<E>{});
    if constexpr (table.byInteger)
        return JSONValue(static_cast<long long>(std::to_underlying(value)));
    else
        return JSONValue(enumName(value));
}

template <class E> E decodeEnum(const JSONValue& json) {
    constexpr auto table = tarqEnumTable(std::type_identity<E>{});
    if constexpr (table.byInteger) {
        const auto number = json.intValue();
        if (!number)
            throwTypeMismatch("an integer", json);
        for (const auto& entry : table.cases) {
            if (static_cast<std::int64_t>(std::to_underlying(entry.value)) == *number)
                return entry.value;
        }
    } else {
        const std::string* text = json.asString();
        if (!text)
            throwTypeMismatch("a string", json);
        if (const auto value = enumFromName<E>(*text))
            return *value;
    }
    throwUnknownCase(table.typeName, json);
}

template <class... Cases> consteval bool haveDistinctCaseNames() {
    const std::array<std::string_view, sizeof...(Cases)> names{
        std::string_view(Cases::caseName)...};
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            if (names[i] == names[j])
                return false;
        }
    }
    return true;
}

template <class Variant, class Case> Variant decodeCase(const ObjectReader& reader) {
    return Variant(std::in_place_type<Case>, reader.decode<Case>(Case::caseName));
}

template <class... Cases>
JSONValue encodeVariant(const std::variant<Cases...>& value, DateForm dates) {
    static_assert(haveDistinctCaseNames<Cases...>(), "two cases of a union share a name");
    return std::visit(
        [dates](const auto& payload) {
            ObjectWriter writer(dates);
            writer.add(std::decay_t<decltype(payload)>::caseName, payload);
            return std::move(writer).finish();
        },
        value);
}

template <class... Cases>
std::variant<Cases...> decodeVariant(std::type_identity<std::variant<Cases...>>,
                                     const JSONValue& json, DateForm dates) {
    using Variant = std::variant<Cases...>;
    const ObjectReader reader(json, dates);
    // Only members named after a case count; others are ignored.
    std::size_t found = 0;
    std::size_t which = 0;
    std::size_t index = 0;
    const auto count = [&](std::string_view caseName) {
        if (reader.find(caseName)) {
            ++found;
            which = index;
        }
        ++index;
    };
    (count(Cases::caseName), ...);
    if (found != 1)
        throwInvalidNumberOfKeys();
    static constexpr Variant (*decoders[])(const ObjectReader&) = {&decodeCase<Variant, Cases>...};
    return decoders[which](reader);
}

template <class T> inline constexpr bool dependentFalse = false;

template <class T> JSONValue encodeValue(const T& value, DateForm dates) {
    if constexpr (HasCustomCoding<T>) {
        return tarqEncode(value, dates);
    } else if constexpr (std::is_same_v<T, bool>) {
        return JSONValue(value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return JSONValue(static_cast<long long>(value));
    } else if constexpr (std::is_integral_v<T>) {
        return JSONValue(static_cast<unsigned long long>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        return JSONValue(static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, JSONValue>) {
        return JSONValue(value);
    } else if constexpr (std::is_same_v<T, Date>) {
        return encodeDate(value, dates);
    } else if constexpr (isOptional<T>) {
        return value ? encodeValue(*value, dates) : JSONValue();
    } else if constexpr (isSequence<T>) {
        JSONValue::Array elements;
        elements.reserve(value.size());
        for (const typename T::value_type& element : value)
            elements.push_back(
                inside(elements.size(), [&] { return encodeValue(element, dates); }));
        return JSONValue(std::move(elements));
    } else if constexpr (isStringMap<T>) {
        ObjectWriter writer(dates);
        for (const auto& [key, member] : value)
            writer.add(key, member);
        return std::move(writer).finish();
    } else if constexpr (isCaseVariant<T>) {
        return encodeVariant(value, dates);
    } else if constexpr (HasEnumTable<T>) {
        return encodeEnum(value);
    } else if constexpr (HasFields<T>) {
        return encodeFields(value, dates);
    } else if constexpr (EmptyCase<T>) {
        return JSONValue(JSONValue::Object{});
    } else {
        static_assert(dependentFalse<T>, "no coding for this type: declare TARQ_CODABLE or "
                                         "TARQ_ENUM for it, or define tarqEncode and tarqDecode");
    }
}

template <class T> T decodeValue(const JSONValue& json, DateForm dates) {
    if constexpr (HasCustomCoding<T>) {
        return tarqDecode(std::type_identity<T>{}, json, dates);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (const auto value = json.boolValue())
            return *value;
        throwTypeMismatch("a boolean", json);
    } else if constexpr (std::is_integral_v<T>) {
        const auto value = json.intValue();
        if (!value)
            throwTypeMismatch("an integer", json);
        if (!std::in_range<T>(*value))
            throwOutOfRange(*value);
        return static_cast<T>(*value);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (const auto value = json.doubleValue())
            return static_cast<T>(*value);
        throwTypeMismatch("a number", json);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (const std::string* text = json.asString())
            return *text;
        throwTypeMismatch("a string", json);
    } else if constexpr (std::is_same_v<T, JSONValue>) {
        return json;
    } else if constexpr (std::is_same_v<T, Date>) {
        return decodeDate(json, dates);
    } else if constexpr (isOptional<T>) {
        if (json.isNull())
            return std::nullopt;
        return decodeValue<typename T::value_type>(json, dates);
    } else if constexpr (isSequence<T>) {
        const JSONValue::Array* elements = json.asArray();
        if (!elements)
            throwTypeMismatch("an array", json);
        T result;
        for (std::size_t index = 0; index < elements->size(); ++index) {
            result.insert(result.end(), inside(index, [&] {
                              return decodeValue<typename T::value_type>((*elements)[index], dates);
                          }));
        }
        return result;
    } else if constexpr (isStringMap<T>) {
        const JSONValue::Object* members = json.asObject();
        if (!members)
            throwTypeMismatch("an object", json);
        T result;
        for (const auto& [key, member] : *members) {
            result.emplace(key, inside(key, [&] {
                               return decodeValue<typename T::mapped_type>(member, dates);
                           }));
        }
        return result;
    } else if constexpr (isCaseVariant<T>) {
        return decodeVariant(std::type_identity<T>{}, json, dates);
    } else if constexpr (HasEnumTable<T>) {
        return decodeEnum<T>(json);
    } else if constexpr (HasFields<T>) {
        return decodeFields<T>(json, dates);
    } else if constexpr (EmptyCase<T>) {
        if (!json.isObject())
            throwTypeMismatch("an object", json);
        return T{};
    } else {
        static_assert(dependentFalse<T>, "no coding for this type: declare TARQ_CODABLE or "
                                         "TARQ_ENUM for it, or define tarqEncode and tarqDecode");
    }
}

} // namespace coding_detail

template <class T> JSONValue encode(const T& value, DateForm dates) {
    return coding_detail::encodeValue(value, dates);
}

template <class T> T decode(const JSONValue& json, DateForm dates) {
    return coding_detail::decodeValue<T>(json, dates);
}

template <class T> JSONValue jsonEncoding(const T& value) {
    JSONValue json = encode(value, DateForm::iso8601);
    coding_detail::prepareForExchange(json);
    return json;
}

template <class T> T jsonDecode(const JSONValue& json) {
    return decode<T>(coding_detail::preparedForDecoding(json), DateForm::iso8601);
}

} // namespace tarq
