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
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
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
// The keyring items a write ended and the keyring did not delete yet.
constexpr auto kLeftID = "keyringLeft";
// Beside the database, where the notes go when the database takes no write.
constexpr auto kNotesFile = "not-kept.json";
// Beside the database, named after it: the identity its keyring items carry.
constexpr auto kIdentitySuffix = ".keyring.json";
constexpr auto kLegacyID = "drafts";
constexpr auto kLegacySecretID = "secretDrafts";
std::string legacyAccount(const std::string& key) { return "draft." + key; }

// The keyring items a write ended and could not delete yet, tried again at later writes.
struct StoredLeft {
    std::vector<std::string> accounts;
};
TARQ_CODABLE(StoredLeft, accounts);

// A data folder's identity for its keyring items, with the database it was
// made for: a copy found while that database still holds the same identity
// makes its own.
struct StoredIdentity {
    std::string id;
    std::string database;
};
TARQ_CODABLE(StoredIdentity, id, database);

std::atomic<std::uint64_t> tickets{0};

// What this process knows of one data folder's drafts.
struct FolderState {
    // The ticket of the last write made.
    std::uint64_t written = 0;
    std::optional<std::string> identity;
    // Whether a write has looked over the items under its identity.
    bool swept = false;
    // Items this process set that no record names (a later write came
    // first, the record's write failed): they go at a later write.
    std::set<std::string> unrecorded;
};
// Guards folders and inFlight. Held for the store's writes, never while the
// keyring is asked, so that text is written without waiting on it.
std::mutex state;
std::map<std::string, FolderState> folders;
// The items being set now, which no record names yet: no sweep takes them.
std::set<std::string> inFlight;
// Guards the notes of what was not kept, in the store and in their file;
// never held while the keyring is asked.
std::mutex noting;
// Guards seenKeys: the digest of each key's text as this process last read
// or wrote it, by account, to tell whether it changed (never stored).
std::mutex seeing;
std::map<std::string, std::string> seenKeys;

// Guards the keyring's answers and the end's bound; the keyring's calls run
// on threads of their own, which nothing waits for past that bound.
std::mutex asking;
std::condition_variable answered;
std::optional<std::chrono::steady_clock::time_point> endDeadline;

constexpr auto kUnanswered = "the keyring did not answer";

// This process among the ends that recorded notes.
const std::string& thisEnd() {
    static const std::string end = randomUUIDString();
    return end;
}

std::string digest(const std::string& text) { return SHA256::hex(text); }

// An earlier version named a provider's key by its field's label ("the text
// typed in “OpenAI API key”"); it reads as the key's field names it now, so
// that every sentence says the same of one key.
std::string currentName(const std::string& name) {
    static const std::string before = "the text typed in \u201c";
    static const std::string after = " API key\u201d";
    if (name.size() <= before.size() + after.size() || !name.starts_with(before) || !name.ends_with(after))
        return name;
    const auto provider = name.substr(before.size(), name.size() - before.size() - after.size());
    if (provider.find_first_of("\u201c\u201d") != std::string::npos)
        return name;
    return "the " + provider + " API key you entered";
}

std::string accountPrefix(const std::string& folder) { return "draft." + folder + "."; }

std::string databaseOf(const persistence::TARQStore& store) {
    if (store.url())
        return store.url()->string();
    // A store of no file: only this process knows it.
    return "memory:" + std::to_string(reinterpret_cast<std::uintptr_t>(&store));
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
        if (draft.name == name && (draft.text || draft.account)) {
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
            return kUnanswered;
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

std::optional<StoredIdentity> readIdentity(const std::filesystem::path& database) {
    std::ifstream in(database.string() + kIdentitySuffix);
    std::stringstream text;
    text << in.rdbuf();
    try {
        if (in && !text.str().empty())
            return decode<StoredIdentity>(JSONValue::parse(text.str()));
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The data folder's identity, made once and kept beside its database: a
// moved folder keeps it, a copy found beside its original still holding it
// makes its own. A folder of an earlier version takes the one its record
// names: two copies of one that neither start has opened since cannot be
// told apart (its record and its items name no path), so both take it.
// `state` held.
std::string identityOf(persistence::TARQStore& store, FolderState& folder,
                       const std::optional<StoredWork>& record) {
    if (folder.identity)
        return *folder.identity;
    std::string id;
    if (!store.url()) {
        id = record && !record->folder.empty() ? record->folder : randomUUIDString();
        return *(folder.identity = id);
    }
    std::error_code ignored;
    const auto here = std::filesystem::weakly_canonical(*store.url(), ignored).string();
    const auto known = readIdentity(*store.url());
    if (known && !known->id.empty()) {
        id = known->id;
        if (known->database != here) {
            const auto original = readIdentity(known->database);
            // Its original is still there with this identity: this is a copy.
            if (original && original->id == known->id && std::filesystem::exists(known->database, ignored))
                id = randomUUIDString();
        }
    } else {
        id = record && !record->folder.empty() ? record->folder : randomUUIDString();
    }
    if (!known || known->id != id || known->database != here) {
        try {
            skills::files::writeAtomically(store.url()->string() + kIdentitySuffix,
                                           encode(StoredIdentity{id, here}).serialized());
        } catch (const std::exception&) {
            // Kept for this process; the next write tries again.
            return id;
        }
    }
    return *(folder.identity = id);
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

// Replaces this process's notes older than `ticket` with `lost`, by name and why.
void noteLost(persistence::TARQStore& store, std::uint64_t ticket, const std::vector<NotKept>& lost) {
    const std::lock_guard notesLock(noting);
    auto notes = readNotes(store);
    const auto had = notes.size();
    std::erase_if(notes, [ticket](const StoredNote& note) {
        return note.end == thisEnd() && static_cast<std::uint64_t>(note.ticket) <= ticket;
    });
    for (const auto& one : lost)
        notes.push_back({one.name, one.reason, thisEnd(), static_cast<std::int64_t>(ticket)});
    if (notes.size() != had || !lost.empty())
        writeNotes(store, notes);
}

// Whether the record names `account` as a draft's item.
bool names(const std::optional<StoredWork>& record, const std::string& account) {
    return record && std::ranges::find(record->drafts, account, &StoredDraft::account) != record->drafts.end();
}

// Replaces the recorded items left to delete. Throws what the store throws.
void putLeft(persistence::TARQStore& store, const StoredLeft& left) {
    if (left.accounts.empty())
        store.remove(kCollection, kLeftID);
    else
        store.put(left, kCollection, kLeftID);
}

// Runs `calls` on a thread of its own and waits for it, until the end's
// bound at most (none: until it is done): whether it finished. What it
// holds, it owns, so that a call the wait left behind finds nothing gone.
bool askKeyring(std::function<void()> calls) {
    auto done = std::make_shared<bool>(false);
    std::thread([done, calls = std::move(calls)] {
        calls();
        {
            const std::lock_guard lock(asking);
            *done = true;
        }
        answered.notify_all();
    }).detach();
    std::unique_lock lock(asking);
    while (!*done) {
        if (!endDeadline) {
            answered.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() >= *endDeadline)
            return false;
        answered.wait_until(lock, *endDeadline);
    }
    return true;
}

// A key's text to set under a fresh item, and how the keyring answered.
struct KeySet {
    std::string key;
    std::string owner;
    std::string name;
    std::string account;
    std::string text;
    std::string label;
    // Whether an earlier item of this draft stays kept meanwhile.
    bool earlier = false;
    bool set = false;
    std::exception_ptr failure;
};

} // namespace

DraftStore::DraftStore(persistence::TARQStore& store, const security::KeyringStore& keychain)
    : m_store(store), m_keychain(keychain) {}

std::uint64_t DraftStore::nextTicket() { return ++tickets; }

void DraftStore::endBy(std::optional<std::chrono::steady_clock::time_point> deadline) {
    // Every other keyring call (a provider's key read for the sidebar) ends by then too.
    platform::endSecretStoreWaitsBy(deadline);
    {
        const std::lock_guard lock(asking);
        endDeadline = deadline;
    }
    answered.notify_all();
}

std::string DraftStore::keyringLabel(const KeptDraft& draft, const std::string& dataFolder) {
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
    std::string label = std::string("TARQ OS Automation: ") + (vowel ? "an " : "a ") + what + " typed and not saved";
    if (!dataFolder.empty())
        label += " in the data folder " + dataFolder;
    return label;
}

bool DraftStore::write(const KeptWork& work, std::uint64_t ticket, const KeptAlongside& alongside,
                       DraftsTaken* taken) const {
    DraftsTaken took;
    const std::string database = databaseOf(m_store);
    const std::string dataFolder = m_store.url() ? m_store.url()->parent_path().string() : std::string();
    std::string prefix;
    std::vector<KeySet> sets;
    // Items the record no longer names once written: they go after it.
    std::set<std::string> ended;
    {
        const std::lock_guard lock(state);
        auto& folder = folders[database];
        if (ticket < folder.written)
            return false;
        folder.written = ticket;
        const auto before = m_store.get<StoredWork>(kCollection, kID);
        const std::string identity = identityOf(m_store, folder, before);
        prefix = accountPrefix(identity);
        StoredWork stored;
        stored.names = work.names;
        stored.folder = identity;
        for (const auto& draft : work.drafts) {
            StoredDraft entry{draft.key, draft.owner, std::nullopt, draft.noun, draft.name, std::nullopt, std::nullopt};
            if (!draft.secret) {
                entry.text = draft.text;
                stored.drafts.push_back(std::move(entry));
                continue;
            }
            // The item the record names for this draft stays kept until a newer one is confirmed.
            const StoredDraft* earlier = nullptr;
            if (before)
                for (const auto& at : before->drafts)
                    if (at.account && at.key == draft.key && at.owner == draft.owner)
                        earlier = &at;
            if (earlier) {
                entry.account = earlier->account;
                entry.revision = earlier->revision;
            }
            if (earlier && sawKeyAs(*earlier->account, draft.text))
                took.keys.insert(draft.key);
            else {
                const std::string base = prefix + (draft.owner.empty() ? draft.key : draft.owner);
                sets.push_back({draft.key, draft.owner, draft.name, base + "." + randomUUIDString().substr(0, 8),
                                draft.text, keyringLabel(draft, dataFolder), earlier != nullptr});
            }
            stored.drafts.push_back(std::move(entry));
        }
        // A key the keyring has not confirmed is not kept yet: the note names it among what was not.
        const auto keptAs = [&](const std::string& name) {
            return work.contents.contains(name) ||
                   std::ranges::any_of(stored.drafts, [&](const StoredDraft& draft) {
                       return draft.name == name && (draft.text || draft.account);
                   });
        };
        std::vector<NotKept> waiting;
        for (const auto& set : sets)
            if (!keptAs(set.name) && std::ranges::find(waiting, set.name, &NotKept::name) == waiting.end())
                waiting.push_back({set.name, kUnanswered});
        std::erase_if(stored.names, [&](const std::string& name) {
            return std::ranges::find(waiting, name, &NotKept::name) != waiting.end();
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
            took.alongside = true;
            if (!alongside.inOrder)
                writeKept(true);
            else if (!alongside.inOrder([&] { writeKept(true); })) {
                took.alongside = false;
                writeKept(false);
            }
            took.stored = true;
            if (taken)
                *taken = took;
        } catch (const std::exception&) {
            // Nothing of it is kept: the next start says so, from the file if the database takes nothing.
            std::vector<NotKept> lost;
            for (const auto& name : stored.names)
                lost.push_back({name, "the data folder could not be written"});
            for (const auto& one : waiting)
                lost.push_back({one.name, "the data folder could not be written"});
            noteLost(m_store, ticket, lost);
            throw;
        }
        // Said at the next start unless the keyring confirms them first.
        noteLost(m_store, ticket, waiting);
        // The items of drafts that ended, this folder's only: another's record may name the others.
        if (before)
            for (const auto& draft : before->drafts)
                if (draft.account && draft.account->starts_with(prefix) &&
                    std::ranges::find(stored.drafts, draft.account, &StoredDraft::account) == stored.drafts.end())
                    ended.insert(*draft.account);
        for (const auto& set : sets)
            inFlight.insert(set.account);
    }
    std::exception_ptr keyringFailure;
    if (!sets.empty()) {
        auto asked = std::make_shared<std::vector<KeySet>>(sets);
        const bool answeredInTime = askKeyring([keychain = m_keychain, asked] {
            for (auto& set : *asked) {
                try {
                    keychain.set(set.text, set.account, set.label);
                    set.set = true;
                } catch (...) {
                    set.failure = std::current_exception();
                }
            }
        });
        if (answeredInTime)
            sets = *asked;
        else if (std::ranges::any_of(sets, [](const KeySet& set) { return !set.earlier; }))
            keyringFailure = std::make_exception_ptr(std::runtime_error(kUnanswered));
        const std::lock_guard lock(state);
        auto& folder = folders[database];
        for (const auto& set : sets)
            inFlight.erase(set.account);
        std::vector<NotKept> lost;
        for (const auto& set : sets) {
            if (!answeredInTime) {
                // Left behind: should the keyring take it later, no record names it.
                folder.unrecorded.insert(set.account);
                if (!set.earlier)
                    lost.push_back({set.name, kUnanswered});
                continue;
            }
            if (!set.set) {
                if (!keyringFailure)
                    keyringFailure = set.failure;
                if (!set.earlier)
                    lost.push_back({set.name, keyringReason(set.failure)});
            }
        }
        auto record = m_store.get<StoredWork>(kCollection, kID);
        const bool latest = folder.written == ticket && record;
        bool confirmed = false;
        for (const auto& set : sets) {
            if (!set.set)
                continue;
            if (!latest) {
                folder.unrecorded.insert(set.account);
                continue;
            }
            for (auto& draft : record->drafts)
                if (draft.key == set.key && draft.owner == set.owner) {
                    if (draft.account && draft.account->starts_with(prefix))
                        ended.insert(*draft.account);
                    draft.account = set.account;
                    draft.revision = randomUUIDString();
                    sawKey(set.account, set.text);
                    confirmed = true;
                    took.keys.insert(set.key);
                }
        }
        if (confirmed) {
            // Confirmed: the key is named as kept, in the place the work names it.
            std::vector<std::string> names;
            for (const auto& name : work.names)
                if (std::ranges::find(record->names, name) != record->names.end() ||
                    std::ranges::any_of(sets, [&](const KeySet& set) { return set.set && set.name == name; }))
                    names.push_back(name);
            record->names = std::move(names);
            record->revisions.emplace();
            for (const auto& name : record->names)
                record->revisions->push_back(revisionOf(name, work.contents, record->drafts));
            try {
                m_store.put(*record, kCollection, kID);
                if (taken)
                    *taken = took;
            } catch (const std::exception&) {
                for (const auto& set : sets)
                    if (set.set)
                        folder.unrecorded.insert(set.account);
                std::vector<NotKept> failed = lost;
                for (const auto& set : sets)
                    if (set.set && !set.earlier)
                        failed.push_back({set.name, "the data folder could not be written"});
                noteLost(m_store, ticket, failed);
                throw;
            }
        }
        if (latest)
            noteLost(m_store, ticket, lost);
    }
    // The records of an earlier version go once every key they held stands in an item of its own.
    if (std::ranges::all_of(sets, &KeySet::set)) {
        const std::lock_guard lock(state);
        if (const auto legacy = m_store.get<LegacyDrafts>(kCollection, kLegacySecretID))
            for (const auto& draft : legacy->drafts)
                ended.insert(legacyAccount(draft.key));
        m_store.writeDocuments({{kCollection, kLegacySecretID, std::nullopt}, {kCollection, kLegacyID, std::nullopt}});
    }
    dropEnded(ended, prefix);
    if (keyringFailure)
        std::rethrow_exception(keyringFailure);
    return true;
}

void DraftStore::dropEnded(const std::set<std::string>& ended, const std::string& prefix) const {
    const std::string database = databaseOf(m_store);
    std::vector<std::string> drops;
    bool sweep = false;
    {
        // Recorded before the keyring is asked: an end cut short leaves them for a later write.
        const std::lock_guard lock(state);
        auto& folder = folders[database];
        auto left = m_store.get<StoredLeft>(kCollection, kLeftID).value_or(StoredLeft{});
        const auto had = left.accounts.size();
        for (const auto& account : ended)
            if (std::ranges::find(left.accounts, account) == left.accounts.end())
                left.accounts.push_back(account);
        for (const auto& account : folder.unrecorded)
            if (std::ranges::find(left.accounts, account) == left.accounts.end())
                left.accounts.push_back(account);
        folder.unrecorded.clear();
        const auto record = m_store.get<StoredWork>(kCollection, kID);
        // An item the record names now stays, whatever asked for its end.
        std::erase_if(left.accounts, [&](const std::string& account) { return names(record, account); });
        if (left.accounts.size() != had) {
            try {
                putLeft(m_store, left);
            } catch (const std::exception&) {
                // Kept for this process: tried again at its next write.
                for (const auto& account : left.accounts)
                    if (account.starts_with(prefix))
                        folder.unrecorded.insert(account);
            }
        }
        drops = left.accounts;
        sweep = !folder.swept;
    }
    if (drops.empty() && !sweep)
        return;
    struct Asked {
        std::vector<std::string> drops;
        std::vector<std::string> dropped;
        std::optional<std::vector<std::string>> listed;
    };
    auto asked = std::make_shared<Asked>();
    asked->drops = drops;
    const bool answeredInTime = askKeyring([keychain = m_keychain, asked, sweep] {
        for (const auto& account : asked->drops) {
            try {
                keychain.deleteAccount(account);
                asked->dropped.push_back(account);
            } catch (...) {
            }
        }
        if (sweep) {
            try {
                asked->listed = keychain.accounts();
            } catch (...) {
            }
        }
    });
    if (!answeredInTime)
        return;
    std::vector<std::string> strays;
    {
        const std::lock_guard lock(state);
        auto& folder = folders[database];
        auto left = m_store.get<StoredLeft>(kCollection, kLeftID).value_or(StoredLeft{});
        std::erase_if(left.accounts, [&](const std::string& account) {
            return std::ranges::find(asked->dropped, account) != asked->dropped.end();
        });
        // Once a process: the items an earlier one set and could not record
        // (kill -9 between the keyring and the record) are found by listing.
        if (asked->listed) {
            folder.swept = true;
            const auto record = m_store.get<StoredWork>(kCollection, kID);
            for (const auto& account : *asked->listed)
                if (account.starts_with(prefix) && !inFlight.contains(account) && !names(record, account) &&
                    std::ranges::find(asked->dropped, account) == asked->dropped.end())
                    strays.push_back(account);
        }
        try {
            putLeft(m_store, left);
        } catch (const std::exception&) {
            // Tried again at a later write.
        }
    }
    if (!strays.empty())
        dropEnded(std::set<std::string>(strays.begin(), strays.end()), prefix);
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
                std::ranges::find(kept.notKept, currentName(note.name), &NotKept::name) == kept.notKept.end())
                kept.notKept.push_back({currentName(note.name), note.reason});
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
            kept.names.push_back(currentName(stored->names[at]));
            kept.revisions.push_back(revision);
        }
        for (const auto& draft : stored->drafts) {
            std::optional<std::string> text = draft.account ? secret(*draft.account) : draft.text;
            if (!text)
                continue;
            if (draft.account)
                sawKey(*draft.account, *text);
            kept.drafts.push_back({draft.key, draft.owner, std::move(*text), draft.noun, currentName(draft.name),
                                   draft.account.has_value()});
        }
        // Kept as an earlier write left it: what an end cut short lost is at most its last moment.
        std::erase_if(kept.notKept, [&](const NotKept& lost) {
            return cameBack(lost) || std::ranges::any_of(stored->names, [&](const std::string& name) {
                       return currentName(name) == lost.name;
                   });
        });
        return kept;
    }
    if (const auto legacy = m_store.get<LegacyDrafts>(kCollection, kLegacyID))
        for (const auto& draft : legacy->drafts)
            kept.drafts.push_back({draft.key, {}, draft.text.value_or(""), draft.noun, currentName(draft.name), false});
    if (const auto legacy = m_store.get<LegacyDrafts>(kCollection, kLegacySecretID))
        for (const auto& draft : legacy->drafts)
            if (auto text = secret(legacyAccount(draft.key)))
                kept.drafts.push_back({draft.key, {}, std::move(*text), draft.noun, currentName(draft.name), true});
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
    const std::lock_guard lock(state);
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
