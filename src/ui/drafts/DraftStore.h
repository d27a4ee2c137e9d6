#pragma once

#include "core/JSONValue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarq::persistence {
class TARQStore;
}
namespace tarq::security {
class KeyringStore;
}

namespace tarq::ui {

// One draft kept for the next start: typed text that nothing took yet, with
// what it belongs to. `owner` is the document ("schedule:<id>",
// "agent:<id>/case", "provider.key:<id>"; empty for a field of no document),
// `key` the field within it (ui::typed::keyOf), `name` how the quit question
// names it.
struct KeptDraft {
    std::string key;
    std::string owner;
    std::string text;
    std::string noun;
    std::string name;
    // A password's text, kept only in the keyring.
    bool secret = false;
    bool operator==(const KeptDraft&) const = default;
};

// Something an end could not keep, as the quit question names it, and why
// in the person's words ("the keyring did not answer"); never its text.
struct NotKept {
    std::string name;
    std::string reason;
    bool operator==(const NotKept&) const = default;
};

// What a window keeps for the next start: its typed drafts and, for the note
// that start shows, every unsaved edit kept (the studios' drafts, the script
// buffers, the forms) as the quit question names it.
struct KeptWork {
    std::vector<KeptDraft> drafts;
    std::vector<std::string> names;
    // What a name stands for besides its drafts (a workflow's draft text),
    // by name: with its drafts, it tells whether the name changed since a
    // note named it.
    std::map<std::string, std::string> contents;
    // As read: each name's revision, in the order of `names`.
    std::vector<std::string> revisions;
    // As read: what earlier ends could not keep.
    std::vector<NotKept> notKept;
    bool operator==(const KeptWork&) const = default;
};

// Records of others written in one transaction with what is kept (a
// studio's drafts), so that the next start's note never misses an edit they
// bring back, nor names one they do not keep. `inOrder` runs that write
// unless a later write of these records came first (then what is kept is
// written alone): whether it ran; none runs it always. Called on the writing
// thread.
struct KeptAlongside {
    struct Record {
        std::string collection;
        std::string id;
        // None: the record goes.
        std::optional<JSONValue> document;
    };
    std::vector<Record> records;
    std::function<bool(const std::function<void()>& write)> inOrder;
};

// The typed drafts of one data folder, kept in its store, a key's text in
// the keyring only, under an account named by the data folder and the
// document ("draft.<folder>.provider.key:openai") and labelled in words, so
// that windows on two data folders never touch each other's. Each write
// replaces what is kept whole, the keyring items of drafts it no longer
// holds included, and those no record names (a write cut short after the
// keyring took its key): the first write of a process looks over the data
// folder's items, later ones end what this process set and could not
// record. Callable from any thread; writes are ordered by their
// ticket (nextTicket, taken on the asking thread), and one that comes after
// a later ticket's write is left out. Throws what the store throws; a
// keyring that fails costs the keys only.
class DraftStore {
public:
    DraftStore(persistence::TARQStore& store, const security::KeyringStore& keychain);

    static std::uint64_t nextTicket();

    // Whether the write was made (false: a later ticket wrote first, and
    // nothing of `alongside` is written either).
    bool write(const KeptWork& work, std::uint64_t ticket, const KeptAlongside& alongside = {}) const;
    // What is kept, a key's text read back from the keyring (one that cannot
    // be read now is left out, the others come back). Its names are those a
    // note has not named yet in the revision kept now (new or changed since);
    // its notKept what the ends of other processes could not keep.
    KeptWork read() const;
    // A note told what `shown` (as read) holds: its names are not named again
    // while they stay as they are, and what could not be kept is not told again.
    void told(const KeptWork& shown) const;
    // An end that may be cut short (a second signal) before it keeps
    // `names`: they are recorded as not kept until a later ticket's write
    // keeps them, in the store, else in a small file beside it written
    // atomically. Never throws; waits for no keyring.
    void recordEnding(const std::vector<std::string>& names, std::uint64_t ticket) const noexcept;

    // "TARQ OS Automation: an OpenAI API key typed and not saved".
    static std::string keyringLabel(const KeptDraft& draft);

private:
    persistence::TARQStore& m_store;
    const security::KeyringStore& m_keychain;
};

} // namespace tarq::ui
