#pragma once

#include "core/JSONValue.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace tarq {

class SecretIndex;

// Removes secrets from text before it reaches a screen, a log, the audit file,
// an export or a model: every registered secret and every credential-shaped
// piece of text becomes `placeholder`.
//
// One instance, `shared()`, serves the process. All members may be called from
// any thread at the same time. Registered secrets live in an immutable snapshot
// that a redaction takes by pointer and matches without any lock, so
// registering never waits for a redaction in progress, and a secret registered
// during a redaction affects only later calls. Nothing here throws on its input.
//
// Credential patterns, applied in this order to the result of the one before:
// Anthropic, OpenRouter, OpenAI, xAI and GitHub keys, AWS access key ids, Slack
// tokens, bearer credentials, credential assignments (`password: value`, where
// only the value is replaced), private key blocks and JSON web tokens. Every
// pattern except the assignment and the private key block starts only where the
// text before it is not a letter, digit, "_" or "-" ("task-…" is not an OpenAI
// key); an escaped line break such as "\n" before it counts as a boundary.
class Redactor {
public:
    // "«redacted»": ten characters, twelve bytes of UTF-8.
    static constexpr std::string_view placeholder = "«redacted»";

    // The process-wide instance, created on first use.
    static Redactor& shared();

    // A redactor with the built-in patterns and no registered secret.
    Redactor();
    ~Redactor();
    Redactor(const Redactor&) = delete;
    Redactor& operator=(const Redactor&) = delete;

    // Adds a secret, stored as given (not trimmed). A secret of 8 or more
    // user-perceived characters is replaced wherever it occurs, also inside a
    // word; a shorter one only where it stands as a whole word (neither
    // preceded nor followed by a letter, digit or "_"). The empty text is
    // ignored; registering a secret twice keeps it once.
    void registerSecret(std::string_view secret);
    // Removes a secret; an unknown one is ignored.
    void unregisterSecret(std::string_view secret);

    // The text with every registered secret, then every credential pattern,
    // replaced. Where registered secrets overlap, the whole span they cover
    // becomes one placeholder. The empty text comes back at once.
    std::string redact(std::string_view text) const;

    // Redacts every string inside `value`. In an object, a member whose key is
    // sensitive (its lower-cased form contains password, passwd, secret, token,
    // api_key, apikey, authorization or private_key) has its whole value
    // replaced by the placeholder string, whatever its case. `keys` names
    // further members to hide, exactly as written, in the outermost object only.
    JSONValue redact(const JSONValue& value, std::span<const std::string> keys) const;
    // Redacts every string inside `value`, member names included, as
    // redact(text) does. Unlike the overload above no member is hidden for its
    // name, so a record with fields named after tokens (token counts) keeps
    // its numbers. Where two member names redact alike, the first is kept.
    JSONValue redactStrings(const JSONValue& value) const;

private:
    std::shared_ptr<const SecretIndex> snapshot() const;
    void publish(std::set<std::string, std::less<>> literals, std::uint64_t version);

    mutable std::mutex m_mutex; // guards the members below; never held while matching
    std::set<std::string, std::less<>> m_literals;
    std::uint64_t m_version = 0;          // bumped by every change of m_literals
    std::uint64_t m_publishedVersion = 0; // version that m_index was built from
    std::shared_ptr<const SecretIndex> m_index;
};

// Redacts a stream of text (a tool's progress output) by whole lines, so that a
// secret split across two chunks is still caught; "\n" and "\r" end a line. A
// private key block is held back until its closing marker line and redacted as
// one piece. Held text longer than `maxHeldBytes` is released (redacted) even
// without a line end. As with any line-by-line redaction, a credential name or
// the word bearer at the end of one line with its value on the next is not
// recognised. Not thread-safe: one buffer per stream.
class LineRedactor {
public:
    explicit LineRedactor(const Redactor& redactor = Redactor::shared(),
                          std::size_t maxHeldBytes = 1 << 20);

    // Appends `chunk` and returns the redacted complete lines it finished,
    // line breaks included; the empty text when none is complete.
    std::string push(std::string_view chunk);
    // Redacts and returns whatever is held, and empties the buffer.
    std::string finish();

private:
    const Redactor& m_redactor; // required; outlives the buffer
    std::size_t m_maxHeldBytes;
    std::string m_held;        // text not yet returned
    std::size_t m_scanned = 0; // bytes of m_held already searched for a line end
    bool m_inKeyBlock = false; // m_held starts with an unclosed private key block
};

struct TruncatedText {
    std::string text;
    bool truncated = false;
    bool operator==(const TruncatedText&) const = default;
};

// Cuts `text` to a budget of UTF-8 bytes. A text of at most `maxBytes` bytes
// comes back whole with `truncated` false. A longer one keeps its longest
// prefix of at most `maxBytes` bytes that ends between two user-perceived
// characters, followed by "\n… [output truncated: N more bytes]", where N is
// the byte length of the whole text minus `maxBytes`.
TruncatedText truncated(std::string_view text, std::size_t maxBytes);

} // namespace tarq
