#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace tarq {

// Copies of short texts into room already made, for writers that size a
// string once and fill it: most pieces they copy are short enough to take no
// library call.

// Copies `size` bytes, from `block` up to twice as many, as two blocks that
// overlap: fixed-size copies the compiler makes plain loads and stores.
template <std::size_t block> void copyTwoBlocks(char* to, const char* from, std::size_t size) {
    char head[block];
    char tail[block];
    std::memcpy(head, from, block);
    std::memcpy(tail, from + size - block, block);
    std::memcpy(to, head, block);
    std::memcpy(to + size - block, tail, block);
}

// Copies `text` to `to` and returns its end. An empty text, which may hold no
// pointer, copies nothing.
[[gnu::always_inline]] inline char* copyText(char* to, std::string_view text) {
    const char* from = text.data();
    const std::size_t size = text.size();
    if (size > 32)
        std::memcpy(to, from, size);
    else if (size >= 16)
        copyTwoBlocks<16>(to, from, size);
    else if (size >= 8)
        copyTwoBlocks<8>(to, from, size);
    else if (size >= 4)
        copyTwoBlocks<4>(to, from, size);
    else if (size > 0) {
        to[0] = from[0];
        to[size / 2] = from[size / 2];
        to[size - 1] = from[size - 1];
    }
    return to + size;
}

} // namespace tarq
