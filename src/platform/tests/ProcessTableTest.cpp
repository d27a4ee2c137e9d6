#include "platform/ProcessTable.h"

#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tarq::platform {
namespace {

namespace fs = std::filesystem;

// A child started with posix_spawn, killed and reaped at the end of the test.
class Spawned {
public:
    // With `output` as the child's standard output when it is not -1.
    explicit Spawned(std::vector<std::string> argv, int output = -1) {
        std::vector<char*> pointers;
        for (auto& word : argv)
            pointers.push_back(word.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        if (output >= 0)
            ::posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
        EXPECT_EQ(::posix_spawn(&m_pid, pointers[0], &actions, nullptr, pointers.data(), nullptr), 0);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~Spawned() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

template <class Condition> bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(ProcessTableTest, ReadsThisProcess) {
    auto self = lookUpProcess(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parent, ::getppid());
    EXPECT_EQ(self->group, ::getpgrp());
    EXPECT_NE(self->startTime, 0u);
    EXPECT_FALSE(self->isZombie());
    EXPECT_THAT(listProcesses(), ::testing::Contains(*self));
    EXPECT_EQ(lookUpProcess(0), std::nullopt);
    EXPECT_EQ(lookUpProcess(-1), std::nullopt);
}

TEST(ProcessTableTest, ReadsACommandNameWithParenthesesAndBlanks) {
    test::TempDir temp;
    const auto program = temp / "a) b (c";
    fs::copy_file("/bin/sleep", program);
    Spawned child({program.string(), "30"});
    ASSERT_TRUE(eventually([&] {
        std::ifstream stat("/proc/" + std::to_string(child.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        return text.find("(a) b (c)") != std::string::npos;
    }));
    auto record = lookUpProcess(child.pid());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->parent, ::getpid());
}

TEST(ProcessTableTest, WalksEveryDescendant) {
    // sh → sleep, and sh → sh → sleep.
    Spawned child({"/bin/sh", "-c", "sleep 30 & sh -c 'sleep 30 & wait' & wait"});
    std::vector<pid_t> found;
    ASSERT_TRUE(eventually([&] {
        found = descendantsOf(child.pid());
        return found.size() == 3;
    }));
    EXPECT_THAT(found, ::testing::Not(::testing::Contains(child.pid())));
    for (pid_t pid : found) {
        auto record = lookUpProcess(pid);
        ASSERT_TRUE(record) << pid;
        EXPECT_TRUE(record->parent == child.pid() || std::ranges::find(found, record->parent) != found.end())
            << pid << " descends through parent links";
    }
    for (pid_t pid : found)
        ::kill(pid, SIGKILL);
}

TEST(ProcessTableTest, FindsTheHoldersOfAPipe) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    struct stat info {};
    ::fstat(ends[0], &info);
    Spawned child({"/bin/sleep", "30"}, ends[1]);
    ::close(ends[1]);
    std::vector<pid_t> expected{::getpid(), child.pid()};
    std::ranges::sort(expected);
    EXPECT_EQ(processesHoldingPipes({info.st_ino}), expected);
    EXPECT_TRUE(processesHoldingPipes({}).empty());
    ::close(ends[0]);
}

} // namespace
} // namespace tarq::platform
