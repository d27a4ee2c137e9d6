#include "features/code/engine/TextEncoding.h"

#include "workflow/document/UnicodeScalars.h"

namespace tarq::features::code {

std::u16string toUTF16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char32_t scalar = workflow::nextUTF8Scalar(text, at);
        if (scalar < 0x10000) {
            out.push_back(static_cast<char16_t>(scalar));
            continue;
        }
        out.push_back(static_cast<char16_t>(0xD800 + ((scalar - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((scalar - 0x10000) & 0x3FF)));
    }
    return out;
}

std::string toUTF8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at];
        char32_t scalar = unit;
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            const bool paired = unit < 0xDC00 && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
                                text[at + 1] <= 0xDFFF;
            scalar = paired ? 0x10000 + ((unit - 0xD800) << 10) + (text[++at] - 0xDC00) : 0xFFFD;
        }
        workflow::appendUTF8(out, scalar);
    }
    return out;
}

} // namespace tarq::features::code
