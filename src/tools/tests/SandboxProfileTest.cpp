#include "tools/SandboxProfile.h"

#include "core/PathResolver.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace tarq::tools {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

const std::string kDeviceLine =
    R"((allow file-write* (literal "/dev/null") (literal "/dev/zero") (literal "/dev/tty") )"
    R"((literal "/dev/dtracehelper") (literal "/dev/stdout") (literal "/dev/stderr") )"
    R"((regex #"^/dev/fd/") (regex #"^/dev/ttys[0-9]+$")))";

std::string deniedLine() {
    const auto& h = PathResolver::shared().home();
    return "(deny file-read* file-write* (subpath \"" + h + "/Library/Keychains\") (subpath \"" + h +
           "/.ssh\") (subpath \"" + h + "/.gnupg\") (subpath \"" + h + "/.aws\") (subpath \"" + h +
           "/.config/gcloud\") (subpath \"" + h +
           "/Library/Application Support/com.apple.TCC\") (subpath \"/Library/Application "
           "Support/com.apple.TCC\") (subpath \"/Library/Keychains\") (subpath "
           "\"/private/etc/sudoers\") (subpath \"/private/etc/sudoers.d\") (subpath \"" + h +
           "/Library/Cookies\") (subpath \"" + h + "/.netrc\") (subpath \"" + h +
           "/.docker/config.json\") (subpath \"" + h + "/.kube\"))";
}

TEST(SandboxProfileTest, WritesThePolicyText) {
    EXPECT_EQ(kDeviceLine.size(), 212u);
    EXPECT_EQ(SandboxProfile({}, false).source(std::nullopt),
              "(version 1)\n(allow default)\n(deny file-write*)\n" + kDeviceLine +
                  "\n(deny network*)\n" + deniedLine() +
                  "\n(deny file-write* (subpath \"/System\") (subpath \"/private/var/db\"))");
    EXPECT_EQ(linesOf(SandboxProfile({}, true).source(std::nullopt)).size(), 6u);
}

TEST(SandboxProfileTest, AddsTheTemporaryFolderAsAWriteRoot) {
    test::TempDir temp;
    fs::create_directory(temp / "real");
    fs::create_directory_symlink(temp / "real", temp / "link");
    SandboxProfile profile({(temp / "a").string()}, true);
    auto lines = linesOf(profile.source((temp / "link").string()));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], "(allow file-write* (subpath \"" + (temp / "a").string() + "\") (subpath \"" +
                            (temp / "real").string() + "\"))");
    EXPECT_EQ(linesOf(SandboxProfile({}, true).source("/tmp/x"))[4],
              "(allow file-write* (subpath \"/tmp/x\"))")
        << "present without roots of its own";
    EXPECT_EQ(lines.back().back(), ')') << "no line feed at the end";
}

TEST(SandboxProfileTest, EscapesQuotesAndBackslashes) {
    SandboxProfile profile({"/tmp/a\"b\\c"}, true);
    EXPECT_EQ(linesOf(profile.source(std::nullopt))[4],
              R"((allow file-write* (subpath "/tmp/a\"b\\c")))");
}

TEST(SandboxProfileTest, NormalisesRoots) {
    test::TempDir temp;
    fs::create_directory(temp / "real");
    fs::create_directory_symlink(temp / "real", temp / "link");
    const auto real = (temp / "real").string();
    EXPECT_EQ(SandboxProfile::normalise({"relative/x", "~/x", (temp / "link").string(), "/b", real}),
              (std::vector<std::string>{real, "/b"}));
    EXPECT_TRUE(SandboxProfile::normalise({}).empty());
    EXPECT_EQ(SandboxProfile({"rel", (temp / "link").string()}, false).writeRoots,
              std::vector<std::string>{real});
}

TEST(SandboxProfileTest, ComparesRootsInOrder) {
    SandboxProfile ab({"/a", "/b"}, false);
    EXPECT_EQ(ab, SandboxProfile({"/a", "/b"}, false));
    EXPECT_EQ(std::hash<SandboxProfile>()(ab), std::hash<SandboxProfile>()(SandboxProfile({"/a", "/b"}, false)));
    EXPECT_NE(ab, SandboxProfile({"/b", "/a"}, false));
    EXPECT_NE(ab, SandboxProfile({"/a", "/b"}, true));
}

TEST(SandboxProfileTest, FollowsARunsConfinement) {
    const Confinement confinement{.readRoots = {"/r"},
                                  .writeRoots = {"/w", "relative"},
                                  .networkHosts = {"example.com"},
                                  .browserHosts = {"b.example"}};
    const SandboxProfile profile(confinement, {"/extra", "/w"});
    EXPECT_EQ(profile, SandboxProfile({"/w", "/extra"}, true));
    EXPECT_FALSE(SandboxProfile(confinement, {}, false).allowsNetwork);
    EXPECT_TRUE(SandboxProfile(Confinement{}, {}, true).allowsNetwork);
    EXPECT_FALSE(SandboxProfile(Confinement{.browserHosts = {"b.example"}}, {}).allowsNetwork);
}

TEST(SandboxProfileTest, HidesProtectedAndSessionPathsFromTheLauncher) {
    auto rules = [] {
        const tarq::test::ScopedVariable agent("SSH_AUTH_SOCK", "/tmp/ssh-agent.sock");
        return SandboxProfile({"/a"}, false).sandboxRules("/tmp/private", "/", "/tmp/mask");
    }();
    EXPECT_EQ(rules.writeRoots, (std::vector<std::string>{"/a", "/tmp/private"}));
    EXPECT_FALSE(rules.allowsNetwork);
    EXPECT_EQ(rules.maskFile, "/tmp/mask");
    const auto& resolver = PathResolver::shared();
    const auto& home = resolver.home();
    const auto resolved = [](const std::string& path) { return PathResolver::resolveSymlinks(path); };
    // Guarded: a missing one gets a placeholder of its kind.
    const platform::GuardedPath guarded[] = {
        {resolved(home + "/.ssh"), true},
        {resolved(home + "/.netrc"), false},
        {resolved(home + "/.docker/config.json"), false},
        {"/etc/shadow", false},
        {"/etc/sudoers.d", true},
        {resolved(resolver.dataFolder() + "/audit.jsonl"), false},
        {resolved(resolver.dataFolder() + "/tarq.sqlite-wal"), false},
        {resolved(resolver.dataFolder() + "/skills"), true},
    };
    for (const auto& path : guarded)
        EXPECT_THAT(rules.guardedPaths, ::testing::Contains(path)) << path.path;
    // Hidden only where they exist: the session's sockets, and the places only macOS fills.
    for (const auto& hidden : {std::string("/tmp/.X11-unix"), std::string("/tmp/ssh-agent.sock"),
                               resolved(home + "/Library/Keychains"), std::string("/System")})
        EXPECT_THAT(rules.hiddenPaths, ::testing::Contains(hidden)) << hidden;
    EXPECT_THAT(rules.readOnlyPaths, ::testing::Contains("/etc"));
}

} // namespace
} // namespace tarq::tools
