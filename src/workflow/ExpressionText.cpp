#include "workflow/ExpressionText.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <memory>

namespace tarq::workflow::text {

namespace {

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ICU addresses UTF-8 text with 32-bit offsets; longer texts are cut into
// characters by code point, which only matters for texts of 2 GiB and more.
bool fitsICU(std::string_view text) {
    return text.size() <= static_cast<std::size_t>(INT32_MAX);
}

icu::BreakIterator& characterBreaker() {
    thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        assert(U_SUCCESS(status) && created && "ICU character break data is part of libicu");
        return created;
    }();
    return *breaker;
}

// Points the thread's character breaker at `text` for as long as it lives.
class BreakerOnText {
public:
    explicit BreakerOnText(std::string_view text) {
        UErrorCode status = U_ZERO_ERROR;
        m_text = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        characterBreaker().setText(m_text, status);
        assert(U_SUCCESS(status));
    }
    ~BreakerOnText() { utext_close(m_text); }
    BreakerOnText(const BreakerOnText&) = delete;
    BreakerOnText& operator=(const BreakerOnText&) = delete;

    icu::BreakIterator& operator*() const { return characterBreaker(); }

private:
    UText* m_text = nullptr;
};

void appendCodePointBounds(std::string_view text, std::vector<std::size_t>& bounds) {
    std::size_t i = 0;
    while (i < text.size()) {
        bounds.push_back(i);
        int64_t next = static_cast<int64_t>(i);
        UChar32 c;
        U8_NEXT(text.data(), next, static_cast<int64_t>(text.size()), c);
        (void)c;
        i = static_cast<std::size_t>(next);
    }
}

// Whether a character boundary lies at byte `offset` of `text`.
bool isBoundary(std::string_view text, std::size_t offset) {
    if (offset == 0 || offset >= text.size())
        return true;
    auto before = static_cast<unsigned char>(text[offset - 1]);
    auto after = static_cast<unsigned char>(text[offset]);
    if (before < 0x80 && after < 0x80)
        return !(before == '\r' && after == '\n');
    if (!fitsICU(text))
        return !U8_IS_TRAIL(after);
    BreakerOnText breaker(text);
    return (*breaker).isBoundary(static_cast<int32_t>(offset));
}

const icu::Normalizer2& nfc() {
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* created = icu::Normalizer2::getNFCInstance(status);
        assert(U_SUCCESS(status) && created);
        return created;
    }();
    return *instance;
}

bool isNFC(std::string_view text) {
    if (isASCII(text))
        return true;
    if (!fitsICU(text))
        return true;
    UErrorCode status = U_ZERO_ERROR;
    bool result = nfc().isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
    return U_SUCCESS(status) && result;
}

// `text` itself when already in NFC, else its NFC form kept in `storage`.
std::string_view normalizedView(std::string_view text, std::string& storage) {
    if (isNFC(text))
        return text;
    storage = normalized(text);
    return storage;
}

} // namespace

Characters::Characters(std::string_view text) : m_text(text) {
    if (isASCII(text)) {
        m_bounds.reserve(text.size() + 1);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i > 0 && text[i] == '\n' && text[i - 1] == '\r')
                continue;
            m_bounds.push_back(i);
        }
    } else if (!fitsICU(text)) {
        appendCodePointBounds(text, m_bounds);
    } else {
        BreakerOnText breaker(text);
        for (int32_t at = (*breaker).first(); at != icu::BreakIterator::DONE && static_cast<std::size_t>(at) < text.size();
             at = (*breaker).next()) {
            m_bounds.push_back(static_cast<std::size_t>(at));
        }
    }
    m_bounds.push_back(text.size());
}

std::size_t characterCount(std::string_view text) {
    return Characters(text).size();
}

std::string_view prefixCharacters(std::string_view text, std::size_t count) {
    Characters characters(text);
    return characters.slice(0, std::min(count, characters.size()));
}

std::string normalized(std::string_view text) {
    if (isASCII(text) || !fitsICU(text))
        return std::string(text);
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    nfc().normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
    if (U_FAILURE(status))
        return std::string(text);
    return out;
}

bool canonicallyEqual(std::string_view lhs, std::string_view rhs) {
    if (lhs == rhs)
        return true;
    return compareCanonical(lhs, rhs) == 0;
}

int compareCanonical(std::string_view lhs, std::string_view rhs) {
    std::string lhsStorage;
    std::string rhsStorage;
    // UTF-8 byte order is the order of the scalars.
    int order = normalizedView(lhs, lhsStorage).compare(normalizedView(rhs, rhsStorage));
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool hasPrefix(std::string_view text, std::string_view prefix) {
    std::string textStorage;
    std::string prefixStorage;
    std::string_view whole = normalizedView(text, textStorage);
    std::string_view part = normalizedView(prefix, prefixStorage);
    return whole.starts_with(part) && isBoundary(whole, part.size());
}

bool hasSuffix(std::string_view text, std::string_view suffix) {
    std::string textStorage;
    std::string suffixStorage;
    std::string_view whole = normalizedView(text, textStorage);
    std::string_view part = normalizedView(suffix, suffixStorage);
    return whole.ends_with(part) && isBoundary(whole, whole.size() - part.size());
}

bool containsText(std::string_view text, std::string_view needle) {
    if (needle.empty())
        return false;
    std::string textStorage;
    std::string needleStorage;
    return normalizedView(text, textStorage).find(normalizedView(needle, needleStorage)) != std::string_view::npos;
}

namespace {

template <typename Mapping>
std::string caseMapped(std::string_view text, Mapping mapping) {
    if (!fitsICU(text))
        return std::string(text);
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    mapping("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
    if (U_FAILURE(status))
        return std::string(text);
    return out;
}

bool isWhitespaceOrNewline(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    auto category = u_charType(c);
    return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

} // namespace

std::string lowercased(std::string_view text) {
    return caseMapped(text, [](auto&&... arguments) { icu::CaseMap::utf8ToLower(arguments...); });
}

std::string uppercased(std::string_view text) {
    return caseMapped(text, [](auto&&... arguments) { icu::CaseMap::utf8ToUpper(arguments...); });
}

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
    const auto length = static_cast<int64_t>(text.size());
    int64_t start = 0;
    while (start < length) {
        int64_t next = start;
        UChar32 c;
        U8_NEXT(text.data(), next, length, c);
        if (c < 0 || !isWhitespaceOrNewline(c))
            break;
        start = next;
    }
    int64_t end = length;
    while (end > start) {
        // Back over continuation bytes to the lead byte, then read forward.
        int64_t previous = end - 1;
        while (previous > start && end - previous < 4 && U8_IS_TRAIL(static_cast<uint8_t>(text[previous])))
            --previous;
        int64_t next = previous;
        UChar32 c;
        U8_NEXT(text.data(), next, length, c);
        if (c < 0 || next != end || !isWhitespaceOrNewline(c))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::optional<std::int64_t> decimalInteger(std::string_view text) {
    // from_chars takes a "-" but no "+"; a "+" must be followed by a digit.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9')
            return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<double> strictDouble(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    // strtod skips leading white space itself; the strict reader does not.
    char first = text.front();
    bool startsWell = (first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.';
    if (!startsWell)
        return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    std::string terminated(text);
    char* end = nullptr;
    double value = strtod_l(terminated.c_str(), &end, cLocale);
    if (end != terminated.c_str() + terminated.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace tarq::workflow::text
