#include "features/runs/ReceiptExport.h"

#include "core/Coding.h"
#include "core/Unicode.h"

#include <vector>

namespace tarq::features::runs::ReceiptExport {

namespace {

constexpr std::size_t kSlugLength = 40;

// The first code point of a UTF-8 text (valid input is assumed; a broken lead
// byte gives U+FFFD, which is neither a letter nor a number).
char32_t firstCodePoint(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty())
        return 0;
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return lead;
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || text.size() < length)
        return 0xFFFD;
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (byte(i) & 0x3F);
    return value;
}

bool isLetterOrNumber(std::string_view grapheme) {
    using unicode::GeneralCategory;
    switch (unicode::generalCategory(firstCodePoint(grapheme))) {
    case GeneralCategory::uppercaseLetter:
    case GeneralCategory::lowercaseLetter:
    case GeneralCategory::titlecaseLetter:
    case GeneralCategory::modifierLetter:
    case GeneralCategory::otherLetter:
    case GeneralCategory::decimalNumber:
    case GeneralCategory::letterNumber:
    case GeneralCategory::otherNumber:
        return true;
    default:
        return false;
    }
}

} // namespace

std::string slug(std::string_view title) {
    const std::string lower = unicode::lowercased(title);
    const std::vector<std::size_t> bounds = unicode::graphemeBoundaries(lower);
    std::string collapsed;
    bool pendingDash = false;
    std::size_t start = 0;
    for (std::size_t end : bounds) {
        if (end <= start)
            continue;
        const std::string_view grapheme(lower.data() + start, end - start);
        start = end;
        if (!isLetterOrNumber(grapheme)) {
            pendingDash = !collapsed.empty();
            continue;
        }
        if (pendingDash)
            collapsed += '-';
        pendingDash = false;
        collapsed += grapheme;
    }
    std::string cut = unicode::truncatedToGraphemes(collapsed, kSlugLength);
    return cut.empty() ? std::string("run") : cut;
}

std::string fileName(const RunReceipt& receipt, std::string_view ext) {
    const std::string prefix = unicode::truncatedToGraphemes(receipt.runID, 8);
    return "receipt-" + slug(receipt.title) + "-" + prefix + "." + std::string(ext);
}

std::string json(const RunReceipt& receipt) { return jsonEncoding(receipt).serialized(true); }

std::string markdown(const RunReceipt& receipt) { return receipt.markdown(); }

} // namespace tarq::features::runs::ReceiptExport
