#pragma once

#include "security/KeyringStore.h"

#include "core/SecurityContracts.h"

#include <functional>
#include <string>
#include <string_view>

namespace tarq::security {

// Makes a secret known to the shared redactor, so it is removed from every
// later text the system writes or shows. The default is the shared redactor;
// tests pass their own.
using SecretRegistration = std::function<void(std::string_view secret)>;

// Named secrets for tools, read from the keychain store's "secret." accounts.
// Without state of its own: callable from any thread, as long as the
// registration is.
class KeyringSecretResolver final : public SecretResolving {
public:
    // Registers every secret with the shared redactor.
    explicit KeyringSecretResolver(KeyringStore store);
    // `registerSecret` is required.
    KeyringSecretResolver(KeyringStore store, SecretRegistration registerSecret);

    const KeyringStore& store() const { return m_store; }

    // The text stored for `reference`, registered before it is returned.
    // Throws KeyringError: MissingSecret when there is no item, and whatever
    // the store's read throws, unchanged. A stop requested before the read
    // throws CancellationError; the read itself is not interruptible.
    std::string secret(const std::string& reference, std::stop_token stop) override;

private:
    KeyringStore m_store;
    SecretRegistration m_registerSecret;
};

} // namespace tarq::security
