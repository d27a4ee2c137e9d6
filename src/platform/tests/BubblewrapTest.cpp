#include "platform/Bubblewrap.h"

#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/filter.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tarq::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The launcher's options as one text, for looking up option sequences.
std::string joined(const SandboxLaunch& launch) {
    std::string text;
    for (const auto& word : launch.arguments)
        text += word + " ";
    return text;
}

TEST(BubblewrapTest, BuildsTheLauncherOptionsFromTheRules) {
    test::TempDir temp;
    const auto root = temp / "root";
    fs::create_directories(root / "secret/inner");
    fs::create_directories(root / "etc");
    std::ofstream(root / "token") << "x";
    SandboxRules rules;
    rules.writeRoots = {(root / "inner-missing").string(), root.string()};
    rules.readOnlyPaths = {(root / "etc").string(), "/usr"};
    rules.hiddenPaths = {(root / "secret/inner").string(), (root / "secret").string(),
                         (root / "token").string(), (root / "missing").string()};
    rules.workingDirectory = temp.path().string();
    rules.maskFile = (temp / "mask").string();
    const auto r = root.string();

    auto launch = Bubblewrap::launch(rules);
    auto text = joined(launch);
    EXPECT_EQ(launch.arguments.front(), "/usr/bin/bwrap");
    EXPECT_EQ(launch.arguments.back(), "--");
    for (const auto* option : {"--die-with-parent", "--new-session", "--cap-drop ALL", "--unshare-pid",
                               "--unshare-net", "--ro-bind / /", "--dev /dev", "--proc /proc"})
        EXPECT_THAT(text, HasSubstr(option));
    EXPECT_THAT(text, HasSubstr("--bind " + r + " " + r + " "));
    EXPECT_THAT(text, Not(HasSubstr("inner-missing"))) << "a missing root is left out";
    EXPECT_THAT(text, HasSubstr("--ro-bind " + r + "/etc " + r + "/etc "));
    EXPECT_THAT(text, Not(HasSubstr("--ro-bind /usr"))) << "read-only already outside the roots";
    EXPECT_THAT(text, HasSubstr("--perms 0000 --tmpfs " + r + "/secret --remount-ro " + r + "/secret "));
    EXPECT_THAT(text, Not(HasSubstr("secret/inner"))) << "hidden already by its folder";
    EXPECT_THAT(text, HasSubstr("--ro-bind " + rules.maskFile + " " + r + "/token "));
    EXPECT_THAT(text, Not(HasSubstr("missing ")));
    EXPECT_THAT(text, HasSubstr("--chdir " + temp.path().string() + " --"));
    EXPECT_THAT(text, Not(HasSubstr("--seccomp")));
    EXPECT_TRUE(launch.seccompProgram.empty());
    // Binds come before the masks, which must win over them.
    const auto position = [&](const std::string& option) { return text.find(option); };
    EXPECT_LT(position("--bind " + r), position("--tmpfs " + r + "/secret"));
    EXPECT_LT(position("--bind " + r), position("--dev /dev"));

    rules.allowsNetwork = true;
    launch = Bubblewrap::launch(rules);
    text = joined(launch);
    EXPECT_THAT(text, Not(HasSubstr("--unshare-net")));
    EXPECT_THAT(text, HasSubstr("--seccomp 3"));
    EXPECT_EQ(launch.seccompProgram, Bubblewrap::unixSocketFilter());
    EXPECT_EQ(launch.seccompProgram.size() % sizeof(sock_filter), 0u);
}

TEST(BubblewrapTest, NamesTheDesktopSessionsPlaces) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:abstract=/tmp/dbus-x,guid=1;unix:path=/run/a%20b/bus,guid=2", 1);
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    ::setenv("SSH_AUTH_SOCK", "/tmp/ssh-q/agent.1", 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    auto paths = desktopSessionPaths("/home/u");
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "SSH_AUTH_SOCK", "WAYLAND_DISPLAY"})
        ::unsetenv(name);
    for (const char* expected : {"/run/a b/bus", "/run/user/4242", "/tmp/ssh-q/agent.1", "/tmp/.X11-unix",
                                 "/home/u/.Xauthority"})
        EXPECT_THAT(paths, Contains(expected));
    EXPECT_THAT(paths, Not(Contains("wayland-0"))) << "a relative display lies in the runtime folder";
    EXPECT_TRUE(isDesktopSessionVariable("DBUS_SESSION_BUS_ADDRESS"));
    EXPECT_TRUE(isDesktopSessionVariable("DISPLAY"));
    EXPECT_FALSE(isDesktopSessionVariable("PATH"));
}

} // namespace
} // namespace tarq::platform
