#pragma once

#include "features/code/engine/SyntaxToken.h"

#include <string_view>

namespace tarq::features::code {

// Turns a diagnostic's 1-based line and column into the UTF-16 range to mark:
// the whole token at that place of a YAML or JSON line (a quoted string, or a
// word up to the next separator or key colon). Columns count Unicode scalars.
// Never fails: no line (below 1) gives the empty range at 0, a line past the
// end the empty range at the text's length, a column past the line's end its
// last non-blank unit. A carriage return before a line feed is never marked,
// and a byte-order mark at the start of the text is not counted as a column.
class DiagnosticMapper {
public:
    DiagnosticMapper() = delete;

    static TextRange range(int line, int column, std::u16string_view text);
    // For a line whose bounds are known: `start` its first unit, `end` the unit
    // after its last (before the line feed).
    static TextRange range(int column, Offset start, Offset end, std::u16string_view text);
};

} // namespace tarq::features::code
