#include "platform/SecretStore.h"

#include <string.h>

namespace tarq::platform {

bool SecretStore::answers() {
    try {
        list();
        return true;
    } catch (const SecretStoreError&) {
        return false;
    }
}

void wipe(std::string& secret) noexcept {
    // Bytes past the end may hold an older, longer value: cover the capacity.
    secret.resize(secret.capacity());
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

} // namespace tarq::platform
