#include "providers/ProviderFailure.h"

#include <gtest/gtest.h>

#include <string>

namespace tarq::providers {
namespace {

TEST(ProviderFailureTest, BuildsFromHeadAndBody) {
    const HTTPResponseHead head{429, {{"retry-after-ms", "2000"}}};
    const ProviderFailure failure =
        ProviderFailure::from(head, R"({"error":{"type":"rate_limit_error"}})");
    EXPECT_EQ(failure.status, 429);
    EXPECT_EQ(failure.retryAfterSeconds, 2.0);
    ASSERT_TRUE(failure.json);
    EXPECT_EQ(failure.json->findAtPath("error.type")->displayString(), "rate_limit_error");
    EXPECT_EQ(failure.text, R"({"error":{"type":"rate_limit_error"}})");
}

TEST(ProviderFailureTest, TextKeepsTheFirst4096BytesAsRepairedUTF8) {
    const HTTPResponseHead head{500, {}};
    // A snowman (three bytes) cut after its first two bytes at the limit.
    const std::string body = std::string(4094, 'a') + "\xE2\x98\x83" + "tail";
    const ProviderFailure failure = ProviderFailure::from(head, body);
    EXPECT_EQ(failure.text, std::string(4094, 'a') + "\uFFFD");
    EXPECT_FALSE(failure.json);
    EXPECT_FALSE(failure.retryAfterSeconds);
    EXPECT_EQ(ProviderFailure::from(head, "bad \xFF byte").text, "bad \uFFFD byte");
}

} // namespace
} // namespace tarq::providers
