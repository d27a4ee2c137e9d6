#include "providers/JSONScanner.h"

#include "providers/Text.h"

#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarq::providers {

namespace {

// The first quote, backslash or control character from `at` on, or `end`;
// `wide` is set when a byte of multi-byte UTF-8 came before it.
const char* nextStringStop(const char* at, const char* end, bool& wide) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    int high = 0;
    while (end - at >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, lastControl), lastControl);
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)), control);
        const int mask = _mm_movemask_epi8(stops);
        const int blockHigh = _mm_movemask_epi8(block);
        if (mask != 0) {
            const int before = __builtin_ctz(static_cast<unsigned>(mask));
            wide = wide || high != 0 || (blockHigh & ((1 << before) - 1)) != 0;
            return at + before;
        }
        high |= blockHigh;
        at += 16;
    }
    wide = wide || high != 0;
#endif
    for (; at != end; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte == '"' || byte == '\\' || byte < 0x20)
            return at;
        wide = wide || byte >= 0x80;
    }
    return at;
}

// The escapes of one character after the backslash.
bool isShortEscape(char c) noexcept {
    switch (c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
        return true;
    default:
        return false;
    }
}

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The four hex digits at `at` (which has at least four bytes), or -1.
int hexQuad(const char* at) noexcept {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(at[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

void appendUTF8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

} // namespace

bool JSONScanner::atEnd() noexcept {
    peek();
    return !m_failed && m_at == m_end;
}

bool JSONScanner::string(RawString& out) noexcept {
    if (peek() != '"')
        return fail();
    const char* const begin = ++m_at;
    const char* at = begin; // a local, so that the scan need not store it back
    bool escaped = false;
    bool wide = false;
    for (;;) {
        at = nextStringStop(at, m_end, wide);
        if (at == m_end)
            return fail();
        if (*at == '"')
            break;
        if (*at != '\\')
            return fail(); // a raw control character
        escaped = true;
        if (m_end - at >= 2 && isShortEscape(at[1])) {
            at += 2;
            continue;
        }
        m_at = at;
        if (!escape())
            return fail();
        at = m_at;
    }
    out = {std::string_view(begin, static_cast<std::size_t>(at - begin)), escaped};
    m_at = at + 1;
    if (wide && !isWellFormedUTF8(out.raw))
        return fail();
    return true;
}

// Checks the escape at m_at and steps over it. A \u escape of a surrogate
// must be a high one followed by an escaped low one.
bool JSONScanner::escape() noexcept {
    const auto left = [&] { return static_cast<std::size_t>(m_end - m_at); };
    if (left() < 2)
        return false;
    if (isShortEscape(m_at[1])) {
        m_at += 2;
        return true;
    }
    if (m_at[1] != 'u')
        return false;
    if (left() < 6)
        return false;
    const int unit = hexQuad(m_at + 2);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
        return false;
    m_at += 6;
    if (unit < 0xD800 || unit > 0xDBFF)
        return true;
    if (left() < 6 || m_at[0] != '\\' || m_at[1] != 'u')
        return false;
    const int low = hexQuad(m_at + 2);
    if (low < 0xDC00 || low > 0xDFFF)
        return false;
    m_at += 6;
    return true;
}

bool JSONScanner::integer(std::int64_t& out) noexcept {
    if (peek() == '\0')
        return fail();
    const char* at = m_at; // a local, so that the loop need not store it back
    const bool negative = *at == '-';
    if (negative)
        ++at;
    const char* const digits = at;
    std::int64_t value = 0;
    while (at != m_end && isDigit(*at) && at - digits < 18)
        value = value * 10 + (*at++ - '0');
    const auto count = at - digits;
    if (count == 0 || (count > 1 && *digits == '0'))
        return fail();
    if (at != m_end && (isDigit(*at) || *at == '.' || *at == 'e' || *at == 'E'))
        return fail();
    m_at = at;
    out = negative ? -value : value;
    return true;
}

bool JSONScanner::null() noexcept {
    return literal("null");
}

bool JSONScanner::literal(std::string_view word) noexcept {
    peek();
    if (static_cast<std::size_t>(m_end - m_at) < word.size() ||
        std::memcmp(m_at, word.data(), word.size()) != 0)
        return fail();
    m_at += word.size();
    return true;
}

// The number grammar of JSON, with at most 18 integer digits and 2 exponent
// digits, so that the full parse reads every number accepted here.
bool JSONScanner::number() noexcept {
    const auto digitsUpTo = [&](std::ptrdiff_t most) {
        const char* const first = m_at;
        while (m_at != m_end && isDigit(*m_at)) {
            if (m_at - first == most)
                return std::ptrdiff_t{-1};
            ++m_at;
        }
        return m_at - first;
    };
    if (peek() == '-')
        ++m_at;
    const char* const integral = m_at;
    const auto integerDigits = digitsUpTo(18);
    if (integerDigits <= 0 || (integerDigits > 1 && *integral == '0'))
        return fail();
    if (m_at != m_end && *m_at == '.') {
        ++m_at;
        if (digitsUpTo(64) <= 0)
            return fail();
    }
    if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
        ++m_at;
        if (m_at != m_end && (*m_at == '+' || *m_at == '-'))
            ++m_at;
        if (digitsUpTo(2) <= 0)
            return fail();
    }
    return true;
}

bool JSONScanner::skip() noexcept {
    switch (peek()) {
    case '"': {
        RawString ignored;
        return string(ignored);
    }
    case '{':
        return object([&](std::string_view) { return skip(); });
    case '[':
        return array([&](std::size_t) { return skip(); });
    case 't':
        return literal("true");
    case 'f':
        return literal("false");
    case 'n':
        return literal("null");
    default:
        return number();
    }
}

bool JSONScanner::memberOnce(Member& member) noexcept {
    if (std::exchange(member.seen, true))
        return fail();
    if (peek() != '"')
        return skip();
    RawString text;
    if (!string(text))
        return false;
    member.text = text;
    return true;
}

std::string_view JSONScanner::unescaped(const RawString& text, std::string& buffer) {
    if (!text.escaped)
        return text.raw;
    buffer.clear();
    std::string_view rest = text.raw;
    while (!rest.empty()) {
        const auto backslash = rest.find('\\');
        buffer.append(rest.substr(0, backslash));
        if (backslash == std::string_view::npos)
            break;
        // The scan checked every escape, so each is whole.
        const char kind = rest[backslash + 1];
        rest.remove_prefix(backslash + 2);
        switch (kind) {
        case 'b':
            buffer += '\b';
            break;
        case 'f':
            buffer += '\f';
            break;
        case 'n':
            buffer += '\n';
            break;
        case 'r':
            buffer += '\r';
            break;
        case 't':
            buffer += '\t';
            break;
        case 'u': {
            std::uint32_t codePoint = static_cast<std::uint32_t>(hexQuad(rest.data()));
            rest.remove_prefix(4);
            if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                const auto low = static_cast<std::uint32_t>(hexQuad(rest.data() + 2));
                codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
                rest.remove_prefix(6);
            }
            appendUTF8(buffer, codePoint);
            break;
        }
        default: // '"', '\\', '/'
            buffer += kind;
        }
    }
    return buffer;
}

bool JSONScanner::equals(const RawString& string, std::string_view text) {
    if (!string.escaped)
        return string.raw == text;
    std::string buffer;
    return unescaped(string, buffer) == text;
}

} // namespace tarq::providers
