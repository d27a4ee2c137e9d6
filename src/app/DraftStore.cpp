#include "app/DraftStore.h"

#include "core/Coding.h"
#include "core/UUID.h"
#include "persistence/TARQStore.h"
#include "security/KeyringStore.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace tarq::app {

namespace {

// A draft as stored: a key's text stands in the keyring, under `account`.
struct StoredDraft {
    std::string key;
    std::string owner;
    std::optional<std::string> text;
    std::string noun;
    std::string name;
    std::optional<std::string> account;
};
TARQ_CODABLE(StoredDraft, key, owner, text, noun, name, account);
struct StoredWork {
    std::vector<StoredDraft> drafts;
    std::vector<std::string> names;
    // Names this data folder in its keyring accounts; made once, kept across moves.
    std::string folder;
};
TARQ_CODABLE(StoredWork, drafts, names, folder);

// The records of earlier versions, read once and replaced by the next write.
struct LegacyDraft {
    std::string key;
    std::string text;
    std::string noun;
    std::string name;
};
TARQ_CODABLE(LegacyDraft, key, text, noun, name);
struct LegacyDrafts {
    std::vector<LegacyDraft> drafts;
};
TARQ_CODABLE(LegacyDrafts, drafts);
struct LegacySecret {
    std::string key;
    std::string noun;
    std::string name;
};
TARQ_CODABLE(LegacySecret, key, noun, name);
struct LegacySecrets {
    std::vector<LegacySecret> drafts;
};
TARQ_CODABLE(LegacySecrets, drafts);

constexpr auto kCollection = "typedText";
constexpr auto kID = "kept";
constexpr auto kLegacyID = "drafts";
constexpr auto kLegacySecretID = "secretDrafts";
std::string legacyAccount(const std::string& key) { return "draft." + key; }

std::atomic<std::uint64_t> tickets{0};
// Guards written: the ticket of the last write made.
std::mutex writing;
std::uint64_t written = 0;

} // namespace

DraftStore::DraftStore(persistence::TARQStore& store, const security::KeyringStore& keychain)
    : m_store(store), m_keychain(keychain) {}

std::uint64_t DraftStore::nextTicket() { return ++tickets; }

std::string DraftStore::keyringLabel(const KeptDraft& draft) {
    // The owner of a provider's key names the provider; the noun says what was typed.
    std::string what = draft.noun.empty() ? std::string("text") : draft.noun;
    const std::string providerPrefix = "provider.key:";
    if (draft.owner.starts_with(providerPrefix)) {
        static const std::pair<const char*, const char*> known[] = {
            {"openai", "OpenAI"}, {"anthropic", "Anthropic"}, {"openrouter", "OpenRouter"}};
        std::string provider = draft.owner.substr(providerPrefix.size());
        for (const auto& [id, shown] : known)
            if (provider == id)
                provider = shown;
        what = provider + " API key";
    }
    const bool vowel = !what.empty() && std::string_view("AEIOUaeiou").find(what.front()) != std::string_view::npos;
    return std::string("TARQ OS Automation: ") + (vowel ? "an " : "a ") + what + " typed and not saved";
}

bool DraftStore::write(const KeptWork& work, std::uint64_t ticket) const {
    const std::lock_guard lock(writing);
    if (ticket < written)
        return false;
    written = ticket;
    const auto before = m_store.get<StoredWork>(kCollection, kID);
    StoredWork stored;
    stored.names = work.names;
    stored.folder = before && !before->folder.empty() ? before->folder : randomUUIDString();
    std::set<std::string> accounts;
    // A keyring that fails costs the keys only: the other drafts are written.
    std::exception_ptr keyringFailure;
    for (const auto& draft : work.drafts) {
        StoredDraft entry{draft.key, draft.owner, std::nullopt, draft.noun, draft.name, std::nullopt};
        if (!draft.secret) {
            entry.text = draft.text;
            stored.drafts.push_back(std::move(entry));
            continue;
        }
        const std::string account =
            "draft." + stored.folder + "." + (draft.owner.empty() ? draft.key : draft.owner);
        try {
            m_keychain.set(draft.text, account, keyringLabel(draft));
        } catch (...) {
            if (!keyringFailure)
                keyringFailure = std::current_exception();
            continue;
        }
        accounts.insert(account);
        entry.account = account;
        stored.drafts.push_back(std::move(entry));
    }
    if (stored.drafts.empty() && stored.names.empty())
        m_store.remove(kCollection, kID);
    else
        m_store.put(stored, kCollection, kID);
    // Only once the record no longer names them: a key of a draft that ended goes.
    const auto drop = [this](const std::string& account) {
        try {
            m_keychain.deleteAccount(account);
        } catch (...) {
        }
    };
    if (before)
        for (const auto& draft : before->drafts)
            if (draft.account && !accounts.contains(*draft.account))
                drop(*draft.account);
    if (const auto legacy = m_store.get<LegacySecrets>(kCollection, kLegacySecretID)) {
        for (const auto& draft : legacy->drafts)
            drop(legacyAccount(draft.key));
        m_store.remove(kCollection, kLegacySecretID);
    }
    m_store.remove(kCollection, kLegacyID);
    if (keyringFailure)
        std::rethrow_exception(keyringFailure);
    return true;
}

KeptWork DraftStore::read() const {
    KeptWork kept;
    const auto secret = [this](const std::string& account) -> std::optional<std::string> {
        try {
            return m_keychain.get(account);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    if (const auto stored = m_store.get<StoredWork>(kCollection, kID)) {
        kept.names = stored->names;
        for (const auto& draft : stored->drafts) {
            std::optional<std::string> text = draft.account ? secret(*draft.account) : draft.text;
            if (!text)
                continue;
            kept.drafts.push_back({draft.key, draft.owner, std::move(*text), draft.noun, draft.name,
                                   draft.account.has_value()});
        }
        return kept;
    }
    if (const auto legacy = m_store.get<LegacyDrafts>(kCollection, kLegacyID))
        for (const auto& draft : legacy->drafts)
            kept.drafts.push_back({draft.key, {}, draft.text, draft.noun, draft.name, false});
    if (const auto legacy = m_store.get<LegacySecrets>(kCollection, kLegacySecretID))
        for (const auto& draft : legacy->drafts)
            if (auto text = secret(legacyAccount(draft.key)))
                kept.drafts.push_back({draft.key, {}, std::move(*text), draft.noun, draft.name, true});
    return kept;
}

void DraftStore::forgetNames() const {
    const std::lock_guard lock(writing);
    auto stored = m_store.get<StoredWork>(kCollection, kID);
    if (!stored || stored->names.empty())
        return;
    stored->names.clear();
    if (stored->drafts.empty())
        m_store.remove(kCollection, kID);
    else
        m_store.put(*stored, kCollection, kID);
}

} // namespace tarq::app
