#include "features/code/engine/LineRange.h"

#include <algorithm>

namespace tarq::features::code {

bool isLineTerminator(char16_t unit) noexcept {
    return unit == u'\n' || unit == u'\r' || unit == 0x85 || unit == 0x2028 || unit == 0x2029;
}

TextRange lineRange(std::u16string_view text, Offset at) noexcept {
    const auto size = static_cast<Offset>(text.size());
    at = std::clamp<Offset>(at, 0, size);
    // Inside a CR LF the line is the one the pair ends.
    if (at > 0 && at < size && text[at - 1] == u'\r' && text[at] == u'\n')
        --at;
    Offset start = at;
    while (start > 0 && !isLineTerminator(text[start - 1]))
        --start;
    Offset end = at;
    while (end < size && !isLineTerminator(text[end]))
        ++end;
    if (end < size)
        end += text[end] == u'\r' && end + 1 < size && text[end + 1] == u'\n' ? 2 : 1;
    return {start, end - start};
}

} // namespace tarq::features::code
