#include "ui/drafts/DraftStore.h"

#include "core/Coding.h"
#include "core/JSONValue.h"
#include "core/SHA256.h"
#include "core/UUID.h"
#include "persistence/TARQStore.h"
#include "platform/SecretStore.h"
#include "security/KeyringError.h"
#include "security/KeyringStore.h"
#include "skills/SkillFiles.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace tarq::ui {

namespace {

// A draft as stored: a key's text stands in the keyring, under `account`.
struct StoredDraft {
    std::string key;
    std::string owner;
    std::optional<std::string> text;
    std::string noun;
    std::string name;
    std::optional<std::string> account;
    // A key's stand-in for its text in the names' revisions: renewed whenever the text changes.
    std::optional<std::string> revision;
};
TARQ_CODABLE(StoredDraft, key, owner, text, noun, name, account, revision);
struct StoredWork {
    std::vector<StoredDraft> drafts;
    std::vector<std::string> names;
    // Names this data folder in its keyring accounts; made once, kept across moves.
    std::string folder;
    // Each name's revision, in the order of `names`, and those a note named.
    // A record of an earlier version has neither: its names are all untold.
    std::optional<std::vector<std::string>> revisions;
    std::optional<std::vector<std::string>> told;
};
TARQ_CODABLE(StoredWork, drafts, names, folder, revisions, told);

// What an end could not keep, recorded by the process that ended (`end`)
// with the ticket of the write it was up to.
struct StoredNote {
    std::string name;
    std::string reason;
    std::string end;
    std::int64_t ticket = 0;
};
TARQ_CODABLE(StoredNote, name, reason, end, ticket);
struct StoredNotes {
    std::vector<StoredNote> notes;
};
TARQ_CODABLE(StoredNotes, notes);

// The records of earlier versions, read once and replaced by the next write:
// the typed drafts with their text, and the keys, whose text is in the keyring.
struct LegacyDraft {
    std::string key;
    std::optional<std::string> text;
    std::string noun;
    std::string name;
};
TARQ_CODABLE(LegacyDraft, key, text, noun, name);
struct LegacyDrafts {
    std::vector<LegacyDraft> drafts;
};
TARQ_CODABLE(LegacyDrafts, drafts);

constexpr auto kCollection = "typedText";
constexpr auto kID = "kept";
constexpr auto kNotesID = "notKept";
// Beside the database, where the notes go when the database takes no write.
constexpr auto kNotesFile = "not-kept.json";
constexpr auto kLegacyID = "drafts";
constexpr auto kLegacySecretID = "secretDrafts";
std::string legacyAccount(const std::string& key) { return "draft." + key; }

std::atomic<std::uint64_t> tickets{0};
// Guards written, the ticket of the last write made; unrecorded, the keyring
// accounts this process set for a data folder (by its database) that no
// record names, since the record's write failed after the keyring took the
// key; and swept, the data folders whose keyring items a write has looked over.
std::mutex writing;
std::uint64_t written = 0;
std::map<std::string, std::set<std::string>> unrecorded;
std::set<std::string> swept;
// Guards the notes of what was not kept, in the store and in their file;
// never held while the keyring is asked.
std::mutex noting;
// Guards seenKeys: the digest of each key's text as this process last read
// or wrote it, by account, to tell whether it changed (never stored).
std::mutex seeing;
std::map<std::string, std::string> seenKeys;

// This process among the ends that recorded notes.
const std::string& thisEnd() {
    static const std::string end = randomUUIDString();
    return end;
}

std::string digest(const std::string& text) { return SHA256::hex(text); }

std::string accountPrefix(const std::string& folder) { return "draft." + folder + "."; }

std::string databaseOf(const persistence::TARQStore& store) {
    return store.url() ? store.url()->string() : std::string();
}

void sawKey(const std::string& account, const std::string& text) {
    const std::lock_guard lock(seeing);
    seenKeys[account] = digest(text);
}
bool sawKeyAs(const std::string& account, const std::string& text) {
    const std::lock_guard lock(seeing);
    const auto seen = seenKeys.find(account);
    return seen != seenKeys.end() && seen->second == digest(text);
}

// A name's revision: what it stands for and its drafts as stored (a key by
// its stand-in); the name itself only where it has neither, since a
// workflow's may read as its id until the library is read.
std::string revisionOf(const std::string& name, const std::map<std::string, std::string>& contents,
                       const std::vector<StoredDraft>& drafts) {
    std::string whole;
    if (const auto content = contents.find(name); content != contents.end())
        whole += content->second;
    for (const auto& draft : drafts)
        if (draft.name == name) {
            for (const auto* part : {&draft.key, &draft.owner})
                whole += '\0' + *part;
            whole += '\0' + (draft.account ? "key " + draft.revision.value_or("") : draft.text.value_or(""));
        }
    return digest(whole.empty() ? "name\0" + name : whole);
}

// Why the keyring did not take a key, in the person's words.
std::string keyringReason(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const security::KeyringError& error) {
        if (error.osStatus() == platform::SecretStoreError::kUnanswered)
            return "the keyring did not answer";
        return std::string("the keyring refused it: ") + error.what();
    } catch (const std::exception& error) {
        return std::string("the keyring failed: ") + error.what();
    }
}

std::optional<std::filesystem::path> notesFile(const persistence::TARQStore& store) {
    if (!store.url())
        return std::nullopt;
    return store.url()->parent_path() / kNotesFile;
}

// The notes as recorded, the store's and the file's; `noting` held.
std::vector<StoredNote> readNotes(persistence::TARQStore& store) {
    std::vector<StoredNote> notes;
    try {
        if (const auto stored = store.get<StoredNotes>(kCollection, kNotesID))
            notes = stored->notes;
    } catch (const std::exception&) {
    }
    if (const auto file = notesFile(store)) {
        std::ifstream in(*file);
        std::stringstream text;
        text << in.rdbuf();
        try {
            if (in && !text.str().empty())
                std::ranges::move(decode<StoredNotes>(JSONValue::parse(text.str())).notes,
                                  std::back_inserter(notes));
        } catch (const std::exception&) {
        }
    }
    return notes;
}

// Replaces the notes: in the store, else in the file; `noting` held. Never throws.
void writeNotes(persistence::TARQStore& store, const std::vector<StoredNote>& notes) noexcept {
    const auto file = notesFile(store);
    try {
        if (notes.empty())
            store.remove(kCollection, kNotesID);
        else
            store.put(StoredNotes{notes}, kCollection, kNotesID);
        if (file) {
            std::error_code ignored;
            std::filesystem::remove(*file, ignored);
        }
        return;
    } catch (const std::exception&) {
    }
    try {
        if (file && !notes.empty())
            skills::files::writeAtomically(*file, encode(StoredNotes{notes}).serialized());
    } catch (const std::exception&) {
    }
}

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

bool DraftStore::write(const KeptWork& work, std::uint64_t ticket, const KeptAlongside& alongside) const {
    const std::lock_guard lock(writing);
    if (ticket < written)
        return false;
    written = ticket;
    const auto before = m_store.get<StoredWork>(kCollection, kID);
    StoredWork stored;
    stored.names = work.names;
    const bool newFolder = !before || before->folder.empty();
    stored.folder = newFolder ? randomUUIDString() : before->folder;
    // A key goes into the keyring under a folder a record names already, so
    // that the next start finds the item of a write cut short after it.
    if (newFolder && std::ranges::any_of(work.drafts, &KeptDraft::secret)) {
        StoredWork named = before.value_or(StoredWork{});
        named.folder = stored.folder;
        try {
            m_store.put(named, kCollection, kID);
        } catch (const std::exception&) {
            // The write below meets the same store; what it fails to record is remembered.
        }
    }
    std::set<std::string> accounts;
    // A keyring that fails costs the keys only: the other drafts are written.
    std::exception_ptr keyringFailure;
    std::vector<NotKept> notTaken;
    for (const auto& draft : work.drafts) {
        StoredDraft entry{draft.key, draft.owner, std::nullopt, draft.noun, draft.name, std::nullopt, std::nullopt};
        if (!draft.secret) {
            entry.text = draft.text;
            stored.drafts.push_back(std::move(entry));
            continue;
        }
        const std::string account =
            accountPrefix(stored.folder) + (draft.owner.empty() ? draft.key : draft.owner);
        try {
            m_keychain.set(draft.text, account, keyringLabel(draft));
        } catch (...) {
            if (!keyringFailure)
                keyringFailure = std::current_exception();
            notTaken.push_back({draft.name, keyringReason(std::current_exception())});
            continue;
        }
        accounts.insert(account);
        entry.account = account;
        // The same text as this process last saw keeps its stand-in, so an unchanged key stays told.
        if (before && sawKeyAs(account, draft.text))
            for (const auto& earlier : before->drafts)
                if (earlier.account == account)
                    entry.revision = earlier.revision;
        if (!entry.revision)
            entry.revision = randomUUIDString();
        sawKey(account, draft.text);
        stored.drafts.push_back(std::move(entry));
    }
    // A key the keyring did not take is not kept: the note names it among what could not be.
    std::erase_if(stored.names, [&](const std::string& name) {
        return std::ranges::find(notTaken, name, &NotKept::name) != notTaken.end() &&
               std::ranges::find(stored.drafts, name, &StoredDraft::name) == stored.drafts.end() &&
               !work.contents.contains(name);
    });
    stored.revisions.emplace();
    for (const auto& name : stored.names)
        stored.revisions->push_back(revisionOf(name, work.contents, stored.drafts));
    // What a note named stays told while its revision stays.
    if (before && before->told) {
        stored.told.emplace();
        for (const auto& revision : *before->told)
            if (std::ranges::find(*stored.revisions, revision) != stored.revisions->end())
                stored.told->push_back(revision);
    }
    try {
        std::optional<JSONValue> document;
        if (!stored.drafts.empty() || !stored.names.empty())
            document = encode(stored);
        const auto writeKept = [&](bool withAlongside) {
            std::vector<persistence::TARQStore::DocumentWrite> writes;
            if (withAlongside)
                for (const auto& record : alongside.records)
                    writes.push_back({record.collection, record.id, record.document});
            writes.push_back({kCollection, kID, std::move(document)});
            m_store.writeDocuments(writes);
        };
        if (!alongside.inOrder)
            writeKept(true);
        else if (!alongside.inOrder([&] { writeKept(true); }))
            writeKept(false);
    } catch (const std::exception&) {
        // The keys it set and no record names go at a later write that no longer holds them.
        for (const auto& account : accounts)
            if (!before || std::ranges::find(before->drafts, account, &StoredDraft::account) == before->drafts.end())
                unrecorded[databaseOf(m_store)].insert(account);
        // Nothing of it is kept: the next start says so, from the file if the database takes nothing.
        const std::string reason = "the data folder could not be written";
        const std::lock_guard notesLock(noting);
        auto notes = readNotes(m_store);
        std::erase_if(notes, [](const StoredNote& note) { return note.end == thisEnd(); });
        for (const auto& name : stored.names)
            notes.push_back({name, reason, thisEnd(), static_cast<std::int64_t>(ticket)});
        for (const auto& lost : notTaken)
            notes.push_back({lost.name, lost.reason, thisEnd(), static_cast<std::int64_t>(ticket)});
        writeNotes(m_store, notes);
        throw;
    }
    {
        // Written: what this process noted before as not kept is replaced by what this write did not keep.
        const std::lock_guard notesLock(noting);
        auto notes = readNotes(m_store);
        const auto had = notes.size();
        std::erase_if(notes, [ticket](const StoredNote& note) {
            return note.end == thisEnd() && static_cast<std::uint64_t>(note.ticket) < ticket;
        });
        for (const auto& lost : notTaken)
            notes.push_back({lost.name, lost.reason, thisEnd(), static_cast<std::int64_t>(ticket)});
        if (notes.size() != had || !notTaken.empty())
            writeNotes(m_store, notes);
    }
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
    if (const auto left = unrecorded.extract(databaseOf(m_store)))
        for (const auto& account : left.mapped())
            if (!accounts.contains(account))
                drop(account);
    // Once a process: the items an earlier one set and could not record
    // (kill -9 between the keyring and the record) are found by listing.
    if (!swept.contains(stored.folder)) {
        try {
            const auto prefix = accountPrefix(stored.folder);
            for (const auto& account : m_keychain.accounts())
                if (account.starts_with(prefix) && !accounts.contains(account))
                    drop(account);
            swept.insert(stored.folder);
        } catch (const std::exception&) {
            // Looked over at a later write.
        }
    }
    if (const auto legacy = m_store.get<LegacyDrafts>(kCollection, kLegacySecretID)) {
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
    {
        const std::lock_guard lock(noting);
        for (const auto& note : readNotes(m_store))
            if (note.end != thisEnd() &&
                std::ranges::find(kept.notKept, note.name, &NotKept::name) == kept.notKept.end())
                kept.notKept.push_back({note.name, note.reason});
    }
    // What did come back was kept after all (a later write took it).
    const auto cameBack = [&kept](const NotKept& lost) {
        return std::ranges::find(kept.drafts, lost.name, &KeptDraft::name) != kept.drafts.end();
    };
    if (const auto stored = m_store.get<StoredWork>(kCollection, kID)) {
        const auto& told = stored->told.value_or(std::vector<std::string>{});
        const bool revised = stored->revisions && stored->revisions->size() == stored->names.size();
        for (std::size_t at = 0; at < stored->names.size(); ++at) {
            const std::string revision = revised ? (*stored->revisions)[at] : std::string();
            if (revised && std::ranges::find(told, revision) != told.end())
                continue;
            kept.names.push_back(stored->names[at]);
            kept.revisions.push_back(revision);
        }
        for (const auto& draft : stored->drafts) {
            std::optional<std::string> text = draft.account ? secret(*draft.account) : draft.text;
            if (!text)
                continue;
            if (draft.account)
                sawKey(*draft.account, *text);
            kept.drafts.push_back({draft.key, draft.owner, std::move(*text), draft.noun, draft.name,
                                   draft.account.has_value()});
        }
        // Kept as an earlier write left it: what an end cut short lost is at most its last moment.
        std::erase_if(kept.notKept, [&](const NotKept& lost) {
            return cameBack(lost) || std::ranges::find(stored->names, lost.name) != stored->names.end();
        });
        return kept;
    }
    if (const auto legacy = m_store.get<LegacyDrafts>(kCollection, kLegacyID))
        for (const auto& draft : legacy->drafts)
            kept.drafts.push_back({draft.key, {}, draft.text.value_or(""), draft.noun, draft.name, false});
    if (const auto legacy = m_store.get<LegacyDrafts>(kCollection, kLegacySecretID))
        for (const auto& draft : legacy->drafts)
            if (auto text = secret(legacyAccount(draft.key)))
                kept.drafts.push_back({draft.key, {}, std::move(*text), draft.noun, draft.name, true});
    // A record of an earlier version names only its drafts.
    for (const auto& draft : kept.drafts)
        if (std::ranges::find(kept.names, draft.name) == kept.names.end())
            kept.names.push_back(draft.name);
    std::erase_if(kept.notKept, cameBack);
    return kept;
}

void DraftStore::told(const KeptWork& shown) const {
    if (!shown.notKept.empty()) {
        // Told: the notes of the ends before this process go.
        const std::lock_guard lock(noting);
        auto notes = readNotes(m_store);
        if (std::erase_if(notes, [](const StoredNote& note) { return note.end != thisEnd(); }) > 0)
            writeNotes(m_store, notes);
    }
    if (shown.names.empty())
        return;
    const std::lock_guard lock(writing);
    auto stored = m_store.get<StoredWork>(kCollection, kID);
    if (!stored)
        return;
    // A record of an earlier version has no revisions to mark: its names go, its drafts stay.
    if (!stored->revisions) {
        stored->names.clear();
    } else {
        auto told = stored->told.value_or(std::vector<std::string>{});
        for (const auto& revision : shown.revisions)
            if (std::ranges::find(*stored->revisions, revision) != stored->revisions->end() &&
                std::ranges::find(told, revision) == told.end())
                told.push_back(revision);
        stored->told = std::move(told);
    }
    if (stored->drafts.empty() && stored->names.empty())
        m_store.remove(kCollection, kID);
    else
        m_store.put(*stored, kCollection, kID);
}

void DraftStore::recordEnding(const std::vector<std::string>& names, std::uint64_t ticket) const noexcept {
    try {
        const std::lock_guard lock(noting);
        auto notes = readNotes(m_store);
        bool added = false;
        for (const auto& name : names) {
            // What an earlier write of this process could not keep keeps its reason.
            if (std::ranges::any_of(notes, [&](const StoredNote& note) {
                    return note.end == thisEnd() && note.name == name;
                }))
                continue;
            notes.push_back({name, "TARQ OS Automation ended before it was kept", thisEnd(),
                             static_cast<std::int64_t>(ticket)});
            added = true;
        }
        if (added)
            writeNotes(m_store, notes);
    } catch (const std::exception&) {
    }
}

} // namespace tarq::ui
