#pragma once

#include <cstddef>

namespace tarq {

// Mixes `value` into `seed`, for hashes of values made of several parts.
constexpr std::size_t hashCombine(std::size_t seed, std::size_t value) noexcept {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

} // namespace tarq
