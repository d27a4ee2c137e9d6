#include "features/runs/ReceiptExport.h"

#include "core/Coding.h"
#include "core/Unicode.h"
#include "ui/RunEventRow.h"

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

std::string markdown(const RunReceipt& receipt) {
    RunReceipt worded = receipt;
    for (auto& line : worded.approvals)
        line = approvalLine(line, [](Date date) { return date.iso8601(); });
    return worded.markdown();
}

std::string approvalLine(std::string_view line, const std::function<std::string(Date)>& time) {
    std::string_view head = line;
    std::string tail;
    if (const auto at = line.rfind(" at "); at != std::string_view::npos) {
        head = line.substr(0, at);
        const auto when = line.substr(at + 4);
        const auto date = Date::fromISO8601(when);
        tail = " at " + (date ? time(*date) : std::string(when));
    }
    std::string said(head);
    for (const std::string_view verdict : {"Approved (", "Not approved ("}) {
        if (!head.starts_with(verdict) || !head.ends_with(')'))
            continue;
        const auto answer = head.substr(verdict.size(), head.size() - verdict.size() - 1);
        // Only a recorded answer: a plan's or a step's own sentence keeps its verdict.
        if (const std::string words = ui::approvalAnswerWords(answer); words != answer)
            said = words;
        break;
    }
    return said + tail;
}

} // namespace tarq::features::runs::ReceiptExport
