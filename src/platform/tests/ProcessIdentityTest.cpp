#include "platform/ProcessIdentity.h"

#include "platform/ProcessTable.h"

#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

extern char** environ;

namespace tarq::platform {
namespace {

TEST(ProcessIdentityTest, NamesThisProcessWithinThisBootAndPidNamespace) {
    const auto self = currentProcessIdentity();
    ASSERT_TRUE(self);
    EXPECT_EQ(self->pid, ::getpid());
    EXPECT_EQ(self->startTime, lookUpProcess(::getpid())->startTime);
    std::string boot;
    std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot);
    EXPECT_EQ(self->pidSpace.substr(0, boot.size() + 1), boot + " ");
    EXPECT_TRUE(self->pidSpace.ends_with("]")) << self->pidSpace;
}

// Only what is known to have ended counts: a pid from elsewhere, or one /proc
// cannot speak for, may be a live process.
TEST(ProcessIdentityTest, OnlyAProcessKnownToHaveEndedHasEnded) {
    const ProcessIdentity self = *currentProcessIdentity();
    const struct {
        const char* label;
        ProcessIdentity process;
        bool ended;
    } rows[] = {
        {"this process", self, false},
        {"its pid, started at another time", {self.pid, self.startTime + 1, self.pidSpace}, true},
        {"its pid in another pid space",
         {self.pid, self.startTime + 1, "other-boot pid:[1]"},
         false},
        {"no pid space", {self.pid, self.startTime + 1, ""}, false},
        {"no pid", {0, self.startTime, self.pidSpace}, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(hasEnded(row.process), row.ended) << row.label;
}

TEST(ProcessIdentityTest, AChildHasEndedOnceKilledWhetherOrNotReaped) {
    pid_t pid = -1;
    char program[] = "/bin/sleep";
    char seconds[] = "600";
    char* argv[] = {program, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
    const auto record = lookUpProcess(pid);
    ASSERT_TRUE(record);
    const ProcessIdentity child{pid, record->startTime, *currentPidSpace()};
    EXPECT_FALSE(hasEnded(child)) << "running";

    ::kill(pid, SIGKILL);
    EXPECT_TRUE(test::eventually([&] { return hasEnded(child); })) << "ended, not reaped yet";
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    EXPECT_TRUE(hasEnded(child)) << "reaped";
}

} // namespace
} // namespace tarq::platform
