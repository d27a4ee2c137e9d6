#include "workflow/document/ScalarText.h"

#include "workflow/document/UnicodeScalars.h"
#include "workflow/document/YAMLScalar.h"

#include "core/NumberText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <variant>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarq::workflow {
namespace {

// The 19 characters that may not start a plain scalar or key.
bool isIndicator(char32_t c)
{
    switch (c) {
    case U'-': case U'?': case U':': case U',': case U'[': case U']': case U'{': case U'}':
    case U'#': case U'&': case U'*': case U'!': case U'|': case U'>': case U'\'': case U'"':
    case U'%': case U'@': case U'`':
        return true;
    default:
        return false;
    }
}

// Characters that never stand unquoted: controls (tab and line feed included),
// DEL to NBSP, the Unicode line and paragraph separators and the byte-order mark.
bool isSpecial(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

constexpr bool isFlowIndicator(char32_t c)
{
    return c == U',' || c == U'[' || c == U']' || c == U'{' || c == U'}';
}

// ASCII letters, digits, the space and the punctuation that no plain-scalar
// rule looks at after the first character: most of any text, skipped at once.
bool isOrdinary(char32_t c)
{
    static constexpr auto table = [] {
        std::array<bool, 128> ordinary{};
        for (char32_t ch = 0x20; ch < 0x7F; ++ch)
            ordinary[ch] = ch != U'#' && ch != U':' && !isFlowIndicator(ch);
        return ordinary;
    }();
    return c < 0x80 && table[c];
}

// Whether all eight bytes of `word` are ordinary, as isOrdinary tells; flow
// indicators count as ordinary outside flow context, where no rule looks at
// them either. Bit tests on the whole word: a byte below 0x20 or equal to a
// given one shows as a borrow into its high bit.
bool allOrdinary(std::uint64_t word, bool flow)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto hasBelow = [&](unsigned char limit) {
        return ((word - ones * limit) & ~word & highs) != 0;
    };
    const auto has = [&](unsigned char c) {
        const std::uint64_t same = word ^ (ones * c);
        return ((same - ones) & ~same & highs) != 0;
    };
    if ((word & highs) != 0 || hasBelow(0x20) || has(0x7F) || has('#') || has(':'))
        return false;
    return !flow || !(has(',') || has('[') || has(']') || has('{') || has('}'));
}

// Eight bytes of a text of one to seven, each one of its bytes: loads from
// both ends overlap and cover all of them.
std::uint64_t shortWord(std::string_view text)
{
    const std::size_t size = text.size();
    if (size >= 4) {
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, text.data(), sizeof head);
        std::memcpy(&tail, text.data() + size - sizeof tail, sizeof tail);
        return head | std::uint64_t{tail} << 32;
    }
    const auto byte = [&](std::size_t at) { return std::uint64_t{static_cast<unsigned char>(text[at])}; };
    const std::uint64_t bytes = byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16 | byte(0) << 24;
    return bytes | bytes << 32;
}

#if defined(__SSE2__)
using Block = __m128i;
constexpr std::size_t kBlock = 16;
#else
using Block = std::uint64_t;
constexpr std::size_t kBlock = sizeof(Block);
#endif

// Whether `holds` is true of every block of bytes of the non-empty text. A
// text shorter than a block is read from both ends, bytes repeated to fill
// it; the last block of a longer one overlaps the one before.
template <class Holds> bool everyBlock(std::string_view text, Holds&& holds)
{
    const char* const data = text.data();
    const std::size_t size = text.size();
#if defined(__SSE2__)
    const auto load = [](const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    const auto load8 = [](const char* at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)); };
    if (size < 8)
        return holds(_mm_set1_epi64x(static_cast<long long>(shortWord(text))));
    if (size < kBlock)
        return holds(_mm_unpacklo_epi64(load8(data), load8(data + size - 8)));
#else
    const auto load = [](const char* at) {
        Block word;
        std::memcpy(&word, at, sizeof word);
        return word;
    };
    if (size < kBlock)
        return holds(shortWord(text));
#endif
    for (std::size_t at = 0; at + kBlock <= size; at += kBlock) {
        if (!holds(load(data + at)))
            return false;
    }
    return holds(load(data + size - kBlock));
}

#if defined(__SSE2__)
// The bytes of a block that are ASCII punctuation no plain rule past the first
// character allows: DEL, "#" and ":", and in flow context the flow indicators.
__m128i refusedPunctuation(__m128i bytes, bool flow)
{
    const auto is = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    __m128i refused = _mm_or_si128(is(0x7F), _mm_or_si128(is('#'), is(':')));
    if (flow) {
        refused = _mm_or_si128(refused, _mm_or_si128(is(','), is('[')));
        refused = _mm_or_si128(refused, _mm_or_si128(is(']'), _mm_or_si128(is('{'), is('}'))));
    }
    return refused;
}

// Whether the bytes from 0x80 up of a block of text may encode a special
// scalar, as encodesSpecialScalar tells at each of them: any lead byte 0xC2 or
// 0xEF counts, and 0xE2 when 0x80 and 0xA8 or 0xA9 follow it, or when it is one
// of the block's last two bytes and the text goes on past the block
// (`endsText` false), where what follows it is not seen.
bool mayEncodeSpecialScalar(__m128i bytes, bool endsText)
{
    const auto where = [&](unsigned char c) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(c)))));
    };
    if ((where(0xC2) | where(0xEF)) != 0)
        return true;
    const unsigned leads = where(0xE2);
    if (leads == 0)
        return false;
    if (!endsText && (leads & 0xC000) != 0)
        return true;
    return (leads & (where(0x80) >> 1) & ((where(0xA8) | where(0xA9)) >> 2)) != 0;
}

// Whether a text of a block or more follows the plain rules past its first
// character, as followsPlainRules would walk it: no ASCII byte a rule looks at
// and no special scalar outside ASCII. Blocks are read at each multiple of the
// block size, then the last one, ending with the text.
bool allBytesPlain(std::string_view text, bool flow)
{
    const auto plain = [flow](const char* at, bool endsText) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // Compared without sign: the controls, and none of the bytes from 0x80 up.
        const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
        if (_mm_movemask_epi8(_mm_or_si128(controls, refusedPunctuation(bytes, flow))) != 0)
            return false;
        return _mm_movemask_epi8(bytes) == 0 || !mayEncodeSpecialScalar(bytes, endsText);
    };
    const std::size_t size = text.size();
    for (std::size_t at = 0; at + kBlock <= size; at += kBlock) {
        if (!plain(text.data() + at, at + kBlock == size))
            return false;
    }
    return plain(text.data() + size - kBlock, true);
}
#endif

// Whether every byte of the non-empty text is ordinary as allOrdinary tells.
bool allBytesOrdinary(std::string_view text, bool flow)
{
#if defined(__SSE2__)
    return everyBlock(text, [flow](__m128i bytes) {
        // Compared as signed, bytes from 0x80 up count as below the space too.
        const __m128i below = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
        return _mm_movemask_epi8(_mm_or_si128(below, refusedPunctuation(bytes, flow))) == 0;
    });
#else
    return everyBlock(text, [flow](std::uint64_t word) { return allOrdinary(word, flow); });
#endif
}

// A letter, then letters and digits: every key the encoder names itself,
// which no plain-scalar rule refuses.
bool isWord(std::string_view text)
{
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !isLetter(text.front()))
        return false;
#if defined(__SSE2__)
    return everyBlock(text, [](__m128i bytes) {
        // Compared as signed, bytes from 0x80 up are neither; setting the
        // 0x20 bit makes an upper-case letter lower-case and no other byte a letter.
        const auto within = [](__m128i values, char low, char high) {
            return _mm_and_si128(_mm_cmpgt_epi8(values, _mm_set1_epi8(static_cast<char>(low - 1))),
                                 _mm_cmplt_epi8(values, _mm_set1_epi8(static_cast<char>(high + 1))));
        };
        const __m128i letters = within(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), 'a', 'z');
        return _mm_movemask_epi8(_mm_or_si128(letters, within(bytes, '0', '9'))) == 0xFFFF;
    });
#else
    return std::all_of(text.begin(), text.end(), [&](char c) { return isLetter(c) || (c >= '0' && c <= '9'); });
#endif
}

// Walks the scalars of `text`; `visit(c, next)` sees each scalar and the byte
// index after it, and stops the walk by returning false.
template <class Visit> bool everyScalar(std::string_view text, Visit&& visit)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        char32_t c;
        if (byte < 0x80) {
            c = byte;
            ++at;
        } else {
            c = nextUTF8Scalar(text, at);
        }
        if (!visit(c, at))
            return false;
    }
    return true;
}

constexpr char kHex[] = "0123456789ABCDEF";

} // namespace

void ScalarText::appendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    std::size_t run = 0; // start of the bytes not yet copied
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        const auto byte = static_cast<unsigned char>(text[at]);
        char32_t c;
        if (byte < 0x80) {
            c = byte;
            ++at;
            if (c >= 0x20 && c != U'"' && c != U'\\' && c != 0x7F)
                continue;
        } else {
            c = nextUTF8Scalar(text, at);
            // Well-formed scalars are copied as they stand; an ill-formed byte
            // becomes U+FFFD, so the text is always valid UTF-8.
            const bool replaced = c == U'\uFFFD' && at - start == 1;
            if (!isSpecial(c) && !replaced)
                continue;
        }
        out.append(text.data() + run, start - run);
        run = at;
        switch (c) {
        case U'\t': out += "\\t"; break;
        case U'\n': out += "\\n"; break;
        case U'\r': out += "\\r"; break;
        case U'"': out += "\\\""; break;
        case U'\\': out += "\\\\"; break;
        default:
            if (!isSpecial(c)) {
                appendUTF8(out, c);
                break;
            }
            out += "\\u";
            out += kHex[(c >> 12) & 0xF];
            out += kHex[(c >> 8) & 0xF];
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

std::string ScalarText::quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    appendQuoted(out, text);
    return out;
}

bool ScalarText::isLiteralEligible(std::string_view text)
{
    if (text.find('\n') == std::string_view::npos || text.ends_with("\n\n"))
        return false;
    if (text.front() == '\n' || text.front() == ' ')
        return false;
    char32_t previous = 0;
    const bool clean = everyScalar(text, [&](char32_t c, std::size_t) {
        if (c == U'\n') {
            if (previous == U' ')
                return false;
        } else if (isSpecial(c)) {
            return false;
        }
        previous = c;
        return true;
    });
    return clean && previous != U' ';
}

namespace {

// Whether the bytes at `at` encode a scalar from U+0080 up that isSpecial
// refuses: U+0080 to U+00A0, U+2028, U+2029 or U+FEFF. A lead byte never
// continues the scalar before it, so wherever these bytes stand they decode
// to that scalar; any other byte from 0x80 up is part of a scalar, or an
// ill-formed byte read as U+FFFD, that no plain rule refuses.
bool encodesSpecialScalar(std::string_view text, std::size_t at)
{
    const std::size_t left = text.size() - at;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    switch (byte(0)) {
    case 0xC2:
        return left >= 2 && byte(1) >= 0x80 && byte(1) <= 0xA0;
    case 0xE2:
        return left >= 3 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9);
    case 0xEF:
        return left >= 3 && byte(1) == 0xBB && byte(2) == 0xBF;
    default:
        return false;
    }
}

// The character rules of a plain scalar, walked scalar by scalar; a run of
// bytes outside ASCII is only looked at for the special scalars.
[[gnu::noinline]] bool followsPlainRules(std::string_view text, bool flow)
{
    char32_t previous = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (at > 0) {
            // Whole words of ordinary bytes first, then single bytes.
            std::size_t end = at;
            std::uint64_t word;
            while (end + sizeof word <= text.size()) {
                std::memcpy(&word, text.data() + end, sizeof word);
                if (!allOrdinary(word, flow))
                    break;
                end += sizeof word;
            }
            while (end < text.size() && isOrdinary(static_cast<unsigned char>(text[end])))
                ++end;
            if (end == text.size())
                break;
            if (end > at)
                previous = static_cast<unsigned char>(text[end - 1]);
            at = end;
        }
        const bool first = at == 0;
        const char32_t c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            // No indicator, colon or hash is among them, and the rules ask of
            // the scalar before one of those only whether it is a space.
            do {
                if (encodesSpecialScalar(text, at))
                    return false;
                ++at;
            } while (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x80);
            previous = U'\uFFFD';
            continue;
        }
        ++at;
        if (isSpecial(c))
            return false;
        if (first && isIndicator(c))
            return false;
        if (c == U'#' && previous == U' ')
            return false;
        if (c == U':' && (flow || at == text.size() || text[at] == ' '))
            return false;
        if (flow && isFlowIndicator(c))
            return false;
        previous = c;
    }
    return true;
}

} // namespace

namespace {

// isPlainSafe of a non-empty text without a space at either end, after the
// look at whole blocks of bytes when that did not settle it: the rules walked
// scalar by scalar, and the resolution of a text that may not read back as a
// string. Out of line, so the common path saves no registers for it.
[[gnu::noinline]] bool isPlainSafeByRules(std::string_view text, bool flow, bool key, bool settled)
{
    if (!settled && !followsPlainRules(text, flow))
        return false;
    if (key)
        return text != "<<";
    return !YAMLScalar::mayResolveToNonString(text) ||
           std::holds_alternative<std::string>(YAMLScalar::resolvePlain(text));
}

} // namespace

bool ScalarText::isPlainSafe(std::string_view text, bool flow, bool key)
{
    if (text.empty() || text.front() == ' ' || text.back() == ' ')
        return false;
    // Most texts hold no byte a rule looks at past a first character that is
    // no indicator, and cannot read back as anything but a string: a look at
    // whole blocks of bytes and at the first one settles them. Blocks of a text
    // that fills one also pass the bytes of scalars outside ASCII that are not
    // special, so step names with typographic quotes are settled too.
    bool settled = !isIndicator(static_cast<unsigned char>(text.front()));
#if defined(__SSE2__)
    settled = settled && (text.size() >= kBlock ? allBytesPlain(text, flow) : allBytesOrdinary(text, flow));
#else
    settled = settled && allBytesOrdinary(text, flow);
#endif
    if (settled && !key && !YAMLScalar::mayResolveToNonString(text))
        return true;
    return isPlainSafeByRules(text, flow, key, settled);
}

bool ScalarText::isPlainKey(std::string_view key)
{
    return isWord(key) || isPlainSafe(key, true, true);
}

void ScalarText::appendKey(std::string& out, std::string_view key)
{
    if (isPlainKey(key))
        out += key;
    else
        appendQuoted(out, key);
}

void ScalarText::appendDouble(std::string& out, double value)
{
    appendDoubleWithFraction(out, value);
}

void ScalarText::appendYAML(std::string& out, const JSONValue& value, bool flow)
{
    const auto& storage = value.storage();
    switch (value.kind()) {
    case JSONValue::Kind::null:
        out += "null";
        return;
    case JSONValue::Kind::boolean:
        out += std::get<bool>(storage) ? "true" : "false";
        return;
    case JSONValue::Kind::integer: {
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer,
                                          std::get<std::int64_t>(storage));
        out.append(buffer, result.ptr);
        return;
    }
    case JSONValue::Kind::number: {
        const double number = std::get<double>(storage);
        if (std::isnan(number))
            out += ".nan";
        else if (std::isinf(number))
            out += number > 0 ? ".inf" : "-.inf";
        else
            appendDouble(out, number);
        return;
    }
    case JSONValue::Kind::string: {
        appendString(out, std::get<std::string>(storage), flow);
        return;
    }
    case JSONValue::Kind::array:
    case JSONValue::Kind::object:
        value.serialize(out);
        return;
    }
}

void ScalarText::appendString(std::string& out, std::string_view text, bool flow)
{
    if (isPlainSafe(text, flow, false))
        out += text;
    else
        appendQuoted(out, text);
}

std::string ScalarText::yaml(const JSONValue& value, bool flow)
{
    std::string out;
    appendYAML(out, value, flow);
    return out;
}

} // namespace tarq::workflow
