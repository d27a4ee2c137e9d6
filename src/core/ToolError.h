#pragma once

#include <exception>
#include <string>
#include <variant>

namespace tarq {

// What a tool, or a helper a tool calls, throws when it cannot do its work. The
// tool executor turns it into a failed result; `what()` is the text a person or
// a model reads. Two errors are equal when their case and payload are equal.
//
// Only the cases the core helpers raise so far are here; further cases join the
// variant as their producers arrive.
class ToolError : public std::exception {
public:
    // The arguments were unusable; the message says which and why.
    struct InvalidInput {
        std::string message;
        bool operator==(const InvalidInput&) const = default;
    };

    using Case = std::variant<InvalidInput>;

    explicit ToolError(Case errorCase);
    static ToolError invalidInput(std::string message);

    const Case& errorCase() const noexcept { return m_case; }
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const ToolError& other) const { return m_case == other.m_case; }

private:
    Case m_case;
    std::string m_description; // what() of m_case, built once
};

} // namespace tarq
