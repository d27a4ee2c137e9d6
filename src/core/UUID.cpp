#include "core/UUID.h"

#include <openssl/rand.h>
#include <pthread.h>

#include <array>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <type_traits>

namespace tarq {

namespace {

constexpr bool isDashPosition(std::size_t index) {
    return index == 8 || index == 13 || index == 18 || index == 23;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Random bytes are drawn from the generator in blocks and handed out sixteen
// at a time, as a draw costs about as much for one identifier as for thirty:
// a run makes dozens. The block is shared by every thread, since runs start
// threads of their own and a first draw on each new thread sets up the
// generator's state for it. The bytes handed out are wiped from it, and a child
// process drops the block it inherited, so it never hands out an identifier its
// parent hands out too.
struct RandomBlock {
    std::mutex mutex; // guards the members below; held across a fork
    std::array<unsigned char, 512> bytes{};
    std::size_t used = bytes.size();
};

// Constant-initialized, so it is there before any other static initializer can
// ask for an identifier, and never destroyed, so it stays for threads that
// still make identifiers while the process exits.
constinit RandomBlock g_block;
static_assert(std::is_trivially_destructible_v<RandomBlock>);

// Held from before a fork until after it, so that the child gets the block
// whole, not half drawn or handed out, and a lock it can take.
void lockBlockBeforeFork() {
    g_block.mutex.lock();
}

void unlockBlockInParent() {
    g_block.mutex.unlock();
}

void dropBlockInChild() {
    std::memset(g_block.bytes.data(), 0, g_block.bytes.size());
    g_block.used = g_block.bytes.size();
    g_block.mutex.unlock();
}

// Registered as the library loads, before there are threads: registered on
// first use, a fork could come while another thread was still registering and
// leave the child waiting for a registration that never ends. An identifier
// asked for before this runs is drawn on its own.
const bool g_forgetsOnFork =
    ::pthread_atfork(lockBlockBeforeFork, unlockBlockInParent, dropBlockInChild) == 0;

void drawRandom(unsigned char* out, std::size_t size) {
    if (RAND_bytes(out, static_cast<int>(size)) != 1)
        throw std::runtime_error("The system's random number source is not available.");
}

void takeRandom(std::array<unsigned char, 16>& out) {
    if (!g_forgetsOnFork) {
        drawRandom(out.data(), out.size());
        return;
    }
    auto& block = g_block;
    std::lock_guard lock(block.mutex);
    if (block.used + out.size() > block.bytes.size()) {
        drawRandom(block.bytes.data(), block.bytes.size());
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
