#include "features/chat/ChatRecords.h"

#include "tests/support/RegisteredSecret.h"

#include <gtest/gtest.h>

namespace tarq::features::chat {
namespace {

// The title is cut from the first message: redacted before the cut, since a
// secret cut in two is no longer recognised and its first part would be kept.
TEST(ChatRecordsTest, TheTitleOfAFirstMessageKeepsNoPartOfASecretItCutThrough) {
    const tarq::test::RegisteredSecret secret("orchid-tunnel-4407-quartz");
    const std::string lead(40, 'x');
    const auto record = newSessionRecord(
        "  " + lead + " " + secret.value() + " and more after the cut\n",
        ModelRef{ProviderID::openai(), "gpt-6.2-sol"}, "general", Date::fromReferenceSeconds(0));
    EXPECT_EQ(record.session.title, lead + " «redacted» and more");
}

} // namespace
} // namespace tarq::features::chat
