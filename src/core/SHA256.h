#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tarq {

// SHA-256 over bytes fed in pieces, so that large files are hashed in chunks.
// One hasher per thread at a time; move-only, and a moved-from hasher may only
// be assigned to or destroyed. Throws std::runtime_error only
// when OpenSSL cannot set up a digest (out of memory).
class SHA256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    SHA256();
    SHA256(SHA256&&) noexcept;
    SHA256& operator=(SHA256&&) noexcept;
    ~SHA256();

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);

    // Ends the digest and starts a fresh one, so the hasher can be reused.
    Digest finish();
    // finish() as 64 lower-case hexadecimal digits.
    std::string finishHex();

    // One-shot helpers: the lower-case hexadecimal digest of the bytes.
    static std::string hex(std::string_view bytes);
    static std::string hex(std::span<const std::uint8_t> bytes);
    static std::string toHex(const Digest& digest);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace tarq
