#pragma once

#include <cstdint>
#include <vector>

namespace tarq::platform {

// An image in memory: rows from the top, 4 bytes per pixel in the order red,
// green, blue, alpha, 8 bits each, sRGB, alpha not premultiplied; a row is
// exactly 4 × width bytes.
struct RGBAImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;

    std::uint8_t* at(std::int32_t x, std::int32_t y) {
        return pixels.data() + 4 * (static_cast<std::size_t>(y) * width + x);
    }
    const std::uint8_t* at(std::int32_t x, std::int32_t y) const {
        return pixels.data() + 4 * (static_cast<std::size_t>(y) * width + x);
    }
    bool operator==(const RGBAImage&) const = default;
};

} // namespace tarq::platform
