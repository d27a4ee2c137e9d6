#include "security/KeyringSecretResolver.h"

#include "security/KeyringError.h"

#include "core/Cancellation.h"
#include "core/Redactor.h"

#include <cassert>
#include <utility>

namespace tarq::security {

KeyringSecretResolver::KeyringSecretResolver(KeyringStore store,
                                               SecretRegistration registerSecret)
    : m_store(std::move(store)), m_registerSecret(std::move(registerSecret)) {
    assert(m_registerSecret && "every secret handed out must reach the redactor");
}

KeyringSecretResolver::KeyringSecretResolver(KeyringStore store)
    : KeyringSecretResolver(std::move(store), [](std::string_view secret) {
          Redactor::shared().registerSecret(secret);
      }) {}

std::string KeyringSecretResolver::secret(const std::string& reference, std::stop_token stop) {
    throwIfStopped(stop);
    auto value = m_store.get(KeyringStore::secretAccount(reference));
    if (!value)
        throw KeyringError(KeyringError::MissingSecret{reference});
    m_registerSecret(*value);
    return std::move(*value);
}

} // namespace tarq::security
