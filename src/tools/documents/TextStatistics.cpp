#include "tools/documents/TextStatistics.h"

#include "core/Cancellation.h"
#include "core/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <unordered_map>

namespace tarq::tools {

namespace {

std::int64_t lineCount(std::string_view text) {
    std::int64_t lines = 0;
    bool open = false; // characters since the last terminator
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto c = static_cast<unsigned char>(text[index]);
        std::size_t length = 0;
        if (c == '\n') {
            length = 1;
        } else if (c == '\r') {
            length = index + 1 < text.size() && text[index + 1] == '\n' ? 2 : 1;
        } else if (c == 0xC2 && index + 1 < text.size() &&
                   static_cast<unsigned char>(text[index + 1]) == 0x85) {
            length = 2;
        } else if (c == 0xE2 && index + 2 < text.size() &&
                   static_cast<unsigned char>(text[index + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[index + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[index + 2]) == 0xA9)) {
            length = 3;
        }
        if (length == 0) {
            open = true;
            continue;
        }
        ++lines;
        open = false;
        index += length - 1;
    }
    return lines + (open ? 1 : 0);
}

bool hasLetter(std::string_view word) {
    for (int32_t index = 0; index < static_cast<int32_t>(word.size());) {
        UChar32 point = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(word.data()), index,
                static_cast<int32_t>(word.size()), point);
        if (point >= 0 && (U_GET_GC_MASK(point) & U_GC_L_MASK) != 0)
            return true;
    }
    return false;
}

} // namespace

bool TextStatistics::isStopWord(std::string_view word) {
    static constexpr std::array<std::string_view, 35> words{
        "the", "and",  "for",  "that", "with", "this", "from", "are", "was",
        "were", "have", "has",  "not",  "but",  "you",  "your", "les", "des",
        "une", "que",  "qui",  "dans", "pour", "pas",  "sur",  "est", "avec",
        "par", "aux",  "sont", "ces",  "ses",  "mais", "nous", "vous"};
    return std::ranges::find(words, word) != words.end();
}

TextStatistics TextStatistics::of(std::string_view text, std::size_t minTermLength,
                                  std::stop_token stop) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX))
        throw std::length_error("text too long for word segmentation");
    TextStatistics stats;
    stats.lines = lineCount(text);
    stats.bytes = static_cast<std::int64_t>(text.size());
    stats.characters = static_cast<std::int64_t>(unicode::graphemeCount(text));

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status),
        &utext_close);
    std::unique_ptr<icu::BreakIterator> words(
        icu::BreakIterator::createWordInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("word segmentation: ") + u_errorName(status));
    words->setText(utext.get(), status);

    std::unordered_map<std::string, std::int64_t> counts;
    std::int64_t start = words->first();
    std::int64_t seen = 0;
    for (std::int64_t end = words->next(); end != icu::BreakIterator::DONE;
         start = end, end = words->next()) {
        if (words->getRuleStatus() == UBRK_WORD_NONE)
            continue;
        if ((++seen & 0xFFF) == 0)
            throwIfStopped(stop);
        ++stats.words;
        const auto word = text.substr(static_cast<std::size_t>(start),
                                      static_cast<std::size_t>(end - start));
        auto term = unicode::lowercased(word);
        if (term.size() < minTermLength || unicode::graphemeCount(term) < minTermLength)
            continue;
        if (isStopWord(term) || !hasLetter(term))
            continue;
        ++counts[std::move(term)];
    }
    stats.topTerms.assign(counts.begin(), counts.end());
    std::ranges::sort(stats.topTerms, [](const auto& lhs, const auto& rhs) {
        return lhs.second != rhs.second ? lhs.second > rhs.second : lhs.first < rhs.first;
    });
    return stats;
}

} // namespace tarq::tools
