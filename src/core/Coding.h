#pragma once

// The record-coding layer: every stored or exchanged record is turned into a
// JSONValue and back through these templates, by one set of rules:
// - member keys are the field names; a field's key can be renamed;
// - a std::optional without a value is left out; on reading, a missing or null
//   member means absent; every other field is required; unknown members are ignored;
// - an enumeration is written as the text of its case (or as its integer value
//   for one declared with TARQ_ENUM_INTEGERS);
// - a std::variant whose alternatives each name their case (`caseName`) is an
//   object with exactly one member named after the case, holding the payload's
//   fields as an object ({} for a case without payload);
// - dates follow the DateForm passed down.
// Failures throw DecodingError or EncodingError naming the path to the member.
//
// Declaring a record, once for both directions, in the record's namespace:
//
//     struct ToolFailure { std::string code; std::optional<std::string> hint; Date at; };
//     TARQ_CODABLE(ToolFailure, code, hint, at);
//
//     struct Text { static constexpr std::string_view caseName = "text"; std::string value; };
//     TARQ_CODABLE(Text, (value, "_0"));           // an unlabelled payload
//     struct Auto { static constexpr std::string_view caseName = "auto"; }; // {} payload
//     using Content = std::variant<Text, Auto>;
//
//     enum class RunStatus { queued, running };
//     TARQ_ENUM(RunStatus, (queued, "QUEUED"), (running, "RUNNING"));
//     enum class ApprovalTier { readOnly, low };   // written as 0 and 1
//     TARQ_ENUM_INTEGERS(ApprovalTier, readOnly, low);
//
// A type with rules of its own defines, in its namespace, both of
//     JSONValue tarqEncode(const T&, DateForm);
//     T tarqDecode(std::type_identity<T>, const JSONValue&, DateForm);
// and may use ObjectWriter and ObjectReader there for members.

#include "core/CodingError.h"
#include "core/CodingMacros.h"
#include "core/Date.h"
#include "core/JSONValue.h"

#include <array>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// Declares the coded fields of a record: TARQ_CODABLE(Type, field, (field, "key"), ...).
// Placed at namespace scope in the record's namespace, after the record; the
// record must be default-constructible. No fields gives an empty object.
#define TARQ_CODABLE(Type, ...)                                                                    \
    template <class TarqVisit>                                                                     \
    void tarqCodingFields(std::type_identity<Type>, [[maybe_unused]] TarqVisit&& visit) {          \
        TARQ_PP_FOR_EACH(TARQ_PP_CODABLE_FIELD, Type, __VA_ARGS__)                                 \
    }                                                                                              \
    static_assert(true)

// Names the cases of an enumeration, written as their text:
// TARQ_ENUM(Type, caseA, (caseB, "CASE_B"), ...). Same placement as TARQ_CODABLE.
#define TARQ_ENUM(Type, ...) TARQ_PP_ENUM_TABLE(Type, false, __VA_ARGS__)
// Same, but written as the cases' integer values (the names still serve enumName).
#define TARQ_ENUM_INTEGERS(Type, ...) TARQ_PP_ENUM_TABLE(Type, true, __VA_ARGS__)

namespace tarq {

// How dates are written and read.
enum class DateForm {
    referenceSeconds, // a number: seconds since 2001-01-01 00:00 UTC (stored records)
    iso8601,          // text "2024-05-01T12:00:00Z" (records exchanged as JSONValue)
    unixMilliseconds, // a number: milliseconds since 1970 (the audit log)
};

// Stored form by default (dates as seconds since 2001). Throws EncodingError for
// a date the chosen form cannot show or for what a custom coder refuses; a
// non-finite number is kept (the JSON writer shows it as null).
template <class T> JSONValue encode(const T& value, DateForm dates = DateForm::referenceSeconds);
// Throws DecodingError when `json` does not fit T.
template <class T> T decode(const JSONValue& json, DateForm dates = DateForm::referenceSeconds);

// A value as exchanged JSON: ISO 8601 dates, and numbers as a JSON reader would
// give them back (a whole number in the 64-bit range becomes an integer).
// Throws EncodingError for a non-finite number or a date ISO text cannot show.
template <class T> JSONValue jsonEncoding(const T& value);
// Reads exchanged JSON (ISO 8601 dates) as T. Throws DecodingError, also when
// `json` holds a non-finite number.
template <class T> T jsonDecode(const JSONValue& json);

template <class E> struct EnumCase {
    E value;
    std::string_view text;
};

template <class E, std::size_t N> struct EnumTable {
    std::string_view typeName;
    bool byInteger;
    std::array<EnumCase<E>, N> cases;
};

template <class E, std::size_t N>
constexpr EnumTable<E, N> makeEnumTable(std::string_view typeName, bool byInteger,
                                        const EnumCase<E> (&cases)[N]) {
    return {typeName, byInteger, std::to_array(cases)};
}

namespace coding_detail {

// Let unqualified calls below find the hooks of a type by argument-dependent
// lookup only.
void tarqCodingFields() = delete;
void tarqEnumTable() = delete;
void tarqEncode() = delete;
void tarqDecode() = delete;

struct AnyFieldVisitor {
    template <class Member> void operator()(std::string_view, Member) const {}
};

template <class T>
concept HasCustomCoding = requires(const T& value, const JSONValue& json, DateForm dates) {
    { tarqEncode(value, dates) } -> std::same_as<JSONValue>;
    { tarqDecode(std::type_identity<T>{}, json, dates) } -> std::same_as<T>;
};
template <class T>
concept HasFields = requires {
    tarqCodingFields(std::type_identity<T>{}, AnyFieldVisitor{});
};
template <class T>
concept HasEnumTable = std::is_enum_v<T> && requires {
    tarqEnumTable(std::type_identity<T>{});
};
template <class T>
concept HasCaseName = requires {
    { T::caseName } -> std::convertible_to<std::string_view>;
};

template <class T> inline constexpr bool isOptional = false;
template <class T> inline constexpr bool isOptional<std::optional<T>> = true;
template <class T> inline constexpr bool isSequence = false;
template <class T, class A> inline constexpr bool isSequence<std::vector<T, A>> = true;
template <class T, class C, class A> inline constexpr bool isSequence<std::set<T, C, A>> = true;
template <class T> inline constexpr bool isStringMap = false;
template <class T, class C, class A>
inline constexpr bool isStringMap<std::map<std::string, T, C, A>> = true;
template <> inline constexpr bool isStringMap<JSONObject> = true;
template <class T> inline constexpr bool isCaseVariant = false;
template <HasCaseName... Cases> inline constexpr bool isCaseVariant<std::variant<Cases...>> = true;
template <class T>
concept EmptyCase =
    std::is_empty_v<T> && HasCaseName<T> && !HasFields<T> && !HasCustomCoding<T>;

template <class T> JSONValue encodeValue(const T& value, DateForm dates);
template <class T> T decodeValue(const JSONValue& json, DateForm dates);

[[noreturn]] void throwTypeMismatch(std::string_view expected, const JSONValue& found);
[[noreturn]] void throwMissingKey(std::string_view key);

// Runs `step`; a failure inside it gets the member key (text) or element index
// (integer) put in front of its path.
template <class Segment, class Step> decltype(auto) inside(const Segment& segment, Step&& step) {
    try {
        return step();
    } catch (CodingError& error) {
        if constexpr (std::is_integral_v<Segment>)
            error.prependIndex(segment);
        else
            error.prependKey(segment);
        throw;
    }
}

} // namespace coding_detail

// Writes the members of one object; used by records and by hand-written coders.
class ObjectWriter {
public:
    explicit ObjectWriter(DateForm dates) noexcept : m_dates(dates) {}

    // Adds or replaces a member; an empty optional is left out.
    template <class T> void add(std::string_view key, const T& value) {
        if constexpr (coding_detail::isOptional<T>) {
            if (value)
                add(key, *value);
        } else {
            m_members.emplace_back(std::string(key), coding_detail::inside(key, [&] {
                                       return coding_detail::encodeValue(value, m_dates);
                                   }));
        }
    }

    DateForm dates() const noexcept { return m_dates; }
    // Sorted once here rather than on every add.
    JSONValue finish() && { return JSONValue(JSONObject::collect(std::move(m_members))); }

private:
    JSONObject::Members m_members;
    DateForm m_dates;
};

// Reads the members of one object; used by records and by hand-written coders.
// Borrows `json`, which must outlive the reader.
class ObjectReader {
public:
    // Throws DecodingError (typeMismatch) unless `json` is an object.
    ObjectReader(const JSONValue& json, DateForm dates) : m_object(json), m_dates(dates) {
        if (!json.isObject())
            coding_detail::throwTypeMismatch("an object", json);
    }

    // A required member: missing fails (keyNotFound), null fails unless T takes null.
    template <class T> T decode(std::string_view key) const {
        const JSONValue* member = m_object.find(key);
        if (!member)
            coding_detail::throwMissingKey(key);
        return decodeMember<T>(key, *member);
    }

    // An optional member: missing or null gives absent.
    template <class T> std::optional<T> decodeIfPresent(std::string_view key) const {
        const JSONValue* member = m_object.find(key);
        if (!member || member->isNull())
            return std::nullopt;
        return decodeMember<T>(key, *member);
    }

    // decodeIfPresent for an optional field, decode otherwise.
    template <class T> void read(std::string_view key, T& field) const {
        if constexpr (coding_detail::isOptional<T>)
            field = decodeIfPresent<typename T::value_type>(key);
        else
            field = decode<T>(key);
    }

    const JSONValue* find(std::string_view key) const noexcept { return m_object.find(key); }
    DateForm dates() const noexcept { return m_dates; }

private:
    template <class T> T decodeMember(std::string_view key, const JSONValue& member) const {
        return coding_detail::inside(
            key, [&] { return coding_detail::decodeValue<T>(member, m_dates); });
    }

    const JSONValue& m_object;
    DateForm m_dates;
};

// The text of an enumeration case as its table names it ("RUNNING" for
// RunStatus::running).
template <coding_detail::HasEnumTable E> constexpr std::string_view enumName(E value) {
    for (const auto& entry : tarqEnumTable(std::type_identity<E>{}).cases) {
        if (entry.value == value)
            return entry.text;
    }
    assert(false && "every value of a coded enumeration is in its table");
    return {};
}

// The case whose text is exactly `text`; absent when none is.
template <coding_detail::HasEnumTable E>
constexpr std::optional<E> enumFromName(std::string_view text) {
    for (const auto& entry : tarqEnumTable(std::type_identity<E>{}).cases) {
        if (entry.text == text)
            return entry.value;
    }
    return std::nullopt;
}

// Every case of a coded enumeration, in the order its table lists them.
template <coding_detail::HasEnumTable E> constexpr auto allCases() {
    constexpr auto table = tarqEnumTable(std::type_identity<E>{});
    std::array<E, table.cases.size()> values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = table.cases[i].value;
    return values;
}

} // namespace tarq

#include "core/CodingImpl.h"
