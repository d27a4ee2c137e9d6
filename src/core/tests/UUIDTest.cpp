#include "core/UUID.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tarq {
namespace {

TEST(UUIDTest, MakesRandomVersion4UUIDsInUpperCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string text = randomUUIDString();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_TRUE(isUUIDString(text)) << text;
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(UUIDTest, RecognisesTheTextForm) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true},
        {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"E621E1F8C36C495A93FC0C247A3E6E5F", false},
        {"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", false},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5", false},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", false},
        {"E621E1F8-C36C-495A-93FC_0C247A3E6E5F", false},
        {"G621E1F8-C36C-495A-93FC-0C247A3E6E5F", false},
        {" E621E1F8-C36C-495A-93FC-0C247A3E6E5", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isUUIDString(c.text), c.valid) << "'" << c.text << "'";
}

} // namespace
} // namespace tarq
