#include "core/Redactor.h"

#include "core/Unicode.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Every credential shape is matched by hand instead of a regular-expression
// engine: each starts with a fixed prefix (or, for assignments, a ":" or "="),
// one vectorised scan finds every such start, and the rest of a match is
// mostly a run of one byte class. The matchers reproduce the leftmost, greedy,
// non-overlapping semantics of the equivalent ICU expressions, applied one
// after another; the tests compare both on many generated texts.

namespace tarq {

namespace {

constexpr auto npos = std::string_view::npos;

struct Range {
    std::size_t begin;
    std::size_t end;
};

// ---------------------------------------------------------------- characters

enum ByteClass : std::uint8_t {
    kAlnum = 1 << 0,      // [A-Za-z0-9]
    kKeyChar = 1 << 1,    // [A-Za-z0-9_-]
    kUpperDigit = 1 << 2, // [A-Z0-9]
    kSlackChar = 1 << 3,  // [A-Za-z0-9-]
    kBearerChar = 1 << 4, // [A-Za-z0-9._~+/-]
    kUpperSpace = 1 << 5, // [A-Z ]
    kWordChar = 1 << 6,   // ASCII part of ICU's \w
    kSpace = 1 << 7,      // ASCII part of \s
};

constexpr std::array<std::uint8_t, 256> kClasses = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 128; ++c) {
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        const bool digit = c >= '0' && c <= '9';
        const bool alnum = upper || lower || digit;
        std::uint8_t bits = 0;
        if (alnum)
            bits |= kAlnum | kKeyChar | kSlackChar | kBearerChar | kWordChar;
        if (upper || digit)
            bits |= kUpperDigit;
        if (upper || c == ' ')
            bits |= kUpperSpace;
        if (c == '_')
            bits |= kKeyChar | kBearerChar | kWordChar;
        if (c == '-')
            bits |= kKeyChar | kSlackChar | kBearerChar;
        if (c == '.' || c == '~' || c == '+' || c == '/')
            bits |= kBearerChar;
        if ((c >= '\t' && c <= '\r') || c == ' ')
            bits |= kSpace;
        table[static_cast<std::size_t>(c)] = bits;
    }
    return table;
}();

bool hasClass(char byte, std::uint8_t classes) {
    return (kClasses[static_cast<unsigned char>(byte)] & classes) != 0;
}

char asciiLower(char byte) {
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// The code point starting at `pos` and its length in bytes; an ill-formed
// sequence reads as U+FFFD, as ICU reads it.
std::pair<UChar32, std::size_t> codePointAt(std::string_view text, std::size_t pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80)
        return {byte, 1};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + pos);
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - pos, 4));
    std::int32_t offset = 0;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, offset, length, c);
    return {c, static_cast<std::size_t>(offset)};
}

// The code point ending at `pos` (> 0) and its length in bytes.
std::pair<UChar32, std::size_t> codePointBefore(std::string_view text, std::size_t pos) {
    const auto byte = static_cast<unsigned char>(text[pos - 1]);
    if (byte < 0x80)
        return {byte, 1};
    const std::size_t window = std::min<std::size_t>(pos, 4);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + pos - window);
    auto offset = static_cast<std::int32_t>(window);
    UChar32 c = 0;
    U8_PREV_OR_FFFD(bytes, 0, offset, c);
    return {c, window - static_cast<std::size_t>(offset)};
}

// ICU's \s: the White_Space property.
bool isSpace(UChar32 c) {
    return c < 0x80 ? (kClasses[static_cast<std::size_t>(c)] & kSpace) != 0 : u_isUWhiteSpace(c);
}

// ICU's \w: [\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\u200c\u200d].
bool isWordChar(UChar32 c) {
    if (c < 0x80)
        return (kClasses[static_cast<std::size_t>(c)] & kWordChar) != 0;
    constexpr auto categories = U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK;
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & categories) != 0 ||
           c == 0x200C || c == 0x200D;
}

// A credential starts at `pos` only when no letter, digit, "_" or "-" comes
// right before it. A letter that ends an escape ("\n", "\r", "\t" in JSON or
// shell text) stands for a line break or tab, so it does not join the word.
bool startsAtBoundary(std::string_view text, std::size_t pos) {
    if (pos == 0)
        return true;
    const char before = text[pos - 1];
    if ((before == 'n' || before == 'r' || before == 't') && pos >= 2 && text[pos - 2] == '\\') {
        return true;
    }
    if (before == '-')
        return false;
    return !isWordChar(codePointBefore(text, pos).first);
}

bool isWholeWord(std::string_view text, std::size_t begin, std::size_t end) {
    if (begin > 0 && isWordChar(codePointBefore(text, begin).first))
        return false;
    return end == text.size() || !isWordChar(codePointAt(text, end).first);
}

// End of the run of bytes of `classes` starting at `pos`.
std::size_t runEnd(std::string_view text, std::size_t pos, std::uint8_t classes) {
    while (pos < text.size() && hasClass(text[pos], classes))
        ++pos;
    return pos;
}

// End of a run of at least `minimum` bytes of `classes` at `pos`, or npos.
std::size_t runOfAtLeast(std::string_view text, std::size_t pos, std::uint8_t classes,
                         std::size_t minimum) {
    const std::size_t end = runEnd(text, pos, classes);
    return end - pos >= minimum ? end : npos;
}

std::size_t findBytes(std::string_view text, std::string_view needle, std::size_t from) {
    if (from >= text.size())
        return npos;
    const void* hit =
        ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : npos;
}

bool startsWithAt(std::string_view text, std::size_t pos, std::string_view prefix) {
    return pos <= text.size() && text.substr(pos).starts_with(prefix);
}

// ------------------------------------------------------ prefixed credentials

// A credential with a fixed prefix; `tail` gets the position after the prefix
// and returns the end of the match or npos.
struct PrefixedShape {
    std::string_view prefix;
    std::size_t (*tail)(std::string_view text, std::size_t pos);
};

std::size_t keyCharsFrom20(std::string_view text, std::size_t pos) {
    return runOfAtLeast(text, pos, kKeyChar, 20);
}

std::size_t alnumsFrom20(std::string_view text, std::size_t pos) {
    return runOfAtLeast(text, pos, kAlnum, 20);
}

// One of the bytes `kinds`, then `joiner`, then at least `minimum` bytes of `classes`.
std::size_t kindJoinerRun(std::string_view text, std::size_t pos, std::string_view kinds,
                          char joiner, std::uint8_t classes, std::size_t minimum) {
    if (pos + 2 > text.size() || kinds.find(text[pos]) == npos || text[pos + 1] != joiner)
        return npos;
    return runOfAtLeast(text, pos + 2, classes, minimum);
}

std::size_t gitHubTail(std::string_view text, std::size_t pos) {
    return kindJoinerRun(text, pos, "pousr", '_', kAlnum, 30);
}

std::size_t slackTail(std::string_view text, std::size_t pos) {
    return kindJoinerRun(text, pos, "baprs", '-', kSlackChar, 10);
}

std::size_t awsTail(std::string_view text, std::size_t pos) {
    constexpr std::size_t length = 16;
    if (text.size() - pos < length)
        return npos;
    return runEnd(text.substr(0, pos + length), pos, kUpperDigit) == pos + length ? pos + length
                                                                                  : npos;
}

std::size_t webTokenTail(std::string_view text, std::size_t pos) {
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return npos;
            ++pos;
        }
        pos = runOfAtLeast(text, pos, kKeyChar, 10);
        if (pos == npos)
            return npos;
    }
    return pos;
}

constexpr PrefixedShape kAnthropicKey{"sk-ant-", keyCharsFrom20};
constexpr PrefixedShape kOpenRouterKey{"sk-or-v1-", alnumsFrom20};
// The optional "proj-" or "svcacct-" after "sk-" is made of key characters
// itself, so it changes neither whether nor where a key matches.
constexpr PrefixedShape kOpenAIKey{"sk-", keyCharsFrom20};
constexpr PrefixedShape kXAIKey{"xai-", alnumsFrom20};
constexpr PrefixedShape kGitHubToken{"gh", gitHubTail};
constexpr PrefixedShape kAWSAccessKey{"AKIA", awsTail};
constexpr PrefixedShape kSlackToken{"xox", slackTail};
// The base64url of '{"' and a letter always begins "eyJ".
constexpr PrefixedShape kWebToken{"eyJ", webTokenTail};

// `starts`, here and below: every position of the text, in order, at which a
// match of the kind can start (Candidates).
template <const PrefixedShape& shape>
void findPrefixed(std::string_view text, std::span<const std::size_t> starts,
                  std::vector<Range>& out) {
    std::size_t from = 0;
    for (const std::size_t at : starts) {
        if (at < from || !startsWithAt(text, at, shape.prefix) || !startsAtBoundary(text, at))
            continue;
        const std::size_t end = shape.tail(text, at + shape.prefix.size());
        if (end == npos)
            continue;
        out.push_back({at, end});
        from = end;
    }
}

// ------------------------------------------------------ bearer credentials

// The end of 20 or more characters of [A-Za-z0-9._~+/-] from `pos`, or npos.
// Matched case-insensitively, the class also holds "ſ" and the Kelvin sign.
std::size_t bearerValueEnd(std::string_view text, std::size_t pos) {
    std::size_t count = 0;
    for (; pos < text.size(); ++count) {
        if (hasClass(text[pos], kBearerChar)) {
            ++pos;
        } else if (text.substr(pos, 2) == "ſ") {
            pos += 2;
        } else if (text.substr(pos, 3) == "K") {
            pos += 3;
        } else {
            break;
        }
    }
    return count >= 20 ? pos : npos;
}

constexpr std::string_view kBearerWord = "bearer";

bool isBearerWord(std::string_view text, std::size_t pos) {
    if (text.size() - pos < kBearerWord.size())
        return false;
    for (std::size_t i = 0; i < kBearerWord.size(); ++i) {
        if (asciiLower(text[pos + i]) != kBearerWord[i])
            return false;
    }
    return true;
}

// "bearer" in any case, white space, 20 or more of [A-Za-z0-9._~+/-], then
// any number of "=".
void findBearer(std::string_view text, std::span<const std::size_t> starts,
                std::vector<Range>& out) {
    std::size_t from = 0;
    for (const std::size_t at : starts) {
        if (at < from || !isBearerWord(text, at) || !startsAtBoundary(text, at))
            continue;
        std::size_t pos = at + kBearerWord.size();
        const std::size_t spaceStart = pos;
        while (pos < text.size()) {
            const auto [c, length] = codePointAt(text, pos);
            if (!isSpace(c))
                break;
            pos += length;
        }
        if (pos == spaceStart)
            continue;
        std::size_t end = bearerValueEnd(text, pos);
        if (end == npos)
            continue;
        while (end < text.size() && text[end] == '=')
            ++end;
        out.push_back({at, end});
        from = end;
    }
}

// --------------------------------------------------- credential assignments

// The names of (?i)(authorization|x-api-key|api[_-]?key|secret|password|passwd|token).
constexpr std::array<std::string_view, 9> kAssignmentNames{
    "authorization", "x-api-key", "api_key", "api-key", "apikey",
    "secret",        "password",  "passwd",  "token",
};

// Characters beyond ASCII that ICU's full case folding turns into letters of
// the names, with those letters.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kFoldsToNameLetters{{
    {"ß", "ss"}, {"ẞ", "ss"}, {"ſ", "s"}, {"K", "k"}, // Kelvin sign
}};

// Start of `name` matched case-insensitively so that it ends at `end` and
// starts at or after `low`, or npos.
std::size_t nameStartBefore(std::string_view text, std::size_t end, std::size_t low,
                            std::string_view name) {
    std::size_t pos = end;
    while (!name.empty()) {
        if (pos > low && static_cast<unsigned char>(text[pos - 1]) < 0x80) {
            if (asciiLower(text[pos - 1]) != name.back())
                return npos;
            --pos;
            name.remove_suffix(1);
            continue;
        }
        const auto fold = std::find_if(
            kFoldsToNameLetters.begin(), kFoldsToNameLetters.end(), [&](const auto& f) {
                return name.ends_with(f.second) && pos - low >= f.first.size() &&
                       text.substr(pos - f.first.size(), f.first.size()) == f.first;
            });
        if (fold == kFoldsToNameLetters.end())
            return npos;
        pos -= fold->first.size();
        name.remove_suffix(fold->second.size());
    }
    return pos;
}

bool endsAssignmentName(char byte) {
    const char lower = asciiLower(byte);
    return lower == 'n' || lower == 'y' || lower == 't' || lower == 'd';
}

bool isValueChar(UChar32 c) {
    return !isSpace(c) && c != '"' && c != '\'' && c != ',' && c != ';';
}

// (?i)(name)("?\s*[:=]\s*"?)[^\s"',;]{8,}, found from its ":" or "=": the
// text before the separator is white space, an optional quote and a name,
// the value after it is fixed by the greedy white space and quote. Only the
// value is replaced, so the name and separator stay as written.
void findAssignments(std::string_view text, std::span<const std::size_t> separators,
                     std::vector<Range>& out) {
    std::size_t low = 0; // the end of the previous match; no name starts before it
    for (const std::size_t separator : separators) {
        if (separator < low)
            continue;
        std::size_t nameEnd = separator;
        while (nameEnd > low) {
            const auto [c, length] = codePointBefore(text, nameEnd);
            if (!isSpace(c))
                break;
            nameEnd -= length;
        }
        if (nameEnd > low && text[nameEnd - 1] == '"')
            --nameEnd;
        if (nameEnd == low || !endsAssignmentName(text[nameEnd - 1]) ||
            std::none_of(kAssignmentNames.begin(), kAssignmentNames.end(),
                         [&](std::string_view name) {
                             return nameStartBefore(text, nameEnd, low, name) != npos;
                         })) {
            continue;
        }
        std::size_t pos = separator + 1;
        while (pos < text.size()) {
            const auto [c, length] = codePointAt(text, pos);
            if (!isSpace(c))
                break;
            pos += length;
        }
        if (pos < text.size() && text[pos] == '"')
            ++pos;
        const std::size_t valueStart = pos;
        std::size_t count = 0;
        while (pos < text.size()) {
            const auto [c, length] = codePointAt(text, pos);
            if (!isValueChar(c))
                break;
            pos += length;
            ++count;
        }
        if (count < 8)
            continue;
        out.push_back({valueStart, pos});
        low = pos;
    }
}

// ------------------------------------------------------- private key blocks

// The end of a marker line "-----<verb> [A-Z ]*PRIVATE KEY-----" at `at`, or
// npos. The label run cannot hold "-", so it must end in "PRIVATE KEY".
std::size_t keyMarkerEnd(std::string_view text, std::size_t at, std::string_view opening) {
    constexpr std::string_view words = "PRIVATE KEY";
    constexpr std::string_view dashes = "-----";
    const std::size_t labelEnd = runEnd(text, at + opening.size(), kUpperSpace);
    if (labelEnd - (at + opening.size()) < words.size() ||
        text.substr(labelEnd - words.size(), words.size()) != words ||
        text.substr(labelEnd, dashes.size()) != dashes) {
        return npos;
    }
    return labelEnd + dashes.size();
}

constexpr std::string_view kBeginMarker = "-----BEGIN ";
constexpr std::string_view kEndMarker = "-----END ";

// The first complete marker line of `kind` at or after `from`.
Range findKeyMarker(std::string_view text, std::size_t from, std::string_view kind) {
    for (std::size_t at; (at = findBytes(text, kind, from)) != npos; from = at + 1) {
        const std::size_t end = keyMarkerEnd(text, at, kind);
        if (end != npos)
            return {at, end};
    }
    return {npos, npos};
}

// An opening marker line, anything, and the nearest closing marker line.
void findKeyBlocks(std::string_view text, std::span<const std::size_t> starts,
                   std::vector<Range>& out) {
    std::size_t from = 0;
    for (const std::size_t at : starts) {
        if (at < from || !startsWithAt(text, at, kBeginMarker))
            continue;
        const std::size_t openingEnd = keyMarkerEnd(text, at, kBeginMarker);
        if (openingEnd == npos)
            continue;
        const Range closing = findKeyMarker(text, openingEnd, kEndMarker);
        if (closing.begin == npos)
            return; // no later opening can close either
        out.push_back({at, closing.end});
        from = closing.end;
    }
}

// ----------------------------------------------------------------- candidates

// The kinds of position at which a credential can start.
enum class Start : std::uint8_t {
    skKey, // "sk-": Anthropic, OpenRouter and OpenAI keys
    xAIKey,
    gitHubToken,
    awsAccessKey,
    slackToken,
    bearer,
    assignment, // its ":" or "="
    keyBlock,
    webToken,
};
constexpr std::size_t kStartKinds = 9;

std::optional<Start> startAt(std::string_view text, std::size_t pos) {
    switch (text[pos]) {
    case ':':
    case '=':
        return Start::assignment;
    case 's':
        if (startsWithAt(text, pos, "sk-"))
            return Start::skKey;
        break;
    case 'x':
        if (startsWithAt(text, pos, "xai-"))
            return Start::xAIKey;
        if (startsWithAt(text, pos, "xox"))
            return Start::slackToken;
        break;
    case 'g':
        if (startsWithAt(text, pos, "gh") && pos + 3 < text.size() && text[pos + 3] == '_') {
            return Start::gitHubToken;
        }
        break;
    case 'A':
        if (startsWithAt(text, pos, "AKIA"))
            return Start::awsAccessKey;
        break;
    case 'b':
    case 'B':
        if (isBearerWord(text, pos))
            return Start::bearer;
        break;
    case '-':
        if (startsWithAt(text, pos, kBeginMarker))
            return Start::keyBlock;
        break;
    case 'e':
        if (startsWithAt(text, pos, "eyJ"))
            return Start::webToken;
        break;
    default:
        break;
    }
    return std::nullopt;
}

#if defined(__SSE2__)
// A bit for each of the 16 positions from `p` at which startAt may find a
// start: a cheap superset of it. Reads p[0] to p[18].
std::uint32_t possibleStarts(const char* p) {
    const auto load = [p](int offset) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset));
    };
    const auto is = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    const auto both = [](__m128i a, __m128i b) { return _mm_and_si128(a, b); };
    const auto either = [](__m128i a, __m128i b) { return _mm_or_si128(a, b); };
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i b0 = load(0), b1 = load(1), b2 = load(2), b3 = load(3);
    __m128i hits = either(is(b0, ':'), is(b0, '='));
    hits = either(hits, both(both(is(b0, 's'), is(b1, 'k')), is(b2, '-')));
    hits = either(hits, both(is(b0, 'x'), either(is(b1, 'a'), is(b1, 'o'))));
    hits = either(hits, both(both(is(b0, 'g'), is(b1, 'h')), is(b3, '_')));
    hits = either(hits, both(is(b0, 'A'), is(b1, 'K')));
    hits = either(hits, both(both(is(either(b0, caseBit), 'b'), is(either(b1, caseBit), 'e')),
                             is(either(b2, caseBit), 'a')));
    hits = either(hits, both(both(is(b0, '-'), is(b1, '-')), both(is(b2, '-'), is(b3, '-'))));
    hits = either(hits, both(both(is(b0, 'e'), is(b1, 'y')), is(b2, 'J')));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
}
#endif

// Every position at which a credential may start, found in one scan of the
// text and kept, in order, one list per kind. A replacement cannot create a
// start (every start begins with ASCII, and the placeholder begins and ends
// with non-ASCII bytes), so after one the lists are only moved, not rebuilt.
class Candidates {
public:
    explicit Candidates(std::string_view text) {
        std::size_t pos = 0;
#if defined(__SSE2__)
        constexpr std::size_t block = 16;
        constexpr std::size_t lookahead = 3;
        for (; pos + block + lookahead <= text.size(); pos += block) {
            for (std::uint32_t bits = possibleStarts(text.data() + pos); bits != 0;
                 bits &= bits - 1) {
                add(text, pos + static_cast<std::size_t>(__builtin_ctz(bits)));
            }
        }
#endif
        for (; pos < text.size(); ++pos)
            add(text, pos);
    }

    std::span<const std::size_t> of(Start kind) const {
        return m_lists[static_cast<std::size_t>(kind)];
    }

    // Follows the replacement of sorted, disjoint `ranges` by the placeholder:
    // starts inside a range go, those after it move.
    void replaced(const std::vector<Range>& ranges) {
        for (auto& list : m_lists) {
            std::size_t kept = 0;
            std::size_t next = 0;
            std::ptrdiff_t shift = 0;
            for (const std::size_t pos : list) {
                for (; next < ranges.size() && ranges[next].end <= pos; ++next) {
                    shift += static_cast<std::ptrdiff_t>(Redactor::placeholder.size()) -
                             static_cast<std::ptrdiff_t>(ranges[next].end - ranges[next].begin);
                }
                if (next < ranges.size() && pos >= ranges[next].begin)
                    continue;
                list[kept++] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(pos) + shift);
            }
            list.resize(kept);
        }
    }

private:
    void add(std::string_view text, std::size_t pos) {
        if (const auto kind = startAt(text, pos))
            m_lists[static_cast<std::size_t>(*kind)].push_back(pos);
    }

    std::array<std::vector<std::size_t>, kStartKinds> m_lists;
};

// ------------------------------------------------------------- sensitive keys

bool isSensitiveKey(std::string_view key) {
    static constexpr std::array<std::string_view, 8> words{
        "password", "passwd", "secret",        "token",
        "api_key",  "apikey", "authorization", "private_key",
    };
    // Case mapping beyond ASCII can make these words too (the Kelvin sign
    // lower-cases to "k").
    const bool ascii = unicode::isASCII(key);
    const std::string lower = ascii ? std::string() : unicode::lowercased(key);
    const std::string_view folded = ascii ? key : std::string_view(lower);
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
        return std::search(folded.begin(), folded.end(), word.begin(), word.end(),
                           [](char a, char b) { return asciiLower(a) == b; }) != folded.end();
    });
}

// Sorted, overlapping ranges become one; touching ones stay apart.
void mergeOverlapping(std::vector<Range>& ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.begin < b.begin; });
    std::size_t kept = 0;
    for (const auto& range : ranges) {
        if (kept > 0 && range.begin < ranges[kept - 1].end) {
            ranges[kept - 1].end = std::max(ranges[kept - 1].end, range.end);
        } else {
            ranges[kept++] = range;
        }
    }
    ranges.resize(kept);
}

} // namespace

// ----------------------------------------------------------- registered text

// An immutable snapshot of the registered secrets with a multi-literal search
// built for it (Wu–Manber over byte pairs): the last two bytes of a window as
// long as the shortest secret tell how far the window may move without passing
// an occurrence, so most of a text is skipped several bytes at a time.
class SecretIndex {
public:
    explicit SecretIndex(const std::set<std::string, std::less<>>& secrets) {
        std::size_t shortest = SIZE_MAX;
        for (const auto& secret : secrets) {
            if (unicode::graphemeCount(secret) < 8) {
                m_wholeWords.push_back(secret);
            } else {
                m_literals.push_back(secret);
                shortest = std::min(shortest, secret.size());
            }
        }
        if (m_literals.empty())
            return;
        m_window = std::min<std::size_t>(shortest, 64);
        m_shift.assign(1 << 16, static_cast<std::uint8_t>(m_window - 1));
        for (std::uint32_t index = 0; index < m_literals.size(); ++index) {
            const std::string& literal = m_literals[index];
            for (std::size_t last = 1; last < m_window; ++last) {
                const std::uint16_t pair = pairAt(literal, last);
                auto& shift = m_shift[pair];
                shift = std::min(shift, static_cast<std::uint8_t>(m_window - 1 - last));
            }
            m_candidates.push_back({pairAt(literal, m_window - 1), index});
        }
        std::sort(m_candidates.begin(), m_candidates.end());
    }

    // Appends every occurrence of every secret, overlapping ones included.
    void find(std::string_view text, std::vector<Range>& out) const {
        findLiterals(text, out);
        for (const auto& word : m_wholeWords) {
            for (std::size_t at = 0; (at = findBytes(text, word, at)) != npos; ++at) {
                if (isWholeWord(text, at, at + word.size()))
                    out.push_back({at, at + word.size()});
            }
        }
    }

private:
    // The byte pair ending at `last`.
    static std::uint16_t pairAt(std::string_view text, std::size_t last) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(text[last - 1]) << 8 |
                                          static_cast<unsigned char>(text[last]));
    }

    void findLiterals(std::string_view text, std::vector<Range>& out) const {
        if (m_literals.empty() || text.size() < m_window)
            return;
        const std::size_t lastStart = text.size() - m_window;
        for (std::size_t start = 0; start <= lastStart;) {
            const std::uint16_t pair = pairAt(text, start + m_window - 1);
            if (const std::uint8_t shift = m_shift[pair]; shift > 0) {
                start += shift;
                continue;
            }
            const auto first = std::lower_bound(m_candidates.begin(), m_candidates.end(),
                                                std::pair<std::uint16_t, std::uint32_t>{pair, 0});
            for (auto it = first; it != m_candidates.end() && it->first == pair; ++it) {
                const std::string& literal = m_literals[it->second];
                if (text.size() - start >= literal.size() &&
                    std::memcmp(text.data() + start, literal.data(), literal.size()) == 0) {
                    out.push_back({start, start + literal.size()});
                }
            }
            ++start;
        }
    }

    std::vector<std::string> m_literals;   // 8 or more characters: replaced anywhere
    std::vector<std::string> m_wholeWords; // fewer: replaced as whole words only
    std::size_t m_window = 0;              // bytes; the shortest literal, at most 64
    std::vector<std::uint8_t> m_shift;     // by byte pair: how far the window may move
    std::vector<std::pair<std::uint16_t, std::uint32_t>> m_candidates; // last pair → literal
};

namespace {

// The text being redacted, rewritten by one pass after another.
class Rewriter {
public:
    explicit Rewriter(std::string_view text) : m_current(text) {}

    std::string_view text() const { return m_current; }

    // Replaces sorted, disjoint `ranges` of the current text. The first
    // change copies the input; later ones that only shrink the text rewrite
    // the copy in place.
    void replace(const std::vector<Range>& ranges) {
        if (ranges.empty())
            return;
        const bool shrinks = std::all_of(ranges.begin(), ranges.end(), [](const Range& range) {
            return range.end - range.begin >= Redactor::placeholder.size();
        });
        if (m_changed && shrinks) {
            compact(ranges);
        } else {
            rebuild(ranges);
        }
        m_current = m_owned;
        m_changed = true;
    }

    std::string result() && { return m_changed ? std::move(m_owned) : std::string(m_current); }

private:
    void rebuild(const std::vector<Range>& ranges) {
        std::string next;
        next.reserve(m_current.size() + ranges.size() * Redactor::placeholder.size());
        std::size_t copied = 0;
        for (const auto& range : ranges) {
            next.append(m_current.substr(copied, range.begin - copied));
            next.append(Redactor::placeholder);
            copied = range.end;
        }
        next.append(m_current.substr(copied));
        m_owned = std::move(next);
    }

    // Each placeholder is written no further right than its range begins and
    // is no longer than it, so it never covers bytes still to be moved.
    void compact(const std::vector<Range>& ranges) {
        char* data = m_owned.data();
        std::size_t write = 0;
        std::size_t read = 0;
        for (const auto& range : ranges) {
            std::memmove(data + write, data + read, range.begin - read);
            write += range.begin - read;
            std::memcpy(data + write, Redactor::placeholder.data(), Redactor::placeholder.size());
            write += Redactor::placeholder.size();
            read = range.end;
        }
        std::memmove(data + write, data + read, m_owned.size() - read);
        m_owned.resize(write + m_owned.size() - read);
    }

    std::string_view m_current; // the input, or m_owned once a pass changed it
    std::string m_owned;
    bool m_changed = false;
};

using FindFunction = void (*)(std::string_view, std::span<const std::size_t>, std::vector<Range>&);

// The credential patterns, in the order they apply, each with the kind of
// start it looks for.
constexpr std::array<std::pair<Start, FindFunction>, 11> kPatterns{{
    {Start::skKey, findPrefixed<kAnthropicKey>},
    {Start::skKey, findPrefixed<kOpenRouterKey>},
    {Start::skKey, findPrefixed<kOpenAIKey>},
    {Start::xAIKey, findPrefixed<kXAIKey>},
    {Start::gitHubToken, findPrefixed<kGitHubToken>},
    {Start::awsAccessKey, findPrefixed<kAWSAccessKey>},
    {Start::slackToken, findPrefixed<kSlackToken>},
    {Start::bearer, findBearer},
    {Start::assignment, findAssignments},
    {Start::keyBlock, findKeyBlocks},
    {Start::webToken, findPrefixed<kWebToken>},
}};

std::string redactText(std::string_view text, const SecretIndex* literals) {
    if (text.empty())
        return {};
    Rewriter rewriter(text);
    std::vector<Range> ranges;
    if (literals) {
        literals->find(rewriter.text(), ranges);
        mergeOverlapping(ranges);
        rewriter.replace(ranges);
        ranges.clear();
    }
    Candidates starts(rewriter.text());
    for (const auto& [kind, find] : kPatterns) {
        if (starts.of(kind).empty())
            continue;
        find(rewriter.text(), starts.of(kind), ranges);
        if (ranges.empty())
            continue;
        starts.replaced(ranges);
        rewriter.replace(ranges);
        ranges.clear();
    }
    return std::move(rewriter).result();
}

// How members of an object are treated beside their values.
enum class MemberRule {
    hideSensitive, // a sensitive name (or one of the outermost keys) hides the whole value
    redactNames,   // names are redacted like values; nothing is hidden
};

JSONValue redactValue(const JSONValue& value, std::span<const std::string> keys, MemberRule rule,
                      const SecretIndex* literals) {
    if (const auto* text = value.asString())
        return JSONValue(redactText(*text, literals));
    if (const auto* array = value.asArray()) {
        JSONValue::Array out;
        out.reserve(array->size());
        for (const auto& element : *array)
            out.push_back(redactValue(element, {}, rule, literals));
        return JSONValue(std::move(out));
    }
    if (const auto* object = value.asObject()) {
        JSONValue::Object out;
        for (const auto& [key, member] : *object) {
            if (rule == MemberRule::redactNames) {
                out.emplace(redactText(key, literals), redactValue(member, {}, rule, literals));
                continue;
            }
            const bool hidden =
                std::find(keys.begin(), keys.end(), key) != keys.end() || isSensitiveKey(key);
            out.emplace_hint(out.end(), key,
                             hidden ? JSONValue(std::string(Redactor::placeholder))
                                    : redactValue(member, {}, rule, literals));
        }
        return JSONValue(std::move(out));
    }
    return value;
}

} // namespace

// ------------------------------------------------------------------ Redactor

Redactor& Redactor::shared() {
    // Never destroyed, so that code running during exit can still redact.
    static Redactor* const instance = new Redactor();
    return *instance;
}

Redactor::Redactor() = default;
Redactor::~Redactor() = default;

void Redactor::registerSecret(std::string_view secret) {
    if (secret.empty())
        return;
    std::set<std::string, std::less<>> literals;
    std::uint64_t version = 0;
    {
        std::lock_guard lock(m_mutex);
        const bool added = m_literals.emplace(secret).second;
        if (!added && m_publishedVersion == m_version)
            return;
        if (added)
            ++m_version;
        literals = m_literals;
        version = m_version;
    }
    publish(std::move(literals), version);
}

void Redactor::unregisterSecret(std::string_view secret) {
    std::set<std::string, std::less<>> literals;
    std::uint64_t version = 0;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_literals.find(secret);
        if (it == m_literals.end())
            return;
        m_literals.erase(it);
        literals = m_literals;
        version = ++m_version;
    }
    publish(std::move(literals), version);
}

// Builds the search for `literals` without the lock, then installs it unless
// a newer one got there first. Every version holds all changes before it, so a
// change is in force once its own publish returns.
void Redactor::publish(std::set<std::string, std::less<>> literals, std::uint64_t version) {
    std::shared_ptr<const SecretIndex> index;
    if (!literals.empty())
        index = std::make_shared<const SecretIndex>(literals);
    std::lock_guard lock(m_mutex);
    if (version <= m_publishedVersion)
        return;
    m_index.swap(index); // the old index is released after the lock
    m_publishedVersion = version;
}

std::shared_ptr<const SecretIndex> Redactor::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_index;
}

std::string Redactor::redact(std::string_view text) const {
    if (text.empty())
        return {};
    const auto literals = snapshot();
    return redactText(text, literals.get());
}

JSONValue Redactor::redact(const JSONValue& value, std::span<const std::string> keys) const {
    const auto literals = snapshot();
    return redactValue(value, keys, MemberRule::hideSensitive, literals.get());
}

JSONValue Redactor::redactStrings(const JSONValue& value) const {
    const auto literals = snapshot();
    return redactValue(value, {}, MemberRule::redactNames, literals.get());
}

// -------------------------------------------------------------- LineRedactor

LineRedactor::LineRedactor(const Redactor& redactor, std::size_t maxHeldBytes)
    : m_redactor(redactor), m_maxHeldBytes(maxHeldBytes) {}

std::string LineRedactor::push(std::string_view chunk) {
    m_held.append(chunk);
    std::size_t ready = 0;
    for (std::size_t lineEnd; (lineEnd = m_held.find_first_of("\n\r", m_scanned)) != npos;) {
        const std::string_view line =
            std::string_view(m_held).substr(m_scanned, lineEnd + 1 - m_scanned);
        // Follow the key blocks through the line: an opening marker holds
        // everything from its line on until a closing marker arrives.
        for (std::size_t from = 0;;) {
            const Range marker =
                findKeyMarker(line, from, m_inKeyBlock ? kEndMarker : kBeginMarker);
            if (marker.begin == npos)
                break;
            m_inKeyBlock = !m_inKeyBlock;
            from = marker.end;
        }
        m_scanned = lineEnd + 1;
        if (!m_inKeyBlock)
            ready = m_scanned;
    }
    std::string out = m_redactor.redact(std::string_view(m_held).substr(0, ready));
    m_held.erase(0, ready);
    m_scanned -= ready;
    if (m_held.size() > m_maxHeldBytes)
        out += finish();
    return out;
}

std::string LineRedactor::finish() {
    std::string out = m_redactor.redact(m_held);
    m_held.clear();
    m_scanned = 0;
    m_inKeyBlock = false;
    return out;
}

// ------------------------------------------------------------------ truncated

TruncatedText truncated(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return {std::string(text), false};
    std::string out = unicode::truncatedToBytes(text, maxBytes);
    fmt::format_to(std::back_inserter(out), "\n… [output truncated: {} more bytes]",
                   text.size() - maxBytes);
    return {std::move(out), true};
}

} // namespace tarq
