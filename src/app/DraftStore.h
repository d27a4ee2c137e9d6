#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarq::persistence {
class TARQStore;
}
namespace tarq::security {
class KeyringStore;
}

namespace tarq::app {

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

// What a window keeps for the next start: its typed drafts and, for the note
// that start shows, every unsaved edit kept (the studios' drafts, the script
// buffers, the forms) as the quit question names it.
struct KeptWork {
    std::vector<KeptDraft> drafts;
    std::vector<std::string> names;
    bool operator==(const KeptWork&) const = default;
};

// The typed drafts of one data folder, kept in its store, a key's text in
// the keyring only, under an account named by the data folder and the
// document ("draft.<folder>.provider.key:openai") and labelled in words, so
// that windows on two data folders never touch each other's. Each write
// replaces what is kept whole, the keyring items of drafts it no longer
// holds included. Callable from any thread; writes are ordered by their
// ticket (nextTicket, taken on the asking thread), and one that comes after
// a later ticket's write is left out. Throws what the store throws; a
// keyring that fails costs the keys only.
class DraftStore {
public:
    DraftStore(persistence::TARQStore& store, const security::KeyringStore& keychain);

    static std::uint64_t nextTicket();

    // Whether the write was made (false: a later ticket wrote first).
    bool write(const KeptWork& work, std::uint64_t ticket) const;
    // What is kept, a key's text read back from the keyring (one that cannot
    // be read now is left out, the others come back).
    KeptWork read() const;
    // The note's names were told: the drafts stay, the next start says nothing more of them.
    void forgetNames() const;

    // "TARQ OS Automation: an OpenAI API key typed and not saved".
    static std::string keyringLabel(const KeptDraft& draft);

private:
    persistence::TARQStore& m_store;
    const security::KeyringStore& m_keychain;
};

} // namespace tarq::app
