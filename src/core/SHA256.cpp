#include "core/SHA256.h"

#include <openssl/evp.h>

#include <cassert>
#include <stdexcept>

namespace tarq {

struct SHA256::Context {
    Context() : digest(EVP_MD_CTX_new()) {
        if (!digest)
            throw std::runtime_error("SHA-256 could not be set up: out of memory.");
        restart();
    }
    ~Context() { EVP_MD_CTX_free(digest); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void restart() {
        if (EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 could not be set up.");
    }

    EVP_MD_CTX* digest;
};

SHA256::SHA256() : m_context(std::make_unique<Context>()) {}
SHA256::SHA256(SHA256&&) noexcept = default;
SHA256& SHA256::operator=(SHA256&&) noexcept = default;
SHA256::~SHA256() = default;

void SHA256::update(std::span<const std::uint8_t> bytes) {
    // EVP_DigestUpdate fails only for a context that was never initialised.
    [[maybe_unused]] const int ok = EVP_DigestUpdate(m_context->digest, bytes.data(), bytes.size());
    assert(ok == 1 && "the context was initialised in restart()");
}

void SHA256::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

SHA256::Digest SHA256::finish() {
    Digest digest{};
    unsigned int length = 0;
    [[maybe_unused]] const int ok = EVP_DigestFinal_ex(m_context->digest, digest.data(), &length);
    assert(ok == 1 && length == digest.size() && "SHA-256 always yields 32 bytes");
    m_context->restart();
    return digest;
}

std::string SHA256::finishHex() {
    return toHex(finish());
}

std::string SHA256::hex(std::string_view bytes) {
    SHA256 hasher;
    hasher.update(bytes);
    return hasher.finishHex();
}

std::string SHA256::hex(std::span<const std::uint8_t> bytes) {
    SHA256 hasher;
    hasher.update(bytes);
    return hasher.finishHex();
}

std::string SHA256::toHex(const Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0F]);
    }
    return text;
}

} // namespace tarq
