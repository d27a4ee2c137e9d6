#pragma once

#include "services/KeyState.h"
#include "services/KeyVerdicts.h"

#include "providers/ProviderFactory.h"

#include "security/KeyringError.h"
#include "security/KeyringStore.h"

#include "core/LLMProvider.h"
#include "core/ModelTypes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tarq::persistence {
class TARQStore;
}

namespace tarq::services {

struct ProviderTestResult {
    ModelRef model;
    bool ok = false;
    std::int64_t latencyMs = 0; // 0 when no client could be made
    // Why the test failed, in our words; the vendor's own text, when it gave
    // one, is only `detail`.
    std::optional<std::string> message;
    bool keyRefused = false; // the vendor's verdict on the key after this test
    std::optional<std::string> detail;
    bool operator==(const ProviderTestResult&) const = default;
};

// A provider's model catalogue, and why it is the built-in one when the
// provider could not be asked.
struct ModelCatalogue {
    std::vector<ModelInfo> models;
    std::optional<std::string> error;
    bool keyRefused = false; // the vendor's verdict on the key after this listing
    bool operator==(const ModelCatalogue&) const = default;
};

// A provider's key that the keyring could not give: it did not answer, or
// failed. `what()` says so; never the missing-key words, since a key may be
// stored.
class KeyUnreadable : public std::runtime_error {
public:
    KeyUnreadable(const ProviderID& provider, const security::KeyringError& error);
};

// The one place where model-vendor clients are made and kept and provider
// keys are read, stored, shown masked and removed. Keys live in the keyring
// and inside the clients only; every key the hub stores or hands to a client
// is registered with the shared redactor. The agent runtime reaches it as its
// ProviderResolving. A client made from a stored key reads the key again
// before each request, so that a key changed in any process is the one its
// next request uses, and tells the hub the vendor's verdict on that key from
// every answer, whoever asked: a run, a listing or a test.
//
// Callable from any thread. The lock guards the caches only; the keyring and
// the vendors are called outside it. Every read of a key, for a screen or a
// request, is one reading that the hub remembers: a keyring that cannot be
// read shows as such with the state last read (keyState), fails the making
// of a client (KeyUnreadable), and leaves a client's last key in use; write
// failures are thrown (KeyringError).
class ProviderHub final : public ProviderResolving {
public:
    // `endpoints` points vendors at other addresses (a local proxy, a test
    // server); by default each goes to its public address. `verdicts`, the
    // data folder's store, keeps the vendors' refusals of keys for every
    // process on it and the next start; without it they last as long as this
    // hub. It outlives the hub and every client the hub made.
    explicit ProviderHub(security::KeyringStore keychain, bool allowDevelopmentEnvironment = false,
                         std::map<ProviderID, providers::ProviderSettings> endpoints = {},
                         persistence::TARQStore* verdicts = nullptr);

    // A ready provider that shadows the keyring for its id for good.
    void registerProvider(std::shared_ptr<LLMProvider> provider);

    // Reads the key once: what every screen shows of it.
    KeyState keyState(const ProviderID& id);
    // Whether the keyring answers now, asked without waiting out the rest
    // that follows its silence: a screen showing a key that cannot be read
    // reads it again once this holds. Never throws.
    bool keyringAnswers();

    // One reading of every provider's key: the three vendors in their fixed
    // order, then the other registered ids.
    std::vector<std::pair<ProviderID, KeyState>> keyStates();
    // The providers of a reading with a key (one that cannot be read now
    // counts as last read) or a registered provider, in its order.
    static std::vector<ProviderID> configuredIn(const std::vector<std::pair<ProviderID, KeyState>>& states);
    // From keyState: a key that cannot be read now counts as last read.
    KeySource keySource(const ProviderID& id);
    // The three vendors with a key or a registered provider, in their fixed
    // order, then the other registered ids.
    std::vector<ProviderID> configuredProviders();
    std::optional<std::string> maskedKey(const ProviderID& id);
    // The vendor's last verdict on the key now stored: refused after it
    // answered any request made with that key (a run's, a listing, a test)
    // with an authentication failure, until the key changes or a request
    // that the vendor judges the key by succeeds. A registered provider's
    // verdict is kept for this hub only.
    bool keyRefused(const ProviderID& id);
    // Those of configuredProviders() whose key was refused.
    std::vector<ProviderID> refusedProviders();
    // Stores the key trimmed of white space. Throws LLMError invalidRequest
    // "That does not look like an API key." for fewer than 8 characters
    // (nothing stored) and the keyring's error; then forgets the provider's
    // cached client and catalogue.
    void setKey(const std::string& key, const ProviderID& id);
    // A missing key is fine; throws the keyring's error (caches kept).
    void removeKey(const ProviderID& id);

    // The registered provider, the cached client, or a client built from the
    // stored key. Throws LLMError missingCredential, or KeyUnreadable when
    // the keyring cannot be read; a request of a key's client throws
    // missingCredential once that key is removed, in any process.
    std::shared_ptr<LLMProvider> provider(const ProviderID& id) override;
    // The cached catalogue unless `refresh`; else the provider's live list,
    // cached. When the provider cannot be asked, the built-in rows with the
    // error's text (not cached). Never throws.
    ModelCatalogue models(const ProviderID& id, bool refresh, std::stop_token stop = {});
    // From the cached catalogue, then the built-in table, then a registered
    // provider's live list. Never throws.
    std::optional<ModelInfo> modelInfo(const ModelRef& model) override;
    // One tiny streamed request to the model, which every vendor judges the
    // key by. Never throws.
    ProviderTestResult test(const ModelRef& model, std::stop_token stop = {});

    bool allowsDevelopmentEnvironment() const { return m_allowDevelopmentEnvironment; }

private:
    struct KeyMemory;
    std::shared_ptr<LLMProvider> registered(const ProviderID& id);
    // Drops the provider's client and catalogue, and any built meanwhile.
    void forget(const ProviderID& id);
    // Records a registered provider's verdict; a client made from a key
    // records its own. Answers the verdict now held.
    bool judge(const ProviderID& id, const std::shared_ptr<LLMProvider>& client,
               std::optional<bool> refused);

    const security::KeyringStore m_keychain;
    const bool m_allowDevelopmentEnvironment;
    const std::map<ProviderID, providers::ProviderSettings> m_endpoints;
    // Shared with the clients made, which read the key through it.
    const std::shared_ptr<KeyMemory> m_memory;
    const std::shared_ptr<KeyVerdicts> m_verdicts; // shared with the clients made

    std::mutex m_mutex; // guards the members below
    std::map<ProviderID, std::shared_ptr<LLMProvider>> m_clients;
    std::map<ProviderID, std::shared_ptr<LLMProvider>> m_injected;
    std::map<ProviderID, std::vector<ModelInfo>> m_catalogs;
    std::set<ProviderID> m_refused; // registered providers' verdicts
    // Raised whenever a key changes, so that a client or catalogue fetched
    // with the old key is not cached afterwards.
    std::map<ProviderID, std::uint64_t> m_generation;
};

} // namespace tarq::services
