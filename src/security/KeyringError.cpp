#include "security/KeyringError.h"

#include <fmt/format.h>

#include <utility>

namespace tarq::security {

namespace {

// The store is the user's keyring on Linux; the texts name it so.
struct Describe {
    std::string operator()(const KeyringError::Status& error) const {
        return fmt::format("Keyring {} failed ({}): {}", error.operation, error.code,
                           error.message.empty() ? "unknown error" : error.message);
    }
    std::string operator()(const KeyringError::InvalidData& error) const {
        return fmt::format("The keyring item {} does not contain text.", error.account);
    }
    std::string operator()(const KeyringError::InvalidAccount&) const {
        return "A keyring account name cannot be empty.";
    }
    std::string operator()(const KeyringError::MissingSecret& error) const {
        return fmt::format("No secret named {} is stored in the keyring. Add it in Settings "
                           "\xE2\x80\xBA Secrets, then run again.",
                           error.reference);
    }
};

} // namespace

KeyringError::KeyringError(Case errorCase)
    : m_case(std::move(errorCase)), m_description(std::visit(Describe{}, m_case)) {}

std::optional<std::int32_t> KeyringError::osStatus() const noexcept {
    if (const auto* status = std::get_if<Status>(&m_case))
        return status->code;
    return std::nullopt;
}

} // namespace tarq::security
