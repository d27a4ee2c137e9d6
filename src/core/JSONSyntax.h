#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarq {

// Where a text stops being one JSON value, for telling a person where their
// file is broken: the reader that builds values says only that it is.
struct JSONSyntaxFault {
    std::size_t line = 1;   // from 1
    std::size_t column = 1; // from 1, in characters (UTF-8 sequences) of that line
    bool atEnd = false;     // the text ended before the value was complete
    std::string_view found; // the word or character at the fault; empty at the end
    bool operator==(const JSONSyntaxFault&) const = default;

    // `found` for a sentence: "a line break", "a control character", or the
    // text in curly quotes.
    std::string foundText() const;

    // "<label> is not valid JSON: …" with the place, for a field the person fixes.
    std::string sentence(std::string_view label) const;
};

// The first place where `text` is not a single JSON value (RFC 8259) with
// white space around it; none when it is one, or holds nothing but white
// space. Nesting deeper than 512 levels counts as a fault at the 513th
// opening. The bytes of strings are not checked as UTF-8. Pure; any thread.
std::optional<JSONSyntaxFault> firstJSONSyntaxFault(std::string_view text);

} // namespace tarq
