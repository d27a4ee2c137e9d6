#pragma once

#include "core/JSONValue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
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

// The record of one data folder's drafts: each with its owner (the data
// folder, the document, the field: KeptDraft) and its state. A text draft
// is kept once the store took it; a key's text stands only in the keyring,
// and is kept once the keyring confirmed an item of its own for it (until
// then the item an earlier write confirmed stays kept, and the note counts
// the key as not kept). The items carry the data folder's identity, made
// once and kept beside its database (a moved folder keeps it, a copy beside
// its original makes its own), and a label naming the folder; a write
// deletes or changes only items of that identity, since another folder's
// record may name the others. Each write replaces what is kept whole: the
// items of drafts it no longer holds go, those a delete could not reach are
// recorded and tried again at later writes, and the first write of a
// process looks over the folder's items for those no record names (a write
// cut short after the keyring took its key). The store is written first and
// never waits on the keyring; the keyring's calls hold no lock, and an end
// waits for them only until endBy. Callable from any thread; writes are
// ordered by their ticket (nextTicket, taken on the asking thread), and one
// that comes after a later ticket's write is left out. Throws what the store
// throws, or the keyring's failure once the rest is written.
// What one write took: whether the store took the record (and the records
// written alongside it), and the keys (KeptDraft::key) whose text the
// keyring holds now under an item the record names.
struct DraftsTaken {
    bool stored = false;
    bool alongside = false;
    std::set<std::string> keys;
};

class DraftStore {
public:
    DraftStore(persistence::TARQStore& store, const security::KeyringStore& keychain);

    static std::uint64_t nextTicket();

    // Whether the write was made (false: a later ticket wrote first, and
    // nothing of `alongside` is written either); `taken`, if given, says
    // what it took, also when it throws.
    bool write(const KeptWork& work, std::uint64_t ticket, const KeptAlongside& alongside = {},
               DraftsTaken* taken = nullptr) const;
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

    // How long an end that cannot ask waits for the keyring to take the keys
    // typed (the rest is written without it), so that it ends within about
    // 3 s even with the keyring stopped.
    static constexpr std::chrono::milliseconds kKeyringWaitAtEnd{1500};
    // From now on, the keyring is waited for until `deadline` at most (an
    // end that cannot ask), by the drafts and by every other call of the
    // keyring, those under way included; none: as long as each call's bound.
    static void endBy(std::optional<std::chrono::steady_clock::time_point> deadline);

    // "TARQ OS Automation: an OpenAI API key typed and not saved in the data folder /home/a/TARQ".
    static std::string keyringLabel(const KeptDraft& draft, const std::string& dataFolder);

private:
    // Deletes the items `ended` names (and those recorded earlier), the
    // folder's strays once a process; a delete not answered stays recorded.
    void dropEnded(const std::set<std::string>& ended, const std::string& prefix) const;

    persistence::TARQStore& m_store;
    const security::KeyringStore& m_keychain;
};

} // namespace tarq::ui
