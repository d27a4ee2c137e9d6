#pragma once

#include "core/Permissions.h"
#include "core/ToolResult.h"

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

namespace tarq {

// What a tool, or a helper a tool calls, throws when it cannot do its work. The
// tool executor turns it into a failed result through failure() and status(),
// one fixed table; `what()` is the failure's message, the text a person or a
// model reads. Two errors are equal when their case and payload are equal.
class ToolError : public std::exception {
public:
    // The arguments were unusable; the message says which and why.
    struct InvalidInput {
        std::string message;
        bool operator==(const InvalidInput&) const = default;
    };
    struct NotFound {
        std::string message;
        bool operator==(const NotFound&) const = default;
    };
    // The policy refused a capability the call needs.
    struct PermissionDenied {
        std::string message;
        bool operator==(const PermissionDenied&) const = default;
    };
    // A desktop permission of this application is not granted.
    struct TccBlocked {
        DesktopPermission permission = DesktopPermission::accessibility;
        std::string message;
        bool operator==(const TccBlocked&) const = default;
    };
    struct Unsupported {
        std::string message;
        bool operator==(const Unsupported&) const = default;
    };
    struct Io {
        std::string message;
        bool operator==(const Io&) const = default;
    };
    struct Network {
        std::string message;
        bool retryable = false;
        bool operator==(const Network&) const = default;
    };
    // A child process ended with a non-zero code.
    struct ProcessFailed {
        std::int32_t exitCode = 0;
        std::string stderr;
        bool operator==(const ProcessFailed&) const = default;
    };
    struct Timeout {
        double seconds = 0.0;
        bool operator==(const Timeout&) const = default;
    };
    struct Canceled {
        bool operator==(const Canceled&) const = default;
    };
    struct InternalError {
        std::string message;
        bool operator==(const InternalError&) const = default;
    };

    using Case = std::variant<InvalidInput, NotFound, PermissionDenied, TccBlocked, Unsupported, Io,
                              Network, ProcessFailed, Timeout, Canceled, InternalError>;

    explicit ToolError(Case errorCase);
    static ToolError invalidInput(std::string message);
    static ToolError notFound(std::string message);
    static ToolError permissionDenied(std::string message);
    static ToolError tccBlocked(DesktopPermission permission, std::string message);
    static ToolError unsupported(std::string message);
    static ToolError io(std::string message);
    static ToolError network(std::string message, bool retryable);
    static ToolError processFailed(std::int32_t exitCode, std::string stderr);
    static ToolError timeout(double seconds);
    static ToolError canceled();
    static ToolError internalError(std::string message);

    const Case& errorCase() const noexcept { return m_case; }
    template <class T> const T* as() const noexcept { return std::get_if<T>(&m_case); }

    // Code, message, recovery hint and retry flag of the case. Process
    // failures quote the first 2,000 characters of stderr; a timeout shows its
    // whole seconds, the fraction cut off. Only a timeout is always retryable,
    // a network error as it says.
    const ToolFailure& failure() const noexcept { return m_failure; }
    ToolStatus status() const noexcept { return m_status; }
    const char* what() const noexcept override { return m_failure.message.c_str(); }

    bool operator==(const ToolError& other) const { return m_case == other.m_case; }

private:
    Case m_case;
    ToolStatus m_status;   // of m_case, set once
    ToolFailure m_failure; // of m_case, built once
};

// Names the place where the desktop lets a person switch `permission` on for
// this application, which the hint of a tccBlocked failure points to. The
// platform layer installs its namer once at start-up; before that, and in
// tests, the place is "the desktop's privacy settings", except accessibility,
// which the application's own Permissions section grants. Any thread.
using PermissionSettingsNamer = std::string (*)(DesktopPermission permission);
void setPermissionSettingsNamer(PermissionSettingsNamer namer) noexcept;
std::string permissionSettingsPlace(DesktopPermission permission);

} // namespace tarq
