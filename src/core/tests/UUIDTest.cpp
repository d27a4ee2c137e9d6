#include "core/UUID.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

// Identifiers come from a block of random bytes kept per thread: a forked
// child must not hand out the ones its parent hands out next.
TEST(UUIDTest, AForkedChildMakesOtherUUIDsThanItsParent) {
    randomUUIDString(); // the block is drawn and partly used
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string text = randomUUIDString();
        const bool written = ::write(pipe[1], text.data(), text.size()) == ssize_t(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe[1]);
    const std::string parent = randomUUIDString();
    std::string fromChild(36, '\0');
    const auto got = ::read(pipe[0], fromChild.data(), fromChild.size());
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, 36);
    EXPECT_TRUE(isUUIDString(fromChild)) << fromChild;
    EXPECT_NE(fromChild, parent);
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
