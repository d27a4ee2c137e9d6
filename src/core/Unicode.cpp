#include "core/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cassert>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

namespace tarq::unicode {

namespace {

void requireICUSize(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("text too long for Unicode processing");
    }
}

icu::UnicodeString toUnicode(std::string_view text) {
    requireICUSize(text);
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A character break iterator per thread: iterators hold position state and are
// not shareable, and building one from the rules is too slow to do per call.
icu::BreakIterator& graphemeIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) {
            throw std::runtime_error(std::string("grapheme rules unavailable: ") +
                                     u_errorName(status));
        }
        return made;
    }();
    return *iterator;
}

// Grapheme boundaries of UTF-8 text as byte offsets, through a UText over the
// caller's bytes (no copy).
class GraphemeWalk {
public:
    explicit GraphemeWalk(std::string_view text) : m_iterator(graphemeIterator()) {
        requireICUSize(text);
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&m_text, text.data(), static_cast<std::int64_t>(text.size()), &status);
        m_iterator.setText(&m_text, status);
        assert(U_SUCCESS(status) && "a UTF-8 UText over caller memory cannot fail");
        m_iterator.first();
    }
    ~GraphemeWalk() { utext_close(&m_text); }
    GraphemeWalk(const GraphemeWalk&) = delete;
    GraphemeWalk& operator=(const GraphemeWalk&) = delete;

    // The next boundary after the current one; npos past the end.
    std::size_t next() {
        const std::int32_t boundary = m_iterator.next();
        return boundary == icu::BreakIterator::DONE ? std::string_view::npos
                                                    : static_cast<std::size_t>(boundary);
    }

private:
    icu::BreakIterator& m_iterator;
    UText m_text = UTEXT_INITIALIZER;
};

const icu::Normalizer2& nfc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || instance == nullptr) {
        throw std::runtime_error(std::string("NFC data unavailable: ") + u_errorName(status));
    }
    return *instance;
}

// In ASCII the only multi-byte grapheme cluster is "\r\n".
bool isCRLFAt(std::string_view text, std::size_t index) {
    return index + 1 < text.size() && text[index] == '\r' && text[index + 1] == '\n';
}

template <typename MapByte> std::string mapASCII(std::string_view text, MapByte map) {
    std::string out(text);
    for (char& c : out) {
        c = map(c);
    }
    return out;
}

} // namespace

bool isASCII(std::string_view text) noexcept {
    unsigned char seen = 0;
    for (const char c : text) {
        seen |= static_cast<unsigned char>(c);
    }
    return seen < 0x80;
}

bool isValidUTF8(std::string_view text) noexcept {
    if (isASCII(text)) {
        return true;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t index = 0;
    while (index < length) {
        UChar32 c;
        U8_NEXT(bytes, index, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::size_t graphemeCount(std::string_view text) {
    if (isASCII(text)) {
        std::size_t count = text.size();
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            count -= isCRLFAt(text, i) ? 1 : 0;
        }
        return count;
    }
    GraphemeWalk walk(text);
    std::size_t count = 0;
    while (walk.next() != std::string_view::npos) {
        ++count;
    }
    return count;
}

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    std::vector<std::size_t> bounds{0};
    if (isASCII(text)) {
        bounds.reserve(text.size() + 1);
        for (std::size_t i = 0; i < text.size();) {
            i += isCRLFAt(text, i) ? 2 : 1;
            bounds.push_back(i);
        }
        return bounds;
    }
    GraphemeWalk walk(text);
    for (std::size_t boundary = walk.next(); boundary != std::string_view::npos; boundary = walk.next()) {
        bounds.push_back(boundary);
    }
    return bounds;
}

std::string truncatedToGraphemes(std::string_view text, std::size_t maxClusters) {
    if (isASCII(text)) {
        std::size_t end = 0;
        for (std::size_t clusters = 0; clusters < maxClusters && end < text.size(); ++clusters) {
            end += isCRLFAt(text, end) ? 2 : 1;
        }
        return std::string(text.substr(0, end));
    }
    GraphemeWalk walk(text);
    std::size_t end = 0;
    for (std::size_t clusters = 0; clusters < maxClusters; ++clusters) {
        const std::size_t boundary = walk.next();
        if (boundary == std::string_view::npos) {
            break;
        }
        end = boundary;
    }
    return std::string(text.substr(0, end));
}

std::string truncatedToBytes(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return std::string(text);
    }
    if (isASCII(text.substr(0, maxBytes + 1))) {
        // The byte after the cut is ASCII too, so only "\r\n" can span the cut.
        const bool splitsCRLF = maxBytes > 0 && isCRLFAt(text, maxBytes - 1);
        return std::string(text.substr(0, splitsCRLF ? maxBytes - 1 : maxBytes));
    }
    GraphemeWalk walk(text);
    std::size_t end = 0;
    for (std::size_t boundary = walk.next(); boundary <= maxBytes; boundary = walk.next()) {
        end = boundary;
    }
    return std::string(text.substr(0, end));
}

std::string normalizedNFC(std::string_view text) {
    if (isASCII(text)) {
        return std::string(text);
    }
    const icu::Normalizer2& normalizer = nfc();
    const icu::UnicodeString source = toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    if (isValidUTF8(text) && normalizer.isNormalized(source, status) && U_SUCCESS(status)) {
        return std::string(text);
    }
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = normalizer.normalize(source, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("NFC normalisation failed: ") + u_errorName(status));
    }
    return toUTF8(normalized);
}

bool canonicallyEqual(std::string_view lhs, std::string_view rhs) {
    if (lhs == rhs) {
        return true;
    }
    if (isASCII(lhs) && isASCII(rhs)) {
        return false;
    }
    return normalizedNFC(lhs) == normalizedNFC(rhs);
}

std::string lowercased(std::string_view text) {
    if (isASCII(text)) {
        return mapASCII(text, [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
        });
    }
    return toUTF8(toUnicode(text).toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view text) {
    if (isASCII(text)) {
        return mapASCII(text, [](char c) {
            return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
        });
    }
    return toUTF8(toUnicode(text).toUpper(icu::Locale::getRoot()));
}

SearchFolded searchFolded(std::string_view text) {
    requireICUSize(text);
    SearchFolded out;
    out.text.reserve(text.size());
    out.origin.reserve(text.size() + 1);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        const auto start = static_cast<std::size_t>(offset);
        const auto byte = static_cast<unsigned char>(text[start]);
        if (byte < 0x80) {
            out.text.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32)
                                                          : static_cast<char>(byte));
            out.origin.push_back(start);
            ++offset;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(text.data(), offset, length, c);
        if (c < 0)
            c = 0xFFFD;
        icu::UnicodeString piece(c);
        piece.foldCase();
        if (U_SUCCESS(status) && nfd != nullptr) {
            UErrorCode local = U_ZERO_ERROR;
            icu::UnicodeString decomposed = nfd->normalize(piece, local);
            if (U_SUCCESS(local))
                piece = decomposed;
        }
        for (std::int32_t i = 0; i < piece.length();) {
            const UChar32 folded = piece.char32At(i);
            i += U16_LENGTH(folded);
            if (u_charType(folded) == U_NON_SPACING_MARK)
                continue;
            char buffer[4];
            std::int32_t size = 0;
            UBool error = false;
            U8_APPEND(buffer, size, 4, folded, error);
            out.text.append(buffer, static_cast<std::size_t>(size));
            out.origin.insert(out.origin.end(), static_cast<std::size_t>(size), start);
        }
    }
    out.origin.push_back(text.size());
    return out;
}

namespace {
bool isWhitespaceOrNewline(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    const auto category = u_charType(c);
    return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR ||
           category == U_PARAGRAPH_SEPARATOR;
}
} // namespace

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
    requireICUSize(text);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isWhitespaceOrNewline(c))
            break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !isWhitespaceOrNewline(c))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

} // namespace tarq::unicode
