#include "desktop/Subprocess.h"

#include "core/ToolError.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarq::desktop {
namespace {

using test::thrown;

SubprocessOutput shell(const std::string& script, double timeout = 30,
                       std::int64_t cap = 100000, std::optional<std::string> input = {}) {
    return Subprocess::run("/bin/sh", {"-c", script}, input, timeout, cap, {});
}

TEST(SubprocessTest, CapsAndEndsChildren) {
    struct Case {
        const char* label;
        std::string script;
        double timeout;
        std::int64_t cap;
        std::optional<std::string> input;
        SubprocessOutput expected;
    };
    const std::string bigError = std::string(Subprocess::stderrCap, '\0');
    const Case cases[] = {
        {"input reaches the child", "cat; echo oops >&2; exit 3", 30, 100, "hello",
         {3, "hello", "oops\n", false, false}},
        {"no input is end of file at once", "cat; echo done", 30, 100, {},
         {0, "done\n", "", false, false}},
        {"cap 0 keeps nothing and flags any output", "printf x", 30, 0, {},
         {0, "", "", false, true}},
        {"output at the cap is not cut", "printf abcd", 30, 4, {}, {0, "abcd", "", false, false}},
        {"output past the cap is cut", "printf abcde", 30, 4, {}, {0, "abcd", "", false, true}},
        {"standard error stops at 64 KiB without a flag", "head -c 70000 /dev/zero >&2", 30, 10,
         {}, {0, "", bigError, false, false}},
        {"a time-out returns what was written", "echo early; exec sleep 30", 0.3, 100, {},
         {128 + 15, "early\n", "", true, false}},
        {"an ignored SIGTERM is followed by SIGKILL", "trap '' TERM; echo up; sleep 30; sleep 30",
         0.3, 100, {}, {128 + 9, "up\n", "", true, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell(c.script, c.timeout, c.cap, c.input), c.expected) << c.label;
    }
}

TEST(SubprocessTest, GivesChildrenItsOwnEnvironmentOnly) {
    const auto output = [] {
        const test::ScopedVariable probe("TARQ_NOT_FOR_CHILDREN", "leaked");
        return Subprocess::run("/usr/bin/env", {}, {}, 30, 100000, {});
    }();
    EXPECT_NE(output.stdout.find("PATH=/usr/bin:/bin:/usr/sbin:/sbin\n"), std::string::npos);
    EXPECT_NE(output.stdout.find("LC_ALL=en_US.UTF-8\n"), std::string::npos);
    EXPECT_EQ(output.stdout.find("TARQ_NOT_FOR_CHILDREN"), std::string::npos);
}

TEST(SubprocessTest, RefusesWhatCannotRun) {
    test::TempDir folder;
    const auto plain = folder.write("plain", "#!/bin/sh\n");
    for (const std::string& path : {std::string("/nonexistent/tool"), plain.string(),
                                   folder.path().string(), std::string("sh")}) {
        const auto error = thrown<ToolError>([&] { Subprocess::run(path, {}, {}, 5, 10, {}); });
        ASSERT_TRUE(error) << path;
        EXPECT_EQ(error->errorCase(),
                  ToolError::Case(ToolError::Unsupported{path + " is not available on this computer"}))
            << path;
    }
}

TEST(SubprocessTest, CancelBeforeStartStartsNothing) {
    test::TempDir folder;
    const auto marker = folder / "started";
    std::stop_source stop;
    stop.request_stop();
    const auto error = thrown<ToolError>([&] {
        Subprocess::run("/bin/sh", {"-c", "touch '" + marker.string() + "'"}, {}, 30, 10,
                        stop.get_token());
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), ToolError::Case(ToolError::Canceled{}));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SubprocessTest, CancelWhileRunningStopsTheChild) {
    test::TempDir folder;
    const auto marker = folder / "started";
    std::stop_source stop;
    std::jthread canceller([&] {
        test::eventually([&] { return std::filesystem::exists(marker); });
        stop.request_stop();
    });
    const auto error = thrown<ToolError>([&] {
        Subprocess::run("/bin/sh", {"-c", "echo out; touch '" + marker.string() + "'; sleep 60"},
                        {}, 120, 100, stop.get_token());
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), ToolError::Case(ToolError::Canceled{}));
}

} // namespace
} // namespace tarq::desktop
