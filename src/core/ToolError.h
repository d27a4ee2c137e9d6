#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

namespace tarq {

// What a tool, or a helper a tool calls, throws when it cannot do its work. The
// tool executor turns it into a failed result; `what()` is the text a person or
// a model reads. Two errors are equal when their case and payload are equal.
//
// Only the cases the core helpers and the process runner raise so far are here;
// further cases join the variant as their producers arrive.
class ToolError : public std::exception {
public:
    // The arguments were unusable; the message says which and why.
    struct InvalidInput {
        std::string message;
        bool operator==(const InvalidInput&) const = default;
    };
    // A file, folder or program the call needs is not there.
    struct NotFound {
        std::string message;
        bool operator==(const NotFound&) const = default;
    };
    // The call cannot be done on this system.
    struct Unsupported {
        std::string message;
        bool operator==(const Unsupported&) const = default;
    };
    // The file system or the operating system refused.
    struct IO {
        std::string message;
        bool operator==(const IO&) const = default;
    };
    // A child process ended with a non-zero exit code; `stderr` is its error
    // text, or its output when it wrote no error text.
    struct ProcessFailed {
        std::int32_t exitCode = 0;
        std::string stderr;
        bool operator==(const ProcessFailed&) const = default;
    };
    // The call ran out of its time limit of `seconds`.
    struct Timeout {
        double seconds = 0;
        bool operator==(const Timeout&) const = default;
    };
    // The call was stopped by its caller or an emergency stop.
    struct Canceled {
        bool operator==(const Canceled&) const = default;
    };

    using Case =
        std::variant<InvalidInput, NotFound, Unsupported, IO, ProcessFailed, Timeout, Canceled>;

    explicit ToolError(Case errorCase);
    static ToolError invalidInput(std::string message);
    static ToolError notFound(std::string message);
    static ToolError unsupported(std::string message);
    static ToolError io(std::string message);
    static ToolError processFailed(std::int32_t exitCode, std::string stderr);
    static ToolError timeout(double seconds);
    static ToolError canceled();

    const Case& errorCase() const noexcept { return m_case; }
    // The message of the case: its payload text; "Process exited with code N"
    // followed by ": " and the first 2000 characters of a non-empty error text;
    // "Timed out after N s" with the fraction cut off; "Canceled".
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const ToolError& other) const { return m_case == other.m_case; }

private:
    Case m_case;
    std::string m_description; // what() of m_case, built once
};

} // namespace tarq
