#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq {
class JSONValue;
}

namespace tarq::providers {

// Header fields in the order they were given or received. Lookup compares
// names without regard to ASCII case, as HTTP does.
class HTTPHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HTTPHeaders() = default;
    HTTPHeaders(std::initializer_list<Field> fields) : m_fields(fields) {}

    void add(std::string name, std::string value);
    // Replaces every field of that name with one field, or adds it.
    void set(std::string_view name, std::string value);
    // The value of the first field of that name; nullopt when there is none.
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const { return value(name).has_value(); }

    const std::vector<Field>& fields() const noexcept { return m_fields; }
    bool operator==(const HTTPHeaders&) const = default;

private:
    std::vector<Field> m_fields;
};

// True when the names are equal but for ASCII case.
bool sameHeaderName(std::string_view lhs, std::string_view rhs) noexcept;

inline constexpr std::string_view kUserAgent = "TARQ-OS-Automation/1.0";

// One request as an adapter prepares it. The transport adds the User-Agent
// kUserAgent in front of the headers unless one is given.
struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    HTTPHeaders headers;
    std::string body;
    // The longest wait for any progress (connecting, the head, the next bytes
    // of the body, sending the body). An idle limit, not a limit on the whole
    // exchange: a long answer that keeps flowing is never cut.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);

    static HTTPRequest get(std::string url);
    // A POST of the value as compact JSON with "Content-Type: application/json".
    static HTTPRequest postJSON(std::string url, const JSONValue& body);
};

struct HTTPResponseHead {
    std::int64_t status = 0;
    HTTPHeaders headers;
    bool operator==(const HTTPResponseHead&) const = default;
};

// A whole answer, for requests whose body is read in one piece.
struct HTTPResponse {
    HTTPResponseHead head;
    std::string body;
};

} // namespace tarq::providers
