#include "workflow/document/UnicodeScalars.h"

namespace tarq::workflow {

char32_t nextUTF8Scalar(std::string_view bytes, std::size_t& at)
{
    constexpr char32_t replacement = U'\uFFFD';
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length = 0;
    char32_t scalar = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, scalar = lead & 0x07, minimum = 0x10000;
    }
    bool valid = length > 0 && at + length <= bytes.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        valid = (next & 0xC0) == 0x80;
        scalar = (scalar << 6) | (next & 0x3F);
    }
    valid = valid && scalar >= minimum && scalar <= 0x10FFFF &&
            (scalar < 0xD800 || scalar > 0xDFFF);
    if (!valid) {
        ++at;
        return replacement;
    }
    at += length;
    return scalar;
}

std::u32string decodeUTF8Scalars(std::string_view bytes)
{
    // A text has at most as many scalars as bytes; write in place, then trim.
    std::u32string scalars(bytes.size(), U'\0');
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte < 0x80) {
            scalars[count++] = byte;
            ++at;
        } else {
            scalars[count++] = nextUTF8Scalar(bytes, at);
        }
    }
    scalars.resize(count);
    return scalars;
}

void appendUTF8(std::string& out, char32_t scalar)
{
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

std::string encodeUTF8(std::u32string_view scalars)
{
    std::string out;
    out.reserve(scalars.size());
    for (const char32_t scalar : scalars)
        appendUTF8(out, scalar);
    return out;
}

std::string encodeUTF8(char32_t scalar)
{
    std::string out;
    appendUTF8(out, scalar);
    return out;
}

} // namespace tarq::workflow
