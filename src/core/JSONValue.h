#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarq {

// Thrown by JSONValue::parse for text that is not one JSON value: malformed or
// empty input, bytes that are not UTF-8, nesting deeper than kMaxDepth.
class JSONParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one dynamic value of the system: tool arguments and outputs, event and
// audit data, workflow inputs, schemas. A plain value: copies are independent,
// equality is by value, and it may be passed between threads freely.
//
// `int` and `number` are distinct cases: int 1 != number 1.0, though both are
// written as 1. Objects keep their keys sorted, so serialised text is
// deterministic. Destroying a deeply nested value does not recurse.
class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue, std::less<>>;

    // Declaration order of the cases; also their discriminator order.
    enum class Kind { null, boolean, integer, number, string, array, object };

    // Parsing refuses values nested deeper than this.
    static constexpr int kMaxDepth = 512;

    JSONValue() noexcept = default; // null
    JSONValue(std::nullptr_t) noexcept {}
    JSONValue(bool value) noexcept : m_value(value) {}
    JSONValue(int value) noexcept : m_value(std::int64_t{value}) {}
    JSONValue(long value) noexcept : m_value(std::int64_t{value}) {}
    JSONValue(long long value) noexcept : m_value(std::int64_t{value}) {}
    JSONValue(unsigned value) noexcept : m_value(std::int64_t{value}) {}
    // Values above the signed 64-bit range become a number.
    JSONValue(unsigned long value) noexcept;
    JSONValue(unsigned long long value) noexcept;
    JSONValue(double value) noexcept : m_value(value) {}
    JSONValue(const char* value) : m_value(std::string(value)) {}
    JSONValue(std::string_view value) : m_value(std::string(value)) {}
    JSONValue(std::string value) noexcept : m_value(std::move(value)) {}
    JSONValue(Array value) noexcept : m_value(std::move(value)) {}
    JSONValue(Object value) noexcept : m_value(std::move(value)) {}

    JSONValue(const JSONValue&) = default;
    JSONValue(JSONValue&&) noexcept = default;
    JSONValue& operator=(const JSONValue&) = default;
    JSONValue& operator=(JSONValue&&) noexcept = default;
    ~JSONValue();

    // Literal builders. `object` with a key named twice keeps the later value.
    static JSONValue array(std::initializer_list<JSONValue> elements = {});
    static JSONValue object(std::initializer_list<std::pair<std::string, JSONValue>> members = {});

    Kind kind() const noexcept { return static_cast<Kind>(m_value.index()); }
    bool isNull() const noexcept { return kind() == Kind::null; }
    bool isBool() const noexcept { return kind() == Kind::boolean; }
    bool isInt() const noexcept { return kind() == Kind::integer; }
    bool isNumber() const noexcept { return kind() == Kind::number; }
    bool isString() const noexcept { return kind() == Kind::string; }
    bool isArray() const noexcept { return kind() == Kind::array; }
    bool isObject() const noexcept { return kind() == Kind::object; }

    // Typed accessors; none converts from text.
    std::optional<bool> boolValue() const noexcept;
    // An int, or a whole number whose magnitude is below 9e15.
    std::optional<std::int64_t> intValue() const noexcept;
    // A number, or an int converted to double.
    std::optional<double> doubleValue() const noexcept;
    std::optional<std::string> stringValue() const;
    std::optional<Array> arrayValue() const;
    std::optional<Object> objectValue() const;

    // Borrowing accessors: null when the value is of another case.
    const std::string* asString() const noexcept { return std::get_if<std::string>(&m_value); }
    const Array* asArray() const noexcept { return std::get_if<Array>(&m_value); }
    Array* asArray() noexcept { return std::get_if<Array>(&m_value); }
    const Object* asObject() const noexcept { return std::get_if<Object>(&m_value); }
    Object* asObject() noexcept { return std::get_if<Object>(&m_value); }

    // The text itself for a string; compact serialised text otherwise.
    std::string displayString() const;

    // False for false, 0, 0.0, -0.0, "", [], {} and null; true otherwise (NaN is true).
    bool isTruthy() const noexcept;

    // Member by key of an object; null for a missing key or another case.
    const JSONValue* find(std::string_view key) const noexcept;
    // Element of an array; null when out of range or another case.
    const JSONValue* at(std::int64_t index) const noexcept;
    // Replaces or adds a member; does nothing when this is not an object.
    void set(std::string_view key, JSONValue value);
    // Removes a member; does nothing when absent or when this is not an object.
    void remove(std::string_view key);

    // Walks a dot-separated path; numeric segments index arrays, otherwise name
    // object keys. Empty segments are dropped; no segment gives the value itself.
    std::optional<JSONValue> valueAtPath(std::string_view path) const;
    // Same walk without copying; null when the path leads nowhere.
    const JSONValue* findAtPath(std::string_view path) const noexcept;

    // Reads one JSON text. A bare scalar is accepted; whole numbers in the signed
    // 64-bit range (also written 2.0 or 1e3) read as int. Throws JSONParseError.
    static JSONValue parse(std::string_view text);

    // JSON text with sorted keys and unescaped slashes; pretty adds newlines and
    // two-space indentation. A non-finite number is written as null where it
    // stands. Never fails.
    std::string serialized(bool pretty = false) const;
    // Appends the serialised text to `out`.
    void serialize(std::string& out, bool pretty = false) const;

    // Same case and equal payloads: doubles by IEEE comparison (0.0 == -0.0,
    // NaN equals nothing), texts byte for byte.
    friend bool operator==(const JSONValue& lhs, const JSONValue& rhs) noexcept;

    // Consistent with ==: 0.0 and -0.0 hash alike.
    std::size_t hash() const noexcept;

    // Raw access for code that switches over the cases.
    using Storage = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object>;
    const Storage& storage() const noexcept { return m_value; }

private:
    Storage m_value;
};

} // namespace tarq

template <>
struct std::hash<tarq::JSONValue> {
    std::size_t operator()(const tarq::JSONValue& value) const noexcept { return value.hash(); }
};
