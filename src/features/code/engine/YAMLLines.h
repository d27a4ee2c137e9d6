#pragma once

#include "features/code/engine/SyntaxToken.h"

#include <optional>
#include <string_view>
#include <vector>

namespace tarq::features::code {

// True for tab and the Unicode space separators (Zs): white space other than
// line breaks.
bool isInlineSpace(char16_t unit) noexcept;
std::u16string_view trimmedInline(std::u16string_view text) noexcept;

// A YAML scalar as written: cut before the first " #", trimmed of inline
// white space, and stripped of one pair of matching outer quotes. Nothing is
// unescaped. A view into `text`.
std::u16string_view unquote(std::u16string_view text) noexcept;

// A light line model of a workflow text for completion: indentation, list
// dashes and the key of each line, without parsing the document. The views of
// every Line point into the text the model was built from, which must outlive
// it. Columns count user-perceived characters (grapheme clusters).
struct YAMLLines {
    struct Line {
        std::u16string_view text;      // without its line feed
        int indent = 0;                // leading spaces; tabs are not indentation
        std::optional<int> dashColumn; // the last "- " of the run after the indentation
        int keyColumn = 0;             // where the content after indentation and dashes starts
        Offset keyOffset = 0;          // keyColumn as a UTF-16 offset into `text`
        std::u16string_view key;       // unquoted; empty when the line holds no key
        std::u16string_view value;     // after the key's colon, trimmed, comment kept
        bool blank = false;            // nothing but white space, or a comment

        bool operator==(const Line&) const = default;
    };

    // One line per line feed, empty lines kept, the last line included even
    // when empty.
    explicit YAMLLines(std::u16string_view text);

    static Line parse(std::u16string_view line);

    std::vector<Line> lines;
};

} // namespace tarq::features::code
