#pragma once

#include <cstdint>
#include <algorithm>
#include <concepts>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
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

class JSONValue;

// The members of a JSON object: one contiguous array sorted by key (bytewise),
// with a map's interface. Lookups are binary searches; iterating visits the
// keys in order. Adding a key in the middle moves the members after it, which
// is cheap at the sizes JSON objects have; building from a list sorts once.
// A key must not be changed through an iterator.
class JSONObject {
public:
    using key_type = std::string;
    using mapped_type = JSONValue;
    using value_type = std::pair<std::string, JSONValue>;
    using Members = std::vector<value_type>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using key_compare = std::less<>;
    using reference = value_type&;
    using const_reference = const value_type&;
    using iterator = Members::iterator;
    using const_iterator = Members::const_iterator;
    using reverse_iterator = Members::reverse_iterator;
    using const_reverse_iterator = Members::const_reverse_iterator;

    JSONObject() noexcept = default;
    // As a map builds: of a key given twice, the first is kept.
    JSONObject(std::initializer_list<value_type> members);
    template <std::input_iterator Iterator>
    JSONObject(Iterator first, Iterator last) : m_members(first, last) {
        normalise(false);
    }
    // Members in any order; of a key given twice, the later is kept.
    static JSONObject collect(Members members);

    iterator begin() noexcept;
    iterator end() noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    const_iterator cbegin() const noexcept;
    const_iterator cend() const noexcept;
    reverse_iterator rbegin() noexcept;
    reverse_iterator rend() noexcept;
    const_reverse_iterator rbegin() const noexcept;
    const_reverse_iterator rend() const noexcept;

    bool empty() const noexcept;
    size_type size() const noexcept;
    void clear() noexcept;
    void reserve(size_type count);
    void swap(JSONObject& other) noexcept;

    iterator lower_bound(std::string_view key) noexcept;
    const_iterator lower_bound(std::string_view key) const noexcept;
    iterator find(std::string_view key) noexcept;
    const_iterator find(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept;
    size_type count(std::string_view key) const noexcept;
    // Throws std::out_of_range for a missing key.
    JSONValue& at(std::string_view key);
    const JSONValue& at(std::string_view key) const;
    // Adds a null member when the key is missing.
    JSONValue& operator[](std::string_view key);

    template <class Value> std::pair<iterator, bool> insert_or_assign(std::string key, Value&& value);
    template <class... Args> std::pair<iterator, bool> try_emplace(std::string key, Args&&... args);
    // Adds the member unless its key is present.
    template <class... Args> std::pair<iterator, bool> emplace(Args&&... args);
    template <class... Args> iterator emplace_hint(const_iterator, Args&&... args);
    std::pair<iterator, bool> insert(value_type&& member);
    std::pair<iterator, bool> insert(const value_type& member);
    template <class Member>
        requires std::constructible_from<value_type, Member&&>
    std::pair<iterator, bool> insert(Member&& member);
    template <std::input_iterator Iterator> void insert(Iterator first, Iterator last);
    void insert(std::initializer_list<value_type> members);

    iterator erase(const_iterator position);
    iterator erase(const_iterator first, const_iterator last);
    size_type erase(std::string_view key);

    friend bool operator==(const JSONObject& lhs, const JSONObject& rhs) noexcept;

private:
    // Sorts the members by key; of equal keys keeps the later or the first.
    void normalise(bool keepLater);

    Members m_members;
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
    using Object = JSONObject;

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

// ---- JSONObject members that need a whole JSONValue ----

inline JSONObject::JSONObject(std::initializer_list<value_type> members) : m_members(members) {
    normalise(false);
}

inline JSONObject::iterator JSONObject::begin() noexcept { return m_members.begin(); }
inline JSONObject::iterator JSONObject::end() noexcept { return m_members.end(); }
inline JSONObject::const_iterator JSONObject::begin() const noexcept { return m_members.begin(); }
inline JSONObject::const_iterator JSONObject::end() const noexcept { return m_members.end(); }
inline JSONObject::const_iterator JSONObject::cbegin() const noexcept { return m_members.cbegin(); }
inline JSONObject::const_iterator JSONObject::cend() const noexcept { return m_members.cend(); }
inline JSONObject::reverse_iterator JSONObject::rbegin() noexcept { return m_members.rbegin(); }
inline JSONObject::reverse_iterator JSONObject::rend() noexcept { return m_members.rend(); }
inline JSONObject::const_reverse_iterator JSONObject::rbegin() const noexcept { return m_members.rbegin(); }
inline JSONObject::const_reverse_iterator JSONObject::rend() const noexcept { return m_members.rend(); }

inline bool JSONObject::empty() const noexcept { return m_members.empty(); }
inline JSONObject::size_type JSONObject::size() const noexcept { return m_members.size(); }
inline void JSONObject::clear() noexcept { m_members.clear(); }
inline void JSONObject::reserve(size_type count) { m_members.reserve(count); }
inline void JSONObject::swap(JSONObject& other) noexcept { m_members.swap(other.m_members); }

inline JSONObject::iterator JSONObject::lower_bound(std::string_view key) noexcept {
    return std::partition_point(m_members.begin(), m_members.end(),
                                [key](const value_type& member) { return std::string_view(member.first) < key; });
}

inline JSONObject::const_iterator JSONObject::lower_bound(std::string_view key) const noexcept {
    return std::partition_point(m_members.begin(), m_members.end(),
                                [key](const value_type& member) { return std::string_view(member.first) < key; });
}

inline JSONObject::iterator JSONObject::find(std::string_view key) noexcept {
    auto it = lower_bound(key);
    return it != m_members.end() && it->first == key ? it : m_members.end();
}

inline JSONObject::const_iterator JSONObject::find(std::string_view key) const noexcept {
    auto it = lower_bound(key);
    return it != m_members.end() && it->first == key ? it : m_members.end();
}

inline bool JSONObject::contains(std::string_view key) const noexcept {
    return find(key) != end();
}

inline JSONObject::size_type JSONObject::count(std::string_view key) const noexcept {
    return contains(key) ? 1 : 0;
}

template <class Value>
std::pair<JSONObject::iterator, bool> JSONObject::insert_or_assign(std::string key, Value&& value) {
    auto it = lower_bound(key);
    if (it != m_members.end() && it->first == key) {
        it->second = std::forward<Value>(value);
        return {it, false};
    }
    return {m_members.emplace(it, std::move(key), std::forward<Value>(value)), true};
}

template <class... Args>
std::pair<JSONObject::iterator, bool> JSONObject::try_emplace(std::string key, Args&&... args) {
    auto it = lower_bound(key);
    if (it != m_members.end() && it->first == key)
        return {it, false};
    return {m_members.emplace(it, std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                              std::forward_as_tuple(std::forward<Args>(args)...)),
            true};
}

template <class... Args> std::pair<JSONObject::iterator, bool> JSONObject::emplace(Args&&... args) {
    return insert(value_type(std::forward<Args>(args)...));
}

template <class... Args> JSONObject::iterator JSONObject::emplace_hint(const_iterator, Args&&... args) {
    return emplace(std::forward<Args>(args)...).first;
}

inline std::pair<JSONObject::iterator, bool> JSONObject::insert(value_type&& member) {
    auto it = lower_bound(member.first);
    if (it != m_members.end() && it->first == member.first)
        return {it, false};
    return {m_members.insert(it, std::move(member)), true};
}

inline std::pair<JSONObject::iterator, bool> JSONObject::insert(const value_type& member) {
    return insert(value_type(member));
}

template <class Member>
    requires std::constructible_from<JSONObject::value_type, Member&&>
std::pair<JSONObject::iterator, bool> JSONObject::insert(Member&& member) {
    return insert(value_type(std::forward<Member>(member)));
}

template <std::input_iterator Iterator> void JSONObject::insert(Iterator first, Iterator last) {
    for (; first != last; ++first)
        insert(value_type(*first));
}

inline void JSONObject::insert(std::initializer_list<value_type> members) {
    insert(members.begin(), members.end());
}

inline JSONObject::iterator JSONObject::erase(const_iterator position) {
    return m_members.erase(position);
}

inline JSONObject::iterator JSONObject::erase(const_iterator first, const_iterator last) {
    return m_members.erase(first, last);
}

inline JSONObject::size_type JSONObject::erase(std::string_view key) {
    const auto it = find(key);
    if (it == m_members.end())
        return 0;
    m_members.erase(it);
    return 1;
}

inline bool operator==(const JSONObject& lhs, const JSONObject& rhs) noexcept {
    return lhs.m_members == rhs.m_members;
}

} // namespace tarq

template <>
struct std::hash<tarq::JSONValue> {
    std::size_t operator()(const tarq::JSONValue& value) const noexcept { return value.hash(); }
};
