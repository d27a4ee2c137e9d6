#include "platform/ProcessLimit.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarq::platform {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ProcessLimitTest, ACgroupHoldsTheBoundAndGoesWithWhatIsLeftInIt) {
    if (ProcessLimit::available() != ProcessLimit::Method::cgroup)
        GTEST_SKIP() << "this process may make no cgroup with the pids controller";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    std::string folder;
    {
        ProcessLimit limit(5);
        ASSERT_EQ(limit.method(), ProcessLimit::Method::cgroup);
        folder = limit.cgroup();
        EXPECT_EQ(readText(fs::path(folder) / "pids.max"), "5\n");
        EXPECT_EQ(limit.apply(child, child), std::nullopt);
        EXPECT_EQ(readText(fs::path(folder) / "cgroup.procs"), std::to_string(child) + "\n");
    }
    EXPECT_FALSE(fs::exists(folder));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed with its cgroup";
}

} // namespace
} // namespace tarq::platform
