#pragma once

#include "core/ProviderID.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tarq::persistence {
class TARQStore;
}

namespace tarq::services {

// A key named without being kept: a random salt and the SHA-256 of the salt
// followed by the key, both hexadecimal.
struct KeyFingerprint {
    std::string salt;
    std::string digest;

    // A fresh salt for `key`.
    static KeyFingerprint of(const std::string& key);
    bool identifies(const std::string& key) const;
    bool operator==(const KeyFingerprint&) const = default;
};

// The vendors' refusals of provider keys, each kept until that key is
// replaced: in the store, when there is one, so that every process on the
// data folder and the next start know it, else for this process only. A
// refusal names its key only by a fingerprint. The store outlives this.
//
// Callable from any thread. A store that cannot be read or written is logged
// and counts as no refusal: the verdict is a notice, nothing depends on it.
class KeyVerdicts {
public:
    // The collection of the stored refusals, one document per provider id;
    // its name marks it sensitive, so bundles leave it out.
    static constexpr const char* collection = "apikey-refusals";

    // Reads the provider's stored key; nothing when there is none.
    using StoredKey = std::function<std::optional<std::string>(const ProviderID&)>;

    // Without `storedKey` every verdict counts, whichever key it is about.
    explicit KeyVerdicts(persistence::TARQStore* store, StoredKey storedKey = {});

    // The vendor refused (or accepted) `key`. A verdict on a key that is no
    // longer the stored one (a late answer to a replaced key) changes
    // nothing; an acceptance clears only a refusal of that same key. Writes
    // only when the verdict changes.
    void record(const ProviderID& id, const std::string& key, bool refused);
    // Whether the vendor refused `key`, the provider's key now.
    bool isRefused(const ProviderID& id, const std::string& key);
    // The provider's key changed: its refusal goes.
    void forget(const ProviderID& id);

private:
    std::optional<KeyFingerprint> refusal(const ProviderID& id);

    persistence::TARQStore* const m_store; // optional; outlives this
    const StoredKey m_storedKey;           // optional

    std::mutex m_mutex; // guards m_refusals
    std::map<ProviderID, KeyFingerprint> m_refusals; // without a store
};

} // namespace tarq::services
