#include "core/JSONValue.h"

#include "core/NumberText.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace tarq {

namespace {

constexpr double kTwoPow63 = 9223372036854775808.0;

bool isContainerWithChildren(const JSONValue& value) {
    if (const auto* array = value.asArray())
        return !array->empty();
    if (const auto* object = value.asObject())
        return !object->empty();
    return false;
}

// Moves every child that itself holds children onto `stack`, so the caller can
// destroy a deep tree iteratively.
void detachNestedChildren(JSONValue& value, std::vector<JSONValue>& stack) {
    if (auto* array = value.asArray()) {
        for (auto& element : *array) {
            if (isContainerWithChildren(element))
                stack.push_back(std::move(element));
        }
    } else if (auto* object = value.asObject()) {
        for (auto& [key, member] : *object) {
            if (isContainerWithChildren(member))
                stack.push_back(std::move(member));
        }
    }
}

bool hasNestedChildren(const JSONValue& value) {
    if (const auto* array = value.asArray())
        return std::any_of(array->begin(), array->end(), isContainerWithChildren);
    if (const auto* object = value.asObject()) {
        return std::any_of(object->begin(), object->end(),
                           [](const auto& member) { return isContainerWithChildren(member.second); });
    }
    return false;
}

// A whole double in the signed 64-bit range; the upper bound 2^63 itself is out.
std::optional<std::int64_t> exactInteger(double value) {
    if (!std::isfinite(value) || value != std::trunc(value))
        return std::nullopt;
    if (value < -kTwoPow63 || value >= kTwoPow63)
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// ---- parsing ----

JSONValue fromElement(simdjson::dom::element element) {
    using simdjson::dom::element_type;
    switch (element.type()) {
    case element_type::NULL_VALUE:
        return JSONValue();
    case element_type::BOOL:
        return JSONValue(bool(element.get_bool().value_unsafe()));
    case element_type::INT64:
        return JSONValue(std::int64_t(element.get_int64().value_unsafe()));
    case element_type::UINT64: {
        // Only values above INT64_MAX arrive here.
        return JSONValue(double(element.get_uint64().value_unsafe()));
    }
    case element_type::DOUBLE: {
        double value = element.get_double().value_unsafe();
        if (auto integer = exactInteger(value))
            return JSONValue(*integer);
        return JSONValue(value);
    }
    case element_type::STRING:
        return JSONValue(std::string(element.get_string().value_unsafe()));
    case element_type::ARRAY: {
        simdjson::dom::array array = element.get_array().value_unsafe();
        JSONValue::Array elements;
        elements.reserve(array.size());
        for (auto child : array)
            elements.push_back(fromElement(child));
        return JSONValue(std::move(elements));
    }
    case element_type::OBJECT: {
        simdjson::dom::object object = element.get_object().value_unsafe();
        JSONObject::Members members;
        members.reserve(object.size());
        for (auto field : object)
            members.emplace_back(std::string(field.key), fromElement(field.value));
        // A key named twice keeps the later value.
        return JSONValue(JSONObject::collect(std::move(members)));
    }
    }
    return JSONValue();
}

std::string parseErrorText(simdjson::error_code error) {
    switch (error) {
    case simdjson::EMPTY:
        return "The data couldn't be read because it is empty.";
    case simdjson::DEPTH_ERROR:
        return "The data couldn't be read because it is nested more than 512 levels deep.";
    case simdjson::UTF8_ERROR:
        return "The data couldn't be read because it isn't valid UTF-8.";
    default:
        return std::string("The data couldn't be read because it isn't in the correct format (")
               + simdjson::error_message(error) + ").";
    }
}

// The reader refuses integers beyond 64 bits; JSON allows them, and they read
// as a double. Rewrites every integer literal of 19 or more digits outside
// strings with a ".0" fraction so the reader takes its floating path.
std::optional<std::string> withLongIntegersAsFractions(std::string_view text) {
    std::string out;
    bool changed = false;
    bool inString = false;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                inString = false;
            ++i;
            continue;
        }
        if (c == '"') {
            inString = true;
            out += c;
            ++i;
            continue;
        }
        bool startsNumber = (c >= '0' && c <= '9') || (c == '-' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9');
        if (!startsNumber) {
            out += c;
            ++i;
            continue;
        }
        std::size_t start = i;
        if (c == '-')
            ++i;
        std::size_t digitsStart = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        out.append(text.substr(start, i - start));
        bool plainInteger = i == text.size() || (text[i] != '.' && text[i] != 'e' && text[i] != 'E');
        if (plainInteger && i - digitsStart >= 19) {
            out += ".0";
            changed = true;
        }
    }
    if (!changed)
        return std::nullopt;
    return out;
}

// ---- writing ----

// Eight bytes at a time: the bytes that a JSON string cannot hold as
// themselves (controls, quote, backslash) flagged in their high bit. Only the
// lowest flag is exact, which is the one the writer uses.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
static_assert(std::endian::native == std::endian::little);

inline std::uint64_t zeroBytes(std::uint64_t word) {
    return (word - kOnes) & ~word & kHighs;
}

inline std::uint64_t escapedBytes(std::uint64_t word) {
    return ((word - kOnes * 0x20) & ~word & kHighs) | zeroBytes(word ^ (kOnes * '"'))
           | zeroBytes(word ^ (kOnes * '\\'));
}

// Appends to a string through a cursor: the string is grown ahead in large
// steps and cut to what was written when the sink goes, so writing a byte is
// a store, not a call.
class Sink {
public:
    explicit Sink(std::string& out) : m_out(out), m_written(out.size()) { grow(256); }
    ~Sink() { m_out.resize(m_written); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Room for `count` more bytes; the cursor stays valid until the next call.
    char* reserve(std::size_t count) {
        if (m_out.size() - m_written < count)
            grow(count);
        return m_out.data() + m_written;
    }
    void advance(std::size_t count) { m_written += count; }
    void put(char c) {
        *reserve(1) = c;
        ++m_written;
    }
    void put(const char* bytes, std::size_t count) {
        std::memcpy(reserve(count), bytes, count);
        m_written += count;
    }
    template <std::size_t N> void literal(const char (&text)[N]) { put(text, N - 1); }
    // Forgets what was written after `mark`.
    std::size_t mark() const { return m_written; }
    void rewind(std::size_t mark) { m_written = mark; }

private:
    void grow(std::size_t count) {
        m_out.resize(std::max(m_written + count, m_out.size() * 2));
    }

    std::string& m_out;
    std::size_t m_written;
};

void writeEscape(Sink& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
    case '"': out.literal("\\\""); break;
    case '\\': out.literal("\\\\"); break;
    case '\n': out.literal("\\n"); break;
    case '\r': out.literal("\\r"); break;
    case '\t': out.literal("\\t"); break;
    case '\b': out.literal("\\b"); break;
    case '\f': out.literal("\\f"); break;
    default: {
        const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.put(code, sizeof code);
    }
    }
}

// Writes `text` escaped; returns whether it held any byte above ASCII.
bool writeEscaped(Sink& out, std::string_view text) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::uint64_t high = 0;
    std::size_t runStart = 0;
    std::size_t i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            high |= word;
            const std::uint64_t flags = escapedBytes(word);
            if (flags == 0) {
                i += 8;
                continue;
            }
            i += std::size_t(std::countr_zero(flags)) / 8;
        } else {
            const auto c = static_cast<unsigned char>(data[i]);
            high |= c;
            if (c >= 0x20 && c != '"' && c != '\\') {
                ++i;
                continue;
            }
        }
        out.put(data + runStart, i - runStart);
        writeEscape(out, static_cast<unsigned char>(data[i]));
        runStart = ++i;
    }
    out.put(data + runStart, size - runStart);
    return (high & kHighs) != 0;
}

// Invalid UTF-8 bytes are written as U+FFFD so that the output is always valid
// JSON text and the rest of the value survives.
std::string replacingInvalidUTF8(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length > 0 && i + length <= text.size()
            && simdjson::validate_utf8(text.data() + i, length)) {
            clean.append(text.substr(i, length));
            i += length;
        } else {
            clean += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return clean;
}

void writeString(Sink& out, std::string_view text) {
    out.put('"');
    const std::size_t mark = out.mark();
    // Most strings are ASCII: validate only those that are not, and rewrite
    // the rare invalid one.
    if (writeEscaped(out, text) && !simdjson::validate_utf8(text.data(), text.size())) {
        out.rewind(mark);
        writeEscaped(out, replacingInvalidUTF8(text));
    }
    out.put('"');
}

void writeDouble(Sink& out, double value) {
    if (!std::isfinite(value)) {
        out.literal("null");
        return;
    }
    std::string text;
    appendDoubleWithFraction(text, value);
    out.put(text.data(), text.size());
}

void writeInteger(Sink& out, std::int64_t value) {
    char* cursor = out.reserve(24);
    out.advance(std::size_t(std::to_chars(cursor, cursor + 24, value).ptr - cursor));
}

void writeNewline(Sink& out, int depth) {
    const std::size_t count = 1 + std::size_t(depth) * 2;
    char* cursor = out.reserve(count);
    cursor[0] = '\n';
    std::memset(cursor + 1, ' ', count - 1);
    out.advance(count);
}

void write(Sink& out, const JSONValue& value, bool pretty, int depth) {
    const auto& storage = value.storage();
    switch (value.kind()) {
    case JSONValue::Kind::null:
        out.literal("null");
        return;
    case JSONValue::Kind::boolean:
        if (std::get<bool>(storage))
            out.literal("true");
        else
            out.literal("false");
        return;
    case JSONValue::Kind::integer:
        writeInteger(out, std::get<std::int64_t>(storage));
        return;
    case JSONValue::Kind::number:
        writeDouble(out, std::get<double>(storage));
        return;
    case JSONValue::Kind::string:
        writeString(out, std::get<std::string>(storage));
        return;
    case JSONValue::Kind::array: {
        const auto& array = std::get<JSONValue::Array>(storage);
        out.put('[');
        bool first = true;
        for (const auto& element : array) {
            if (!first)
                out.put(',');
            first = false;
            if (pretty)
                writeNewline(out, depth + 1);
            write(out, element, pretty, depth + 1);
        }
        if (pretty && !array.empty())
            writeNewline(out, depth);
        out.put(']');
        return;
    }
    case JSONValue::Kind::object: {
        const auto& object = std::get<JSONValue::Object>(storage);
        out.put('{');
        bool first = true;
        for (const auto& [key, member] : object) {
            if (!first)
                out.put(',');
            first = false;
            if (pretty)
                writeNewline(out, depth + 1);
            writeString(out, key);
            if (pretty)
                out.literal(" : ");
            else
                out.put(':');
            write(out, member, pretty, depth + 1);
        }
        if (pretty && !object.empty())
            writeNewline(out, depth);
        out.put('}');
        return;
    }
    }
}

// Reads a path segment as a decimal integer: optional sign, then digits.
std::optional<std::int64_t> segmentIndex(std::string_view segment) {
    std::string_view digits = segment;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (segment.front() == '+')
        segment.remove_prefix(1);
    std::int64_t value = 0;
    auto result = std::from_chars(segment.data(), segment.data() + segment.size(), value);
    if (result.ec != std::errc() || result.ptr != segment.data() + segment.size())
        return std::nullopt;
    return value;
}

std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

} // namespace

// ---- construction and destruction ----

JSONValue::JSONValue(unsigned long value) noexcept {
    if (value <= static_cast<unsigned long>(std::numeric_limits<std::int64_t>::max()))
        m_value = static_cast<std::int64_t>(value);
    else
        m_value = static_cast<double>(value);
}

JSONValue::JSONValue(unsigned long long value) noexcept
    : JSONValue(static_cast<unsigned long>(value)) {}

JSONValue::~JSONValue() {
    if (!hasNestedChildren(*this))
        return;
    std::vector<JSONValue> stack;
    detachNestedChildren(*this, stack);
    while (!stack.empty()) {
        JSONValue current = std::move(stack.back());
        stack.pop_back();
        detachNestedChildren(current, stack);
    }
}

JSONValue JSONValue::array(std::initializer_list<JSONValue> elements) {
    return JSONValue(Array(elements));
}

JSONValue JSONValue::object(std::initializer_list<std::pair<std::string, JSONValue>> members) {
    return JSONValue(JSONObject::collect(JSONObject::Members(members)));
}

// ---- objects ----

JSONObject JSONObject::collect(Members members) {
    JSONObject object;
    object.m_members = std::move(members);
    object.normalise(true);
    return object;
}

void JSONObject::normalise(bool keepLater) {
    const auto before = [](const value_type& lhs, const value_type& rhs) {
        return std::string_view(lhs.first) < std::string_view(rhs.first);
    };
    // Text this system wrote is sorted already, without repeats: one look at
    // each neighbouring pair settles that.
    const auto notBefore = [&](const value_type& lhs, const value_type& rhs) { return !before(lhs, rhs); };
    if (std::adjacent_find(m_members.begin(), m_members.end(), notBefore) == m_members.end())
        return;
    // A stable sort keeps the order of equal keys, so the kept one is known.
    if (!std::is_sorted(m_members.begin(), m_members.end(), before))
        std::stable_sort(m_members.begin(), m_members.end(), before);
    const auto same = [](const value_type& lhs, const value_type& rhs) { return lhs.first == rhs.first; };
    auto repeated = std::adjacent_find(m_members.begin(), m_members.end(), same);
    if (repeated == m_members.end())
        return;
    // Of each run of equal keys, keep its first or its last.
    auto out = m_members.begin();
    for (auto run = m_members.begin(); run != m_members.end();) {
        auto runEnd = std::find_if(run + 1, m_members.end(), [&](const value_type& member) { return member.first != run->first; });
        auto kept = keepLater ? runEnd - 1 : run;
        if (out != kept)
            *out = std::move(*kept);
        ++out;
        run = runEnd;
    }
    m_members.erase(out, m_members.end());
}

JSONValue& JSONObject::at(std::string_view key) {
    const auto it = find(key);
    if (it == end())
        throw std::out_of_range("no member named " + std::string(key));
    return it->second;
}

const JSONValue& JSONObject::at(std::string_view key) const {
    const auto it = find(key);
    if (it == end())
        throw std::out_of_range("no member named " + std::string(key));
    return it->second;
}

JSONValue& JSONObject::operator[](std::string_view key) {
    auto it = lower_bound(key);
    if (it == end() || it->first != key)
        it = m_members.emplace(it, std::string(key), JSONValue());
    return it->second;
}

// ---- accessors ----

std::optional<bool> JSONValue::boolValue() const noexcept {
    if (const auto* value = std::get_if<bool>(&m_value))
        return *value;
    return std::nullopt;
}

std::optional<std::int64_t> JSONValue::intValue() const noexcept {
    if (const auto* value = std::get_if<std::int64_t>(&m_value))
        return *value;
    if (const auto* value = std::get_if<double>(&m_value)) {
        if (std::isfinite(*value) && *value == std::round(*value) && std::fabs(*value) < 9e15)
            return static_cast<std::int64_t>(*value);
    }
    return std::nullopt;
}

std::optional<double> JSONValue::doubleValue() const noexcept {
    if (const auto* value = std::get_if<double>(&m_value))
        return *value;
    if (const auto* value = std::get_if<std::int64_t>(&m_value))
        return static_cast<double>(*value);
    return std::nullopt;
}

std::optional<std::string> JSONValue::stringValue() const {
    if (const auto* value = asString())
        return *value;
    return std::nullopt;
}

std::optional<JSONValue::Array> JSONValue::arrayValue() const {
    if (const auto* value = asArray())
        return *value;
    return std::nullopt;
}

std::optional<JSONValue::Object> JSONValue::objectValue() const {
    if (const auto* value = asObject())
        return *value;
    return std::nullopt;
}

std::string JSONValue::displayString() const {
    if (const auto* text = asString())
        return *text;
    return serialized(false);
}

bool JSONValue::isTruthy() const noexcept {
    switch (kind()) {
    case Kind::null: return false;
    case Kind::boolean: return std::get<bool>(m_value);
    case Kind::integer: return std::get<std::int64_t>(m_value) != 0;
    case Kind::number: return std::get<double>(m_value) != 0.0; // NaN != 0 is true
    case Kind::string: return !std::get<std::string>(m_value).empty();
    case Kind::array: return !std::get<Array>(m_value).empty();
    case Kind::object: return !std::get<Object>(m_value).empty();
    }
    return false;
}

const JSONValue* JSONValue::find(std::string_view key) const noexcept {
    const auto* object = asObject();
    if (!object)
        return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &it->second;
}

const JSONValue* JSONValue::at(std::int64_t index) const noexcept {
    const auto* array = asArray();
    if (!array || index < 0 || static_cast<std::uint64_t>(index) >= array->size())
        return nullptr;
    return &(*array)[static_cast<std::size_t>(index)];
}

void JSONValue::set(std::string_view key, JSONValue value) {
    if (auto* object = asObject())
        object->insert_or_assign(std::string(key), std::move(value));
}

void JSONValue::remove(std::string_view key) {
    if (auto* object = asObject())
        object->erase(key);
}

const JSONValue* JSONValue::findAtPath(std::string_view path) const noexcept {
    const JSONValue* current = this;
    while (current && !path.empty()) {
        auto dot = path.find('.');
        auto segment = path.substr(0, dot);
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
        if (segment.empty())
            continue;
        if (current->isArray()) {
            if (auto index = segmentIndex(segment)) {
                if (const auto* element = current->at(*index)) {
                    current = element;
                    continue;
                }
            }
        }
        current = current->find(segment);
    }
    return current;
}

std::optional<JSONValue> JSONValue::valueAtPath(std::string_view path) const {
    if (const auto* found = findAtPath(path))
        return *found;
    return std::nullopt;
}

// ---- text ----

JSONValue JSONValue::parse(std::string_view text) {
    // One parser per thread: it keeps its buffers between documents. Later
    // growth keeps the depth bound set here.
    thread_local std::unique_ptr<simdjson::dom::parser> parser;
    if (!parser) {
        parser = std::make_unique<simdjson::dom::parser>();
        if (parser->allocate(4096, kMaxDepth) != simdjson::SUCCESS)
            throw JSONParseError("The data couldn't be read because memory ran out.");
    }
    simdjson::dom::element root;
    auto error = parser->parse(text.data(), text.size(), true).get(root);
    std::optional<std::string> rewritten;
    if (error == simdjson::NUMBER_ERROR) {
        rewritten = withLongIntegersAsFractions(text);
        if (rewritten)
            error = parser->parse(rewritten->data(), rewritten->size(), true).get(root);
    }
    if (error)
        throw JSONParseError(parseErrorText(error));
    JSONValue value = fromElement(root);
    // Do not let one huge document pin its buffers for the life of the thread.
    constexpr std::size_t kKeptCapacity = 16 * 1024 * 1024;
    if (parser->capacity() > kKeptCapacity)
        parser.reset();
    return value;
}

std::string JSONValue::serialized(bool pretty) const {
    // Writing goes to a per-thread scratch buffer that keeps its capacity, so a
    // large value does not pay for repeated growth of a fresh string.
    thread_local std::string scratch;
    scratch.clear();
    serialize(scratch, pretty);
    std::string out(scratch);
    constexpr std::size_t kKeptCapacity = 16 * 1024 * 1024;
    if (scratch.capacity() > kKeptCapacity)
        std::string().swap(scratch);
    return out;
}

void JSONValue::serialize(std::string& out, bool pretty) const {
    Sink sink(out);
    write(sink, *this, pretty, 0);
}

// ---- equality and hashing ----

bool operator==(const JSONValue& lhs, const JSONValue& rhs) noexcept {
    return lhs.m_value == rhs.m_value;
}

std::size_t JSONValue::hash() const noexcept {
    std::size_t seed = m_value.index();
    switch (kind()) {
    case Kind::null:
        return seed;
    case Kind::boolean:
        return mix(seed, std::get<bool>(m_value));
    case Kind::integer:
        return mix(seed, std::hash<std::int64_t>()(std::get<std::int64_t>(m_value)));
    case Kind::number: {
        double value = std::get<double>(m_value);
        if (value == 0.0)
            value = 0.0; // -0.0 hashes as 0.0
        return mix(seed, std::hash<double>()(value));
    }
    case Kind::string:
        return mix(seed, std::hash<std::string>()(std::get<std::string>(m_value)));
    case Kind::array:
        for (const auto& element : std::get<Array>(m_value))
            seed = mix(seed, element.hash());
        return seed;
    case Kind::object:
        // Keys are kept sorted, so visiting in map order is order-independent.
        for (const auto& [key, member] : std::get<Object>(m_value))
            seed = mix(mix(seed, std::hash<std::string>()(key)), member.hash());
        return seed;
    }
    return seed;
}

} // namespace tarq
