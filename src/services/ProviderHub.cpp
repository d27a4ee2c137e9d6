#include "services/ProviderHub.h"

#include "providers/ModelRegistry.h"
#include "providers/ProviderHealth.h"

#include "core/LLMError.h"
#include "core/Redactor.h"
#include "platform/SecretStore.h"
#include "security/KeyringError.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <variant>

namespace tarq::services {
namespace {

std::string trimmed(const std::string& text) {
    constexpr const char* blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string describe(const std::exception& error) {
    return error.what(); // an LLMError's what() is its user-facing text
}

bool isRefusedKey(const std::exception& error) {
    const auto* failure = dynamic_cast<const LLMError*>(&error);
    return failure && failure->is<LLMError::Authentication>();
}

// The key stored now; nullopt when there is none. Throws KeyringError when
// the keyring cannot tell.
std::optional<std::string> readKey(const security::KeyringStore& keychain, const ProviderID& id) {
    auto stored = keychain.get(security::KeyringStore::providerAccount(id.rawValue));
    if (stored && !stored->empty())
        return stored;
    return std::nullopt;
}

bool isUnanswered(const security::KeyringError& error) {
    return error.osStatus() == platform::SecretStoreError::kUnanswered;
}

struct Told {
    std::string message;
    std::optional<std::string> detail;
};

std::optional<std::string> vendorText(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    return text;
}

// A failed test in our words; what the vendor itself said is only the detail.
Told testFailure(const LLMError& error, const ModelRef& model) {
    const std::string vendor = model.provider.displayName();
    return std::visit(
        [&](const auto& failure) -> Told {
            using E = LLMError;
            using T = std::decay_t<decltype(failure)>;
            if constexpr (std::is_same_v<T, E::Authentication>)
                return {vendor + " refused the key: the test request was not accepted.",
                        vendorText(failure.message)};
            else if constexpr (std::is_same_v<T, E::InvalidRequest>)
                return {vendor + " did not accept the test request.", vendorText(failure.message)};
            else if constexpr (std::is_same_v<T, E::ModelNotFound>)
                return {vendor + " does not offer the model " + model.model + ".",
                        vendorText(failure.text)};
            else if constexpr (std::is_same_v<T, E::ContextTooLong> || std::is_same_v<T, E::Unsupported>)
                return {vendor + " did not accept the test request for " + model.model + ".",
                        vendorText(failure.message)};
            else if constexpr (std::is_same_v<T, E::Server>)
                return {vendor + " answered the test request with an error (HTTP " +
                            std::to_string(failure.status) + ").",
                        vendorText(failure.message)};
            else if constexpr (std::is_same_v<T, E::Network>) // the transport's words, not the vendor's
                return {vendor + " could not be reached: " + failure.message, std::nullopt};
            else if constexpr (std::is_same_v<T, E::Decoding>)
                return {vendor + "'s answer could not be read: " + failure.message, std::nullopt};
            else // our own words already: no key, rate limited, overloaded, canceled
                return {error.errorDescription(), std::nullopt};
        },
        error.errorCase());
}

// What the vendor said about one key, from whichever request it answered. It
// holds the key as the client it belongs to does.
struct KeyJudge {
    ProviderID provider;
    std::string key;
    std::shared_ptr<KeyVerdicts> verdicts;

    void answered() const { verdicts->record(provider, key, false); }
    void failed(const std::exception& error) const {
        // Only a refusal is a verdict: a network failure leaves the last one.
        if (isRefusedKey(error))
            verdicts->record(provider, key, true);
    }
};

// A reply that tells its judge the vendor's verdict: accepted once the vendor
// answers at all, refused when it fails the request for the key.
class JudgedStream final : public LLMEventStream {
public:
    JudgedStream(std::unique_ptr<LLMEventStream> inner, std::shared_ptr<const KeyJudge> judge)
        : m_inner(std::move(inner)), m_judge(std::move(judge)) {}

    std::optional<LLMStreamEvent> next() override {
        try {
            auto event = m_inner->next();
            if (!m_answered) {
                m_answered = true;
                m_judge->answered();
            }
            return event;
        } catch (const std::exception& error) {
            m_judge->failed(error);
            throw;
        }
    }

private:
    std::unique_ptr<LLMEventStream> m_inner;
    std::shared_ptr<const KeyJudge> m_judge;
    bool m_answered = false;
};

// A client made from the stored key, which it reads again before each
// request: a key changed since, in this process or another, gets a client of
// its own, so that the next request, also of a run under way, uses it; a key
// removed since fails the request as missing; a keyring that cannot be read
// just now leaves the key last read in use. Every request, for a run, a
// listing or a test, tells the verdicts what the vendor thought of its key.
class JudgedProvider final : public LLMProvider {
public:
    using Make = std::function<std::shared_ptr<LLMProvider>(const std::string& key)>;
    using Read = std::function<std::optional<std::string>()>;

    JudgedProvider(ProviderID id, const std::string& key, Make make, Read read,
                   std::shared_ptr<KeyVerdicts> verdicts)
        : m_id(std::move(id)), m_make(std::move(make)), m_read(std::move(read)),
          m_verdicts(std::move(verdicts)), m_current(made(key)) {}

    ProviderID id() const override { return m_id; }

    std::vector<ModelInfo> listModels(std::stop_token stop) override {
        const auto client = current();
        try {
            auto listed = client.inner->listModels(std::move(stop));
            // A vendor that lists its catalogue to anyone said nothing about the key.
            if (providers::ProviderHealth::listingJudgesKey(m_id))
                client.judge->answered();
            return listed;
        } catch (const std::exception& error) {
            client.judge->failed(error);
            throw;
        }
    }

    std::unique_ptr<LLMEventStream> stream(const LLMRequest& request, std::stop_token stop) override {
        const auto client = current();
        try {
            return std::make_unique<JudgedStream>(client.inner->stream(request, std::move(stop)),
                                                  client.judge);
        } catch (const std::exception& error) {
            client.judge->failed(error);
            throw;
        }
    }

private:
    struct Client {
        std::shared_ptr<LLMProvider> inner;
        std::shared_ptr<const KeyJudge> judge;
    };

    Client made(const std::string& key) const {
        Redactor::shared().registerSecret(key);
        return {m_make(key), std::make_shared<const KeyJudge>(KeyJudge{m_id, key, m_verdicts})};
    }

    // The client of the key stored now.
    Client current() {
        std::optional<std::string> stored;
        try {
            stored = m_read(); // the keyring, outside the lock
        } catch (const security::KeyringError&) {
            // A keyring that does not answer says nothing about the key.
            std::lock_guard lock(m_mutex);
            return m_current;
        }
        if (!stored)
            throw LLMError::missingCredential(m_id);
        std::lock_guard lock(m_mutex);
        if (*stored != m_current.judge->key)
            m_current = made(*stored);
        return m_current;
    }

    const ProviderID m_id;
    const Make m_make;
    const Read m_read;
    const std::shared_ptr<KeyVerdicts> m_verdicts;
    std::mutex m_mutex; // guards m_current
    Client m_current;
};

} // namespace

// The keyring's last answer about each provider's key, which a reading that
// fails shows in its place; every reading of a key goes through it.
struct ProviderHub::KeyMemory {
    struct Known {
        std::optional<std::string> masked; // none: no key was stored
        bool refused = false;
    };

    explicit KeyMemory(security::KeyringStore store) : keychain(std::move(store)) {}

    // The key stored now, remembered. Throws KeyringError when the keyring
    // cannot tell.
    std::optional<std::string> read(const ProviderID& id) {
        auto stored = readKey(keychain, id);
        remember(id, stored);
        return stored;
    }
    // For what only judges a key: an unreadable keyring counts as no key.
    std::optional<std::string> readOrNone(const ProviderID& id) {
        try {
            return read(id);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    void remember(const ProviderID& id, const std::optional<std::string>& stored) {
        std::lock_guard lock(mutex);
        auto& last = known[id];
        last.masked = stored ? std::optional(security::KeyringStore::masked(*stored)) : std::nullopt;
        if (!stored)
            last.refused = false;
    }
    void rememberRefused(const ProviderID& id, bool refused) {
        std::lock_guard lock(mutex);
        known[id].refused = refused;
    }
    std::optional<Known> last(const ProviderID& id) {
        std::lock_guard lock(mutex);
        const auto found = known.find(id);
        return found == known.end() ? std::nullopt : std::optional(found->second);
    }

    const security::KeyringStore keychain;
    std::mutex mutex; // guards known
    std::map<ProviderID, Known> known;
};

KeyUnreadable::KeyUnreadable(const ProviderID& provider, const security::KeyringError& error)
    : std::runtime_error(isUnanswered(error)
                             ? "The keyring did not answer, so the API key for " +
                                   provider.displayName() +
                                   " could not be read. Try again in a moment."
                             : "The API key for " + provider.displayName() +
                                   " could not be read from the keyring: " + error.what()) {}

ProviderHub::ProviderHub(security::KeyringStore keychain, bool allowDevelopmentEnvironment,
                         std::map<ProviderID, providers::ProviderSettings> endpoints,
                         persistence::TARQStore* verdicts)
    : m_keychain(std::move(keychain)), m_allowDevelopmentEnvironment(allowDevelopmentEnvironment),
      m_endpoints(std::move(endpoints)), m_memory(std::make_shared<KeyMemory>(m_keychain)),
      // The memory, not this hub: clients that outlive the hub keep the verdicts.
      m_verdicts(std::make_shared<KeyVerdicts>(verdicts, [memory = m_memory](const ProviderID& id) {
          return memory->readOrNone(id);
      })) {}

void ProviderHub::registerProvider(std::shared_ptr<LLMProvider> provider) {
    const ProviderID id = provider->id();
    std::lock_guard lock(m_mutex);
    m_injected.insert_or_assign(id, std::move(provider));
}

std::shared_ptr<LLMProvider> ProviderHub::registered(const ProviderID& id) {
    std::lock_guard lock(m_mutex);
    auto found = m_injected.find(id);
    return found == m_injected.end() ? nullptr : found->second;
}

KeyState ProviderHub::keyState(const ProviderID& id) {
    KeyState state;
    std::optional<std::string> stored;
    try {
        stored = m_memory->read(id);
        state.presence = stored ? KeyPresence::stored : KeyPresence::none;
        if (stored)
            state.masked = security::KeyringStore::masked(*stored);
    } catch (const security::KeyringError& error) {
        state.presence = KeyPresence::unreadable;
        state.problem = KeyUnreadable(id, error).what();
        if (const auto last = m_memory->last(id)) {
            state.lastKnown = true;
            state.masked = last->masked;
            state.refused = last->refused;
        }
    }
    if (registered(id)) {
        // It shadows the keyring, whatever the keyring answered.
        state = KeyState{.presence = KeyPresence::stored, .masked = state.masked};
        state.source = KeySource::keychain;
        std::lock_guard lock(m_mutex);
        state.refused = m_refused.contains(id);
        return state;
    }
    state.source = state.masked ? KeySource::keychain : KeySource::none;
    if (stored) {
        state.refused = m_verdicts->isRefused(id, *stored);
        m_memory->rememberRefused(id, state.refused);
    }
    return state;
}

bool ProviderHub::keyringAnswers() {
    return m_keychain.answers();
}

KeySource ProviderHub::keySource(const ProviderID& id) {
    return keyState(id).source;
}

std::vector<std::pair<ProviderID, KeyState>> ProviderHub::keyStates() {
    std::vector<ProviderID> ids(ProviderID::all().begin(), ProviderID::all().end());
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, provider] : m_injected) {
            if (std::ranges::find(ProviderID::all(), id) == ProviderID::all().end())
                ids.push_back(id);
        }
    }
    std::vector<std::pair<ProviderID, KeyState>> states;
    for (const auto& id : ids)
        states.emplace_back(id, keyState(id));
    return states;
}

std::vector<ProviderID> ProviderHub::configuredIn(const std::vector<std::pair<ProviderID, KeyState>>& states) {
    std::vector<ProviderID> ids;
    for (const auto& [id, state] : states) {
        if (state.source != KeySource::none)
            ids.push_back(id);
    }
    return ids;
}

std::vector<ProviderID> ProviderHub::configuredProviders() {
    return configuredIn(keyStates());
}

std::optional<std::string> ProviderHub::maskedKey(const ProviderID& id) {
    return keyState(id).masked;
}

void ProviderHub::setKey(const std::string& key, const ProviderID& id) {
    const std::string value = trimmed(key);
    if (value.size() < 8)
        throw LLMError::invalidRequest("That does not look like an API key.");
    m_keychain.set(value, security::KeyringStore::providerAccount(id.rawValue));
    Redactor::shared().registerSecret(value);
    m_memory->remember(id, value);
    forget(id);
}

void ProviderHub::removeKey(const ProviderID& id) {
    m_keychain.deleteAccount(security::KeyringStore::providerAccount(id.rawValue));
    m_memory->remember(id, std::nullopt);
    forget(id);
}

void ProviderHub::forget(const ProviderID& id) {
    {
        std::lock_guard lock(m_mutex);
        m_clients.erase(id);
        m_catalogs.erase(id);
        m_refused.erase(id);
        ++m_generation[id];
    }
    m_memory->rememberRefused(id, false);
    m_verdicts->forget(id);
}

bool ProviderHub::judge(const ProviderID& id, const std::shared_ptr<LLMProvider>& client,
                        std::optional<bool> refused) {
    if (client && refused && !std::dynamic_pointer_cast<JudgedProvider>(client)) {
        std::lock_guard lock(m_mutex);
        if (*refused)
            m_refused.insert(id);
        else
            m_refused.erase(id);
    }
    return keyRefused(id);
}

bool ProviderHub::keyRefused(const ProviderID& id) {
    return keyState(id).refused;
}

std::vector<ProviderID> ProviderHub::refusedProviders() {
    std::vector<ProviderID> ids;
    for (const auto& [id, state] : keyStates()) {
        if (state.source != KeySource::none && state.refused)
            ids.push_back(id);
    }
    return ids;
}

std::shared_ptr<LLMProvider> ProviderHub::provider(const ProviderID& id) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_injected.find(id); found != m_injected.end())
            return found->second;
        if (auto found = m_clients.find(id); found != m_clients.end())
            return found->second;
        generation = m_generation[id];
    }
    std::optional<std::string> stored;
    try {
        stored = m_memory->read(id);
    } catch (const security::KeyringError& error) {
        throw KeyUnreadable(id, error);
    }
    if (!stored)
        throw LLMError::missingCredential(id);
    const auto endpoint = m_endpoints.find(id);
    const auto settings =
        endpoint == m_endpoints.end() ? providers::ProviderSettings{} : endpoint->second;
    std::shared_ptr<LLMProvider> made = std::make_shared<JudgedProvider>(
        id, *stored,
        [id, settings](const std::string& key) {
            return std::shared_ptr<LLMProvider>(
                providers::ProviderFactory::make(id, key, settings));
        },
        [id, memory = m_memory] { return memory->read(id); }, m_verdicts);

    std::lock_guard lock(m_mutex);
    // A caller that got here first keeps its client, so one key serves
    // through one client; a key changed meanwhile leaves this one uncached.
    if (auto found = m_clients.find(id); found != m_clients.end())
        return found->second;
    if (m_generation[id] == generation)
        m_clients.emplace(id, made);
    return made;
}

ModelCatalogue ProviderHub::models(const ProviderID& id, bool refresh, std::stop_token stop) {
    std::uint64_t generation = 0;
    std::optional<std::vector<ModelInfo>> cached;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_catalogs.find(id); !refresh && found != m_catalogs.end())
            cached = found->second;
        generation = m_generation[id];
    }
    if (cached)
        return {std::move(*cached), std::nullopt, keyRefused(id)};
    std::shared_ptr<LLMProvider> client;
    try {
        client = provider(id);
        auto listed = client->listModels(stop);
        {
            std::lock_guard lock(m_mutex);
            if (m_generation[id] == generation)
                m_catalogs.insert_or_assign(id, listed);
        }
        const bool refused = judge(id, client,
                                   providers::ProviderHealth::listingJudgesKey(id)
                                       ? std::optional<bool>(false)
                                       : std::nullopt);
        return {std::move(listed), std::nullopt, refused};
    } catch (const std::exception& error) {
        const bool refused =
            judge(id, client, isRefusedKey(error) ? std::optional<bool>(true) : std::nullopt);
        return {providers::ModelRegistry::models(id), describe(error), refused};
    }
}

std::optional<ModelInfo> ProviderHub::modelInfo(const ModelRef& model) {
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_catalogs.find(model.provider); found != m_catalogs.end()) {
            auto entry = std::ranges::find(found->second, model.model, &ModelInfo::id);
            if (entry != found->second.end())
                return *entry;
        }
    }
    if (auto info = providers::ModelRegistry::info(model.provider, model.model))
        return info;
    auto injected = registered(model.provider);
    if (!injected)
        return std::nullopt;
    try {
        auto listed = injected->listModels({});
        auto entry = std::ranges::find(listed, model.model, &ModelInfo::id);
        if (entry != listed.end())
            return *entry;
    } catch (const std::exception&) {
        // Unknown: limits and prices are then unknown to the caller.
    }
    return std::nullopt;
}

ProviderTestResult ProviderHub::test(const ModelRef& model, std::stop_token stop) {
    std::shared_ptr<LLMProvider> client;
    try {
        client = provider(model.provider);
    } catch (const std::exception& error) {
        return {model, false, 0, describe(error)};
    }
    const auto health = providers::ProviderHealth::check(*client, model.model, stop);
    ProviderTestResult result{model, health.ok, health.latencyMs};
    std::optional<bool> verdict;
    if (health.ok)
        verdict = false; // the vendor answered a request that needs an accepted key
    if (health.error) {
        if (health.error->is<LLMError::Authentication>())
            verdict = true;
        auto told = testFailure(*health.error, model);
        result.message = std::move(told.message);
        result.detail = std::move(told.detail);
    } else if (health.message) {
        result.message = health.message;
    }
    result.keyRefused = judge(model.provider, client, verdict);
    return result;
}

} // namespace tarq::services
