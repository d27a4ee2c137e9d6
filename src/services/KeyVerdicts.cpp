#include "services/KeyVerdicts.h"

#include "persistence/TARQStore.h"

#include "core/Coding.h"
#include "core/Date.h"
#include "core/Log.h"
#include "core/SHA256.h"
#include "core/UUID.h"

#include <exception>

namespace tarq::services {
namespace {

// A stored refusal.
struct KeyRefusal {
    std::string salt;
    std::string digest;
    Date refusedAt;
    bool operator==(const KeyRefusal&) const = default;
};
TARQ_CODABLE(KeyRefusal, salt, digest, refusedAt);

Logger logger() {
    return Logger("services");
}

std::string digestOf(const std::string& salt, const std::string& key) {
    SHA256 hasher;
    hasher.update(salt);
    hasher.update(key);
    return hasher.finishHex();
}

} // namespace

KeyFingerprint KeyFingerprint::of(const std::string& key) {
    KeyFingerprint fingerprint{randomUUIDString(), {}};
    fingerprint.digest = digestOf(fingerprint.salt, key);
    return fingerprint;
}

bool KeyFingerprint::identifies(const std::string& key) const {
    return !salt.empty() && digestOf(salt, key) == digest;
}

KeyVerdicts::KeyVerdicts(persistence::TARQStore* store, StoredKey storedKey)
    : m_store(store), m_storedKey(std::move(storedKey)) {}

std::optional<KeyFingerprint> KeyVerdicts::refusal(const ProviderID& id) {
    if (!m_store) {
        std::lock_guard lock(m_mutex);
        const auto found = m_refusals.find(id);
        return found == m_refusals.end() ? std::nullopt : std::optional(found->second);
    }
    try {
        if (auto stored = m_store->get<KeyRefusal>(collection, id.rawValue))
            return KeyFingerprint{stored->salt, stored->digest};
    } catch (const std::exception& error) {
        logger().error("the refusal of the {} key could not be read: {}", id.rawValue, error.what());
    }
    return std::nullopt;
}

void KeyVerdicts::record(const ProviderID& id, const std::string& key, bool refused) {
    const auto held = refusal(id);
    if (refused == (held && held->identifies(key)))
        return;
    // Read only when the verdict would change: it is a call to the keyring.
    if (m_storedKey && m_storedKey(id) != key)
        return;
    const auto fingerprint = KeyFingerprint::of(key);
    if (!m_store) {
        std::lock_guard lock(m_mutex);
        if (refused)
            m_refusals.insert_or_assign(id, fingerprint);
        else
            m_refusals.erase(id);
        return;
    }
    try {
        if (refused)
            m_store->put(KeyRefusal{fingerprint.salt, fingerprint.digest, Date::now()}, collection,
                         id.rawValue);
        else
            m_store->remove(collection, id.rawValue);
    } catch (const std::exception& error) {
        logger().error("the verdict on the {} key could not be stored: {}", id.rawValue, error.what());
    }
}

bool KeyVerdicts::isRefused(const ProviderID& id, const std::string& key) {
    const auto held = refusal(id);
    return held && held->identifies(key);
}

void KeyVerdicts::forget(const ProviderID& id) {
    if (!m_store) {
        std::lock_guard lock(m_mutex);
        m_refusals.erase(id);
        return;
    }
    try {
        m_store->remove(collection, id.rawValue);
    } catch (const std::exception& error) {
        logger().error("the refusal of the {} key could not be removed: {}", id.rawValue, error.what());
    }
}

} // namespace tarq::services
