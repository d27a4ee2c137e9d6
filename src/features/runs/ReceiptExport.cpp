#include "features/runs/ReceiptExport.h"

#include "ui/RunEventRow.h"

#include "services/RunManager.h"

#include "core/Coding.h"
#include "core/Unicode.h"

#include <algorithm>
#include <optional>
#include <utility>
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
    worded.approvals = approvalLines(receipt, [](Date date) { return date.iso8601(); });
    return worded.markdown();
}

namespace {

// A line's head (before " at <time>") and its time, when it has one.
std::pair<std::string_view, std::optional<std::string_view>> splitTime(std::string_view line) {
    const auto at = line.rfind(" at ");
    if (at == std::string_view::npos)
        return {line, std::nullopt};
    return {line.substr(0, at), line.substr(at + 4)};
}

// The recorded answer in a line's "Approved (…)" or "Not approved (…)".
std::optional<std::string_view> answerOf(std::string_view head) {
    for (const std::string_view verdict : {"Approved (", "Not approved ("}) {
        if (head.starts_with(verdict) && head.ends_with(')'))
            return head.substr(verdict.size(), head.size() - verdict.size() - 1);
    }
    return std::nullopt;
}

bool endedByEmergencyStop(const RunReceipt& receipt) {
    return receipt.status == RunStatus::canceled &&
           std::ranges::find(receipt.errors, services::RunManager::kEmergencyStopReason) !=
               receipt.errors.end();
}

} // namespace

std::string approvalLine(std::string_view line, const std::function<std::string(Date)>& time,
                         bool byEmergencyStop) {
    const auto [head, when] = splitTime(line);
    std::string tail;
    if (when) {
        const auto date = Date::fromISO8601(*when);
        tail = " at " + (date ? time(*date) : std::string(*when));
    }
    std::string said(head);
    // Only a recorded answer: a plan's or a step's own sentence keeps its verdict.
    if (const auto answer = answerOf(head)) {
        if (const std::string words = ui::approvalAnswerWords(*answer, byEmergencyStop);
            words != *answer)
            said = words;
    }
    return said + tail;
}

std::vector<std::string> approvalLines(const RunReceipt& receipt,
                                       const std::function<std::string(Date)>& time) {
    std::vector<std::string_view> answers;
    for (const std::string& line : receipt.approvals)
        answers.push_back(answerOf(splitTime(line).first).value_or(line));
    const std::vector<bool> cut = ui::cutByEmergencyStop(answers, endedByEmergencyStop(receipt));
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < receipt.approvals.size(); ++i)
        lines.push_back(approvalLine(receipt.approvals[i], time, cut[i]));
    return lines;
}

} // namespace tarq::features::runs::ReceiptExport
