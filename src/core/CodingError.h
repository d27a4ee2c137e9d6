#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarq {

// A failure of the record-coding layer (Coding.h), with the path to the member
// where it happened. what() is `key "steps", index 2, key "status": <description>`,
// or the bare description when the failure is at the top level.
class CodingError : public std::runtime_error {
public:
    explicit CodingError(std::string description);

    // The failure without its path, e.g. "Invalid number of keys found, expected one.".
    const std::string& description() const noexcept { return m_description; }
    // Outermost first: `key "steps"`, `index 2`; empty at the top level.
    const std::vector<std::string>& path() const noexcept { return m_path; }
    const char* what() const noexcept override { return m_message.c_str(); }

    // Called while the error travels out of a member or element.
    void prependKey(std::string_view key);
    void prependIndex(std::size_t index);
    // Puts rendered segments (another error's path()) in front of this path.
    void prependPath(const std::vector<std::string>& segments);

private:
    void render();

    std::string m_description;
    std::vector<std::string> m_path;
    std::string m_message;
};

// A JSON value that does not fit the type it is read as.
class DecodingError : public CodingError {
public:
    enum class Kind {
        typeMismatch,  // a member of the wrong JSON type; a union without exactly one case key
        keyNotFound,   // a required member is missing
        valueNotFound, // null where a value is required
        dataCorrupted, // right type, unusable value: unknown case, bad date text, out of range
    };

    DecodingError(Kind kind, std::string description)
        : CodingError(std::move(description)), m_kind(kind) {}

    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

// A value that cannot be written in the requested form: a date outside the
// years 0001-9999 as ISO 8601 text, a non-finite number in exchanged JSON.
class EncodingError : public CodingError {
public:
    using CodingError::CodingError;
};

} // namespace tarq
