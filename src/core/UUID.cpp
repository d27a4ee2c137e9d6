#include "core/UUID.h"

#include <openssl/rand.h>
#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tarq {

namespace {

constexpr bool isDashPosition(std::size_t index) {
    return index == 8 || index == 13 || index == 18 || index == 23;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Random bytes are drawn from the generator in blocks and handed out sixteen
// at a time, as a draw costs about as much for one identifier as for sixteen:
// a run makes dozens. Each thread keeps a block of its own; the bytes handed out
// are wiped from it, and a child process drops the block it inherited, so it
// never hands out an identifier its parent hands out too.
struct RandomBlock {
    std::array<unsigned char, 256> bytes{};
    std::size_t used = bytes.size();
};

thread_local RandomBlock t_block;

void dropBlockInChild() {
    t_block.used = t_block.bytes.size();
}

// Straight from the kernel's generator: the library's generator sets up a state
// of its own on every thread's first draw, and a run's threads are short-lived.
// A request of at most 256 bytes is filled whole; the library remains for a
// kernel without the call.
bool fill(unsigned char* bytes, std::size_t size) {
    static_assert(sizeof(RandomBlock::bytes) <= 256);
    ssize_t got = 0;
    do
        got = ::getrandom(bytes, size, 0);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(size))
        return true;
    return got < 0 && errno == ENOSYS && RAND_bytes(bytes, static_cast<int>(size)) == 1;
}

void takeRandom(std::array<unsigned char, 16>& out) {
    static const bool forgetsOnFork = [] {
        return ::pthread_atfork(nullptr, nullptr, dropBlockInChild) == 0;
    }();
    if (!forgetsOnFork) {
        if (!fill(out.data(), out.size()))
            throw std::runtime_error("The system's random number source is not available.");
        return;
    }
    auto& block = t_block;
    if (block.used + out.size() > block.bytes.size()) {
        if (!fill(block.bytes.data(), block.bytes.size()))
            throw std::runtime_error("The system's random number source is not available.");
        block.used = 0;
    }
    std::memcpy(out.data(), block.bytes.data() + block.used, out.size());
    std::memset(block.bytes.data() + block.used, 0, out.size());
    block.used += out.size();
}

} // namespace

std::string randomUUIDString() {
    std::array<unsigned char, 16> bytes{};
    takeRandom(bytes);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (const unsigned char byte : bytes) {
        if (isDashPosition(text.size()))
            text.push_back('-');
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0F]);
    }
    return text;
}

bool isUUIDString(std::string_view text) noexcept {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isDashPosition(i) ? text[i] != '-' : !isHexDigit(text[i]))
            return false;
    }
    return true;
}

} // namespace tarq
