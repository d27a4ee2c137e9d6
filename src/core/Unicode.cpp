#include "core/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cassert>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

namespace tarq::unicode {

namespace {

template <class Char> void requireICUSize(std::basic_string_view<Char> text) {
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

// Grapheme boundaries as offsets in the text's own units (bytes of UTF-8,
// code units of UTF-16), through a UText over the caller's text (no copy).
class GraphemeWalk {
public:
    explicit GraphemeWalk(std::string_view text) : m_iterator(graphemeIterator()) {
        requireICUSize(text);
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&m_text, text.data(), static_cast<std::int64_t>(text.size()), &status);
        start(status);
    }
    explicit GraphemeWalk(std::u16string_view text) : m_iterator(graphemeIterator()) {
        requireICUSize(text);
        UErrorCode status = U_ZERO_ERROR;
        utext_openUChars(&m_text, text.data(), static_cast<std::int64_t>(text.size()), &status);
        start(status);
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
    void start(UErrorCode& status) {
        m_iterator.setText(&m_text, status);
        assert(U_SUCCESS(status) && "a UText over caller memory cannot fail");
        m_iterator.first();
    }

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

// In ASCII the only multi-unit grapheme cluster is "\r\n".
template <class Char> bool isCRLFAt(std::basic_string_view<Char> text, std::size_t index) {
    return index + 1 < text.size() && text[index] == '\r' && text[index + 1] == '\n';
}

template <class Char> std::size_t asciiGraphemeCount(std::basic_string_view<Char> text) {
    std::size_t count = text.size();
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        count -= isCRLFAt(text, i) ? 1 : 0;
    }
    return count;
}

template <class Char>
std::vector<std::size_t> asciiGraphemeBoundaries(std::basic_string_view<Char> text) {
    std::vector<std::size_t> bounds{0};
    bounds.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size();) {
        i += isCRLFAt(text, i) ? 2 : 1;
        bounds.push_back(i);
    }
    return bounds;
}

template <class Text> std::size_t walkedGraphemeCount(Text text) {
    GraphemeWalk walk(text);
    std::size_t count = 0;
    while (walk.next() != std::string_view::npos) {
        ++count;
    }
    return count;
}

template <class Text> std::vector<std::size_t> walkedGraphemeBoundaries(Text text) {
    std::vector<std::size_t> bounds{0};
    GraphemeWalk walk(text);
    for (std::size_t boundary = walk.next(); boundary != std::string_view::npos;
         boundary = walk.next()) {
        bounds.push_back(boundary);
    }
    return bounds;
}

bool isASCII(std::u16string_view text) noexcept {
    char16_t seen = 0;
    for (const char16_t unit : text) {
        seen |= unit;
    }
    return seen < 0x80;
}

// A read-only ICU string over the caller's UTF-16 units, without a copy.
icu::UnicodeString aliasOf(std::u16string_view text) {
    requireICUSize(text);
    return icu::UnicodeString(false, text.data(), static_cast<std::int32_t>(text.size()));
}

std::u16string toUTF16(const icu::UnicodeString& text) {
    return std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length()));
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
    return isASCII(text) ? asciiGraphemeCount(text) : walkedGraphemeCount(text);
}

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    return isASCII(text) ? asciiGraphemeBoundaries(text) : walkedGraphemeBoundaries(text);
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
            [[maybe_unused]] UBool error = false; // an unpaired surrogate appends nothing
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

// ---- UTF-16

std::size_t graphemeCount(std::u16string_view text) {
    return isASCII(text) ? asciiGraphemeCount(text) : walkedGraphemeCount(text);
}

std::vector<std::size_t> graphemeBoundaries(std::u16string_view text) {
    return isASCII(text) ? asciiGraphemeBoundaries(text) : walkedGraphemeBoundaries(text);
}

NormalizationCheck nfcQuickCheck(std::u16string_view text) {
    if (isASCII(text)) {
        return NormalizationCheck::yes;
    }
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizationCheckResult result = nfc().quickCheck(aliasOf(text), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("NFC check failed: ") + u_errorName(status));
    }
    switch (result) {
    case UNORM_YES:
        return NormalizationCheck::yes;
    case UNORM_NO:
        return NormalizationCheck::no;
    case UNORM_MAYBE:
        return NormalizationCheck::maybe;
    }
    std::unreachable();
}

std::u16string normalizedNFC(std::u16string_view text) {
    if (isASCII(text)) {
        return std::u16string(text);
    }
    const icu::Normalizer2& normalizer = nfc();
    const icu::UnicodeString source = aliasOf(text);
    UErrorCode status = U_ZERO_ERROR;
    if (normalizer.isNormalized(source, status) && U_SUCCESS(status)) {
        return std::u16string(text);
    }
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = normalizer.normalize(source, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("NFC normalisation failed: ") + u_errorName(status));
    }
    return toUTF16(normalized);
}

std::u16string lowercased(std::u16string_view text) {
    if (isASCII(text)) {
        std::u16string out(text);
        for (char16_t& unit : out) {
            unit =
                unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
        }
        return out;
    }
    requireICUSize(text);
    icu::UnicodeString copy(text.data(), static_cast<std::int32_t>(text.size()));
    return toUTF16(copy.toLower(icu::Locale::getRoot()));
}

GeneralCategory generalCategory(char32_t codePoint) noexcept {
    if (codePoint > 0x10FFFF) {
        return GeneralCategory::unassigned;
    }
    switch (static_cast<UCharCategory>(u_charType(static_cast<UChar32>(codePoint)))) {
    case U_UPPERCASE_LETTER:
        return GeneralCategory::uppercaseLetter;
    case U_LOWERCASE_LETTER:
        return GeneralCategory::lowercaseLetter;
    case U_TITLECASE_LETTER:
        return GeneralCategory::titlecaseLetter;
    case U_MODIFIER_LETTER:
        return GeneralCategory::modifierLetter;
    case U_OTHER_LETTER:
        return GeneralCategory::otherLetter;
    case U_NON_SPACING_MARK:
        return GeneralCategory::nonspacingMark;
    case U_COMBINING_SPACING_MARK:
        return GeneralCategory::spacingMark;
    case U_ENCLOSING_MARK:
        return GeneralCategory::enclosingMark;
    case U_DECIMAL_DIGIT_NUMBER:
        return GeneralCategory::decimalNumber;
    case U_LETTER_NUMBER:
        return GeneralCategory::letterNumber;
    case U_OTHER_NUMBER:
        return GeneralCategory::otherNumber;
    case U_CONNECTOR_PUNCTUATION:
        return GeneralCategory::connectorPunctuation;
    case U_DASH_PUNCTUATION:
        return GeneralCategory::dashPunctuation;
    case U_START_PUNCTUATION:
        return GeneralCategory::openPunctuation;
    case U_END_PUNCTUATION:
        return GeneralCategory::closePunctuation;
    case U_INITIAL_PUNCTUATION:
        return GeneralCategory::initialPunctuation;
    case U_FINAL_PUNCTUATION:
        return GeneralCategory::finalPunctuation;
    case U_OTHER_PUNCTUATION:
        return GeneralCategory::otherPunctuation;
    case U_MATH_SYMBOL:
        return GeneralCategory::mathSymbol;
    case U_CURRENCY_SYMBOL:
        return GeneralCategory::currencySymbol;
    case U_MODIFIER_SYMBOL:
        return GeneralCategory::modifierSymbol;
    case U_OTHER_SYMBOL:
        return GeneralCategory::otherSymbol;
    case U_SPACE_SEPARATOR:
        return GeneralCategory::spaceSeparator;
    case U_LINE_SEPARATOR:
        return GeneralCategory::lineSeparator;
    case U_PARAGRAPH_SEPARATOR:
        return GeneralCategory::paragraphSeparator;
    case U_CONTROL_CHAR:
        return GeneralCategory::control;
    case U_FORMAT_CHAR:
        return GeneralCategory::format;
    case U_SURROGATE:
        return GeneralCategory::surrogate;
    case U_PRIVATE_USE_CHAR:
        return GeneralCategory::privateUse;
    case U_UNASSIGNED:
    case U_CHAR_CATEGORY_COUNT:
        return GeneralCategory::unassigned;
    }
    return GeneralCategory::unassigned;
}

} // namespace tarq::unicode
