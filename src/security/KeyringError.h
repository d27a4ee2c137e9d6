#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace tarq::security {

// What KeyringStore and KeyringSecretResolver throw. `what()` is the text a
// user reads; no case ever carries a secret value. Two errors are equal when
// their case and payload are equal.
class KeyringError : public std::exception {
public:
    // The secret store failed. `code` and `message` are the store's own for
    // the failure (the Secret Service's error code and text); `operation` is
    // "update", "add", "read", "delete" or "list".
    struct Status {
        std::int32_t code = 0;
        std::string operation;
        std::string message;
        bool operator==(const Status&) const = default;
    };
    // The item's bytes are not UTF-8 text.
    struct InvalidData {
        std::string account;
        bool operator==(const InvalidData&) const = default;
    };
    struct InvalidAccount {
        bool operator==(const InvalidAccount&) const = default;
    };
    // The resolver found no item for the secret's name.
    struct MissingSecret {
        std::string reference;
        bool operator==(const MissingSecret&) const = default;
    };

    using Case = std::variant<Status, InvalidData, InvalidAccount, MissingSecret>;

    explicit KeyringError(Case errorCase);

    const Case& errorCase() const noexcept { return m_case; }
    // The code of a Status error; nullopt for the other cases.
    std::optional<std::int32_t> osStatus() const noexcept;
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const KeyringError& other) const { return m_case == other.m_case; }

private:
    Case m_case;
    std::string m_description; // what() of m_case, built once
};

} // namespace tarq::security
