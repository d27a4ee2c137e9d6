#include "core/UUID.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// Identifiers come from a block of random bytes that every thread takes from:
// two threads must never be handed the same bytes.
TEST(UUIDTest, ThreadsAtOnceAreNeverHandedTheSameUUID) {
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    std::mutex mutex;
    std::set<std::string> seen;
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&] {
            std::vector<std::string> made;
            for (int i = 0; i < kEach; ++i)
                made.push_back(randomUUIDString());
            std::lock_guard lock(mutex);
            seen.insert(made.begin(), made.end());
        });
    }
    threads.clear();
    EXPECT_EQ(seen.size(), std::size_t(kThreads * kEach));
}

// A forked child must not hand out the identifiers its parent hands out next.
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

// The block's lock may be held by another thread at the moment of a fork; the
// child, with that thread gone, must still get a whole block it can lock.
TEST(UUIDTest, AChildForkedWhileOtherThreadsMakeUUIDsCanMakeThemToo) {
    std::vector<std::jthread> busy;
    for (int thread = 0; thread < 4; ++thread) {
        busy.emplace_back([](std::stop_token stop) {
            while (!stop.stop_requested())
                randomUUIDString();
        });
    }
    for (int fork = 0; fork < 50; ++fork) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(isUUIDString(randomUUIDString()) ? 0 : 1);
        int status = 0;
        pid_t ended = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((ended = ::waitpid(child, &status, WNOHANG)) == 0
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (ended == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "child " << fork << " hung making a UUID";
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << fork;
    }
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
