#pragma once

#include "features/code/engine/SyntaxToken.h"

#include <string_view>

namespace tarq::features::code {

// True for a unit that ends a line in the editor's sense: LF, CR, U+0085,
// U+2028, U+2029 (CR LF ends one line).
bool isLineTerminator(char16_t unit) noexcept;

// The line holding the offset `at` (clamped to the text), with its terminator:
// CR LF counts as one, an offset between its two units belongs to that line,
// and an offset at the end of a text ending in a terminator gives the empty
// range there. The completion analysis and snippet indentation both use it,
// where the tokenizer's lines end at LF only.
TextRange lineRange(std::u16string_view text, Offset at) noexcept;

} // namespace tarq::features::code
