#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::test {

// Well-formed UTF-8 as UTF-16, with the UTF-16 offset of every UTF-8 byte
// offset that starts a code point (and of the end), so offsets found in one
// encoding can be compared with the other's.
struct UTF16Mapping {
    std::u16string text;
    std::vector<std::size_t> unitAtByte; // size: bytes + 1; only starts are meaningful

    explicit UTF16Mapping(std::string_view utf8) : unitAtByte(utf8.size() + 1, 0) {
        std::size_t i = 0;
        while (i < utf8.size()) {
            unitAtByte[i] = text.size();
            const auto lead = static_cast<std::uint8_t>(utf8[i]);
            const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
            for (int k = 1; k < length; ++k)
                c = (c << 6) | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3F);
            if (c >= 0x10000) {
                text.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
                text.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else {
                text.push_back(static_cast<char16_t>(c));
            }
            i += static_cast<std::size_t>(length);
        }
        unitAtByte[utf8.size()] = text.size();
    }

    std::vector<std::size_t> units(const std::vector<std::size_t>& byteOffsets) const {
        std::vector<std::size_t> out;
        for (const std::size_t offset : byteOffsets)
            out.push_back(unitAtByte[offset]);
        return out;
    }
};

} // namespace tarq::test
