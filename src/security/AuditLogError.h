#pragma once

#include <exception>
#include <string>
#include <variant>

namespace tarq::security {

// What AuditLog throws. Its one case carries the failed step and the system's
// text for the failure ("cannot write: No space left on device"); `what()` is
// "Audit log: " followed by that message. Equal when case and message are.
class AuditLogError : public std::exception {
public:
    struct Io {
        std::string message;
        bool operator==(const Io&) const = default;
    };

    using Case = std::variant<Io>;

    explicit AuditLogError(Case errorCase);
    static AuditLogError io(std::string message) { return AuditLogError(Io{std::move(message)}); }

    const Case& errorCase() const noexcept { return m_case; }
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const AuditLogError& other) const { return m_case == other.m_case; }

private:
    Case m_case;
    std::string m_description; // what() of m_case, built once
};

} // namespace tarq::security
