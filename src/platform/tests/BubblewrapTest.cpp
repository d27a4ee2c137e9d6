#include "platform/Bubblewrap.h"

#include "tests/support/DesktopSession.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <unistd.h>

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
    EXPECT_THAT(text, HasSubstr("--seccomp 3")) << "sockets at a path are refused without a network too";
    EXPECT_EQ(launch.seccompProgram, Bubblewrap::unixSocketFilter());
    EXPECT_EQ(launch.seccompProgram.size() % sizeof(sock_filter), 0u);
    EXPECT_THAT(text, Not(HasSubstr("--info-fd")));
    // Binds come before the masks, which must win over them.
    const auto position = [&](const std::string& option) { return text.find(option); };
    EXPECT_LT(position("--bind " + r), position("--tmpfs " + r + "/secret"));
    EXPECT_LT(position("--bind " + r), position("--dev /dev"));

    rules.allowsNetwork = true;
    rules.holdsStart = true;
    launch = Bubblewrap::launch(rules);
    text = joined(launch);
    EXPECT_THAT(text, Not(HasSubstr("--unshare-net")));
    EXPECT_THAT(text, HasSubstr("--seccomp 3"));
    EXPECT_THAT(text, HasSubstr("--info-fd 4 --block-fd 5"));
}

TEST(BubblewrapTest, ReadableRootsReplaceTheWholeFileSystem) {
    test::TempDir temp;
    const auto root = temp.path().string();
    fs::create_directories(temp / "out");
    SandboxRules rules;
    rules.readableRoots = {root + "/pkg", "/usr", "relative"};
    rules.writeRoots = {root + "/out"};
    rules.workingDirectory = root;
    rules.maskFile = (temp / "mask").string();

    const auto text = joined(Bubblewrap::launch(rules));
    EXPECT_THAT(text, Not(HasSubstr("--ro-bind / /")));
    EXPECT_THAT(text, Not(HasSubstr("relative")));
    const auto position = [&](const std::string& option) { return text.find(option); };
    ASSERT_NE(position("--ro-bind-try /usr /usr "), std::string::npos);
    ASSERT_NE(position("--ro-bind-try " + root + "/pkg " + root + "/pkg "), std::string::npos);
    EXPECT_LT(position("--ro-bind-try /usr"), position("--ro-bind-try " + root + "/pkg"))
        << "outer roots first";
    EXPECT_LT(position("--ro-bind-try " + root + "/pkg"), position("--bind " + root + "/out"))
        << "write roots are bound over the readable ones";
}

TEST(BubblewrapTest, KeepsMissingGuardedPathsFromBeingMade) {
    test::TempDir temp;
    const auto root = temp / "root";
    fs::create_directories(root / "home/.docker");
    fs::create_directories(root / "home/.hidden");
    fs::create_directories(root / "etc");
    fs::create_directories(temp / "outside");
    SandboxRules rules;
    rules.writeRoots = {root.string()};
    rules.readOnlyPaths = {(root / "etc").string()};
    rules.hiddenPaths = {(root / "home/.hidden").string(), (root / "home/.socket").string()};
    rules.maskFile = (temp / "mask").string();
    rules.workingDirectory = "/";
    const auto at = [&](const std::string& relative) { return (root / relative).string(); };
    struct Row {
        const char* label;
        GuardedPath guarded;
        std::string placeholder; // empty: none made
        bool isFolder;
    };
    const Row rows[] = {
        {"a missing folder", {at("home/.ssh"), true}, at("home/.ssh"), true},
        {"a missing file", {at("home/.netrc"), false}, at("home/.netrc"), false},
        {"a file in an existing folder", {at("home/.docker/config.json"), false},
         at("home/.docker/config.json"), false},
        {"with the folders on its way", {at("home/.config/gcloud"), true}, at("home/.config/gcloud"), true},
        {"inside a read-only folder", {at("etc/shadow"), false}, "", false},
        {"inside a hidden folder", {at("home/.hidden/keys"), true}, "", false},
        {"outside the write roots", {(temp / "outside/.aws").string(), true}, "", false},
    };
    for (const auto& row : rows)
        rules.guardedPaths.push_back(row.guarded);

    const auto text = joined(Bubblewrap::launch(rules));
    for (const auto& row : rows) {
        if (row.placeholder.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(row.guarded.path))) << row.label;
            continue;
        }
        const auto status = fs::symlink_status(row.placeholder);
        EXPECT_EQ(status.type(), row.isFolder ? fs::file_type::directory : fs::file_type::regular)
            << row.label;
        EXPECT_EQ(status.permissions(), row.isFolder ? fs::perms::owner_all
                                                     : fs::perms::owner_read | fs::perms::owner_write)
            << row.label;
        const auto mask = row.isFolder ? "--tmpfs " + row.placeholder + " "
                                       : "--ro-bind " + rules.maskFile + " " + row.placeholder + " ";
        EXPECT_THAT(text, HasSubstr(mask)) << row.label;
    }
    EXPECT_EQ(fs::status(at("home/.config")).permissions(), fs::perms::owner_all);
    EXPECT_THAT(text, HasSubstr("--bind " + at("home/.config") + " ")) << "its folder stays writable";
    EXPECT_FALSE(fs::exists(at("home/.socket"))) << "a hidden path that is not guarded gets none";
    // A second launch masks the placeholders it finds.
    EXPECT_EQ(joined(Bubblewrap::launch(rules)), text);
}

TEST(BubblewrapTest, BindsTheFoldersOnTheWayToAMaskOntoThemselves) {
    test::TempDir temp;
    const auto root = temp / "root";
    const auto inner = root / "a/b/inner-root";
    fs::create_directories(root / "home/.ssh");
    fs::create_directories(inner / "data");
    fs::create_directories(root / "etc/ssh");
    std::ofstream(inner / "data/audit.jsonl") << "log\n";
    SandboxRules rules;
    rules.writeRoots = {root.string(), inner.string()};
    rules.readOnlyPaths = {(root / "etc").string()};
    rules.guardedPaths = {{(root / "home/.ssh").string(), true},
                          {(inner / "data/audit.jsonl").string(), false},
                          {(root / "etc/ssh").string(), true}};
    rules.maskFile = (temp / "mask").string();
    rules.workingDirectory = "/";
    const auto text = joined(Bubblewrap::launch(rules));
    const auto bind = [](const fs::path& folder) {
        return "--bind " + folder.string() + " " + folder.string() + " ";
    };
    // Each after the folder around it; between the two roots too, since renaming
    // a/b would carry the inner root away.
    const std::vector<fs::path> chains[] = {{root, root / "home"},
                                            {root, root / "a", root / "a/b", inner, inner / "data"}};
    for (const auto& chain : chains) {
        std::size_t previous = 0;
        for (const auto& folder : chain) {
            const auto at = text.find(bind(folder));
            ASSERT_NE(at, std::string::npos) << folder;
            EXPECT_GE(at, previous) << folder;
            previous = at;
        }
        EXPECT_LT(previous, text.find("--dev /dev")) << "and before the masks";
    }
    EXPECT_THAT(text, Not(HasSubstr(bind(root / "etc")))) << "read-only already";
    EXPECT_THAT(text, Not(HasSubstr(bind(root / "home/.ssh")))) << "the mask is a mount itself";
}

TEST(BubblewrapTest, BindsAnExposedPathAfterTheMaskAroundIt) {
    test::TempDir temp;
    const auto store = (temp / "store").string();
    const auto package = store + "/installed/a/1";
    fs::create_directories(package + "/keys");
    fs::create_directories(store + "/installed/b/1");
    fs::create_directories(temp / "elsewhere");
    SandboxRules rules;
    rules.hiddenPaths = {store, package + "/keys"};
    rules.exposedPaths = {package, (temp / "elsewhere").string(), store,
                          store + "/installed/missing", package + "/keys"};
    rules.maskFile = (temp / "mask").string();
    rules.workingDirectory = "/";

    const auto text = joined(Bubblewrap::launch(rules));
    // The mask can be passed through; the package is bound in it before it turns
    // read-only, and what is hidden inside the package is masked again.
    EXPECT_THAT(text,
                HasSubstr("--perms 0111 --tmpfs " + store + " --perms 0111 --dir " + store +
                          "/installed --perms 0111 --dir " + store + "/installed/a --ro-bind " +
                          package + " " + package + " --perms 0000 --tmpfs " + package +
                          "/keys --remount-ro " + package + "/keys --remount-ro " + store + " "));
    for (const auto* path :
         {"/elsewhere", "/store ", "/store/installed/missing", "/store/installed/b"})
        EXPECT_THAT(text, Not(HasSubstr("--ro-bind " + temp.path().string() + path))) << path;
}

TEST(BubblewrapTest, ReadsTheSandboxProcessFromTheLaunchersReport) {
    struct Row {
        const char* label;
        std::string report;
        std::optional<pid_t> pid;
    };
    const Row rows[] = {
        {"a report", "{\n    \"child-pid\": 4321,\n    \"pid-namespace\": 4026532174\n}\n", 4321},
        {"no report before the end", "", std::nullopt},
        {"no pid", "{\"mnt-namespace\": 1}", std::nullopt},
    };
    for (const auto& row : rows) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_EQ(::write(ends[1], row.report.data(), row.report.size()),
                  static_cast<ssize_t>(row.report.size()));
        ::close(ends[1]);
        EXPECT_EQ(Bubblewrap::sandboxProcess(ends[0], 5000), row.pid) << row.label;
        ::close(ends[0]);
    }
}

TEST(BubblewrapTest, NamesTheDesktopSessionsPlaces) {
    std::vector<std::string> paths;
    {
        test::ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS",
                                 "unix:abstract=/tmp/dbus-x,guid=1;unix:path=/run/a%20b/bus,guid=2");
        test::ScopedVariable runtime("XDG_RUNTIME_DIR", "/run/user/4242");
        test::ScopedVariable agent("SSH_AUTH_SOCK", "/tmp/ssh-q/agent.1");
        test::ScopedVariable wayland("WAYLAND_DISPLAY", "wayland-0");
        paths = desktopSessionPaths("/home/u");
    }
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
