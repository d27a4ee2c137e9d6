#include "core/SHA256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarq {
namespace {

TEST(SHA256Test, HashesKnownVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string("a\0b", 3),
         "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SHA256::hex(c.input), c.digest) << "'" << c.input << "'";
}

TEST(SHA256Test, ChunkedInputGivesTheSameDigestAndTheHasherIsReusable) {
    std::string text;
    for (int i = 0; i < 10000; ++i)
        text += std::to_string(i);
    const std::string whole = SHA256::hex(text);

    SHA256 hasher;
    for (std::size_t at = 0; at < text.size(); at += 4093)
        hasher.update(std::string_view(text).substr(at, 4093));
    EXPECT_EQ(hasher.finishHex(), whole);

    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    hasher.update(bytes);
    EXPECT_EQ(hasher.finishHex(), whole);
    EXPECT_EQ(hasher.finishHex(), SHA256::hex(""));
}

} // namespace
} // namespace tarq
