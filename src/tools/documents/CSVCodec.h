#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarq::tools {

// CSV text to rows of text cells and back. Characters are user-perceived
// characters: a quote or delimiter joined by a combining mark is ordinary text,
// and a carriage return followed by a line feed is one record break. Malformed
// input never fails: stray quotes are text, an unclosed quoted section runs to
// the end, rows may differ in length. Pure functions.
struct CSVCodec {
    CSVCodec() = delete;

    using Row = std::vector<std::string>;

    // Rows of the text (a leading U+FEFF dropped); records end at LF, CR or
    // CRLF outside quotes, an empty line gives a row with one empty cell, a
    // final record break adds no row.
    static std::vector<Row> parse(std::string_view text, char delimiter);
    // Of comma, semicolon, tab and bar, the one that splits the first 10
    // non-empty lines into the same number (at least 2) of cells, the most
    // cells winning and the earlier candidate on a tie; else the comma.
    static char detectDelimiter(std::string_view text);
    // The first row has cells that are all non-blank, none a number (a
    // decimal comma counts as a point), and all different once trimmed.
    static bool looksLikeHeader(const std::vector<Row>& rows);
    // Cells quoted where they hold the delimiter, a quote or a line break or
    // begin or end with a space; every line ends with CRLF.
    static std::string encode(const std::vector<Row>& rows, char delimiter);
};

// True when all of `text` is a C-locale floating-point number (no leading
// white space): 12, -3.5, 1e3, inf, nan, 0x1p3.
bool isCNumber(std::string_view text);

} // namespace tarq::tools
