#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarq::providers {

// A strict, forward-only reader of one small JSON text, for the stream
// decoders' hot events: it reads the members a decoder needs where they stand
// and checks the rest, building nothing. It accepts only text the full parse
// reads the same way, and fails on anything else (for the caller to hand the
// text to the full parse): bytes that are not UTF-8, lone surrogates, object
// keys with escapes, integers beyond 18 digits, exponents beyond 2 digits,
// nesting deeper than kMaxDepth. Once failed, every read fails; it never reads
// outside the text. A plain value over text that outlives it.
class JSONScanner {
public:
    static constexpr int kMaxDepth = 32;

    // A string as it stands between its quotes, checked; `escaped` when it
    // holds a backslash and must go through unescaped() before use.
    struct RawString {
        std::string_view raw;
        bool escaped = false;
    };

    // A member read at most once: its text when its value was a string.
    struct Member {
        bool seen = false;
        std::optional<RawString> text;
    };

    explicit JSONScanner(std::string_view text) noexcept
        : m_at(text.data()), m_end(text.data() + text.size()) {}

    bool failed() const noexcept { return m_failed; }
    // Nothing but whitespace remains, and nothing failed.
    bool atEnd() noexcept;
    // The first byte of the next value, '\0' at the end or once failed.
    char peek() noexcept {
        while (m_at != m_end && isSpace(*m_at))
            ++m_at;
        return m_at != m_end ? *m_at : '\0';
    }

    // Each reads one value of its kind, and fails for another.
    bool string(RawString& out) noexcept;
    // An integer without fraction or exponent, of at most 18 digits.
    bool integer(std::int64_t& out) noexcept;
    bool null() noexcept;
    // Any value.
    bool skip() noexcept;
    // A member's value into `member`: a string's text, any other value
    // checked and passed over. Fails for a member seen before, where the later
    // of the two would count: that is left to the full parse.
    bool memberOnce(Member& member) noexcept;
    // Reads an object, calling `onMember(key)` for each member, in order;
    // it must read the member's value and return false to fail the scan.
    template <typename OnMember> bool object(OnMember&& onMember);
    // Reads an array, calling `onElement(position)` for each element.
    template <typename OnElement> bool array(OnElement&& onElement);

    // The string's text, in `buffer` when it had escapes.
    static std::string_view unescaped(const RawString& text, std::string& buffer);
    // The string's text compared with `text` (which holds no backslash).
    static bool equals(const RawString& string, std::string_view text);

private:
    static bool isSpace(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    bool fail() noexcept {
        m_failed = true;
        m_at = m_end;
        return false;
    }
    bool escape() noexcept;
    bool literal(std::string_view word) noexcept;
    bool number() noexcept;
    bool enter(char open) noexcept {
        if (peek() != open || m_depth == kMaxDepth)
            return fail();
        ++m_at;
        ++m_depth;
        return true;
    }
    // After a member or element: true when `close` ends the container; fails
    // on anything but it or a comma.
    bool closes(char close) noexcept {
        const char next = peek();
        if (next == close) {
            ++m_at;
            --m_depth;
            return true;
        }
        if (next != ',')
            fail();
        else
            ++m_at;
        return false;
    }

    const char* m_at;
    const char* m_end;
    int m_depth = 0;
    bool m_failed = false;
};

template <typename OnMember> bool JSONScanner::object(OnMember&& onMember) {
    if (!enter('{'))
        return false;
    if (peek() == '}') {
        ++m_at;
        --m_depth;
        return true;
    }
    for (;;) {
        RawString key;
        if (!string(key) || key.escaped || peek() != ':')
            return fail();
        ++m_at;
        if (!onMember(key.raw) || m_failed)
            return fail();
        if (closes('}'))
            return true;
        if (m_failed)
            return false;
    }
}

template <typename OnElement> bool JSONScanner::array(OnElement&& onElement) {
    if (!enter('['))
        return false;
    if (peek() == ']') {
        ++m_at;
        --m_depth;
        return true;
    }
    for (std::size_t position = 0;; ++position) {
        if (!onElement(position) || m_failed)
            return fail();
        if (closes(']'))
            return true;
        if (m_failed)
            return false;
    }
}

} // namespace tarq::providers
