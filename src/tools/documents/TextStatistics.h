#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::tools {

// Counts of a UTF-8 text: lines (ended by LF, CR, CRLF, NEL, LS or PS),
// words by Unicode word boundaries in the default locale, user-perceived
// characters and bytes, and its terms: lower-cased words of at least
// `minTermLength` characters with a letter in them, stop words left out.
struct TextStatistics {
    std::int64_t lines = 0;
    std::int64_t words = 0;
    std::int64_t characters = 0;
    std::int64_t bytes = 0;
    // Every term with its count, most frequent first, then by term.
    std::vector<std::pair<std::string, std::int64_t>> topTerms;

    // CancellationError when `stop` fires.
    static TextStatistics of(std::string_view text, std::size_t minTermLength,
                             std::stop_token stop = {});
    // The 35 English and French words that never count as terms.
    static bool isStopWord(std::string_view lowercased);
};

} // namespace tarq::tools
