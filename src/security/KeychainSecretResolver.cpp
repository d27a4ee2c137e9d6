#include "security/KeychainSecretResolver.h"

#include "security/KeychainError.h"

#include "core/Cancellation.h"
#include "core/Redactor.h"

#include <cassert>
#include <utility>

namespace tarq::security {

KeychainSecretResolver::KeychainSecretResolver(KeychainStore store,
                                               SecretRegistration registerSecret)
    : m_store(std::move(store)), m_registerSecret(std::move(registerSecret)) {
    assert(m_registerSecret && "every secret handed out must reach the redactor");
}

KeychainSecretResolver::KeychainSecretResolver(KeychainStore store)
    : KeychainSecretResolver(std::move(store), [](std::string_view secret) {
          Redactor::shared().registerSecret(secret);
      }) {}

std::string KeychainSecretResolver::secret(const std::string& reference, std::stop_token stop) {
    throwIfStopped(stop);
    auto value = m_store.get(KeychainStore::secretAccount(reference));
    if (!value)
        throw KeychainError(KeychainError::MissingSecret{reference});
    m_registerSecret(*value);
    return std::move(*value);
}

} // namespace tarq::security
