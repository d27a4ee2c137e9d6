#pragma once

// What the code engine's fuzz targets share: the report of a broken rule, and
// the reading of input bytes as UTF-16 units.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void fail(const char* rule) {
    std::fprintf(stderr, "broken rule: %s\n", rule);
    std::abort();
}

// One unit per byte; bytes from 0xF0 up stand for the 16 units of `special`.
inline std::u16string decodeUnits(const std::uint8_t* data, std::size_t size,
                                  const std::array<char16_t, 16>& special) {
    std::u16string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i)
        text.push_back(data[i] >= 0xF0 ? special[data[i] - 0xF0] : char16_t(data[i]));
    return text;
}
