#include "core/PathResolver.h"

#include "core/ToolError.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarq {
namespace {

namespace fs = std::filesystem;

// Replaces every "{name}" in `text` by its value.
std::string substitute(std::string text,
                       const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        const auto key = "{" + name + "}";
        for (auto at = text.find(key); at != std::string::npos;
             at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

// The message of the invalid-input failure `run` throws; nullopt when it returns.
template <typename Run> std::optional<std::string> invalidInputMessage(Run run) {
    try {
        run();
    } catch (const ToolError& error) {
        const auto* invalid = std::get_if<ToolError::InvalidInput>(&error.errorCase());
        EXPECT_NE(invalid, nullptr);
        EXPECT_EQ(invalid ? invalid->message : "", error.what());
        return error.what();
    }
    return std::nullopt;
}

// A home and a data folder inside a temporary folder, with links of every kind
// beside them.
class PathResolverTest : public ::testing::Test {
protected:
    PathResolverTest() {
        fs::create_directories(root() + "/home/Desktop");
        fs::create_directories(root() + "/data/artifacts");
        fs::create_directories(root() + "/work/deep/inner");
        temp.write("real/file.txt", "x");
        link("../real", "work/dirlink");
        link("../real/file.txt", "work/filelink");
        link("deep/inner", "work/innerlink");
        link("../../real/file.txt", "work/deep/up"); // ".." from where the link lies
        link(root() + "/real", "work/abslink");      // absolute target
        link("dirlink", "work/chain");               // link to a link
        link("ghost/target.txt", "work/dangling");   // target missing
        link(root() + "/nowhere", "work/danglingdir");
        link("self", "work/self");
        link("pong", "work/ping");
        link("ping", "work/pong");
    }

    std::string root() const { return temp.path().native(); }
    std::string home() const { return root() + "/home"; }
    std::string data() const { return root() + "/data"; }
    std::string expand(const std::string& text) const {
        return substitute(text, {{"root", root()}, {"home", home()}, {"data", data()}});
    }
    void link(const std::string& target, const std::string& at) const {
        fs::create_symlink(target, temp.path() / at);
    }

    test::TempDir temp;
    PathResolver resolver{{home(), data()}};
};

TEST_F(PathResolverTest, CanonicalFormOfTexts) {
    struct Row {
        const char* label;
        std::string text;
        const char* expected;
    };
    const Row rows[] = {
        {"spaces, .. and a trailing slash", " \t~/Documents/../Desktop/\r\n", "{home}/Desktop"},
        {"tilde alone", "~", "{home}"},
        {"tilde slash", "~/", "{home}"},
        {"relative", "a/b", "{root}/work/a/b"},
        {"dot", "./a", "{root}/work/a"},
        {"dot dot stops at the root", "../../../../../../../../../../../..", "/"},
        {"root", "/", "/"},
        {"above the root", "/..", "/"},
        {"doubled slashes", "{root}//work///a//", "{root}/work/a"},
        {"missing tail kept", "{root}/work/new1/new2", "{root}/work/new1/new2"},
        {"link to a folder", "dirlink/file.txt", "{root}/real/file.txt"},
        {"link to a file", "filelink", "{root}/real/file.txt"},
        {"missing below a link", "dirlink/new/a.txt", "{root}/real/new/a.txt"},
        {"dot dot before links", "innerlink/../x", "{root}/work/x"},
        {"dot dot inside a target", "deep/up", "{root}/real/file.txt"},
        {"absolute target", "abslink/file.txt", "{root}/real/file.txt"},
        {"chain of links", "chain/file.txt", "{root}/real/file.txt"},
        {"dangling link names its target", "dangling", "{root}/work/ghost/target.txt"},
        {"through a dangling folder link", "danglingdir/a/b", "{root}/nowhere/a/b"},
        {"bytes that are not UTF-8", "caf\xe9", "{root}/work/caf\xe9"},
    };
    for (const auto& row : rows) {
        const auto text = expand(row.text);
        EXPECT_EQ(resolver.canonical(text, root() + "/work"), expand(row.expected)) << row.label;
    }
}

TEST_F(PathResolverTest, RefusesUnusableTexts) {
    struct Row {
        const char* label;
        std::string text;
        const char* message;
    };
    const Row rows[] = {
        {"empty", "", "path is empty"},
        {"white space only", " \n\t\r ", "path is empty"},
        {"NUL inside", std::string("a\0b", 3), "path contains a NUL byte"},
        {"NUL alone", std::string(1, '\0'), "path contains a NUL byte"},
        {"other user", "~root/x", "~user paths are not supported"},
        {"two tildes", "~~", "~user paths are not supported"},
        {"link to itself", "self", "too many levels of symbolic links"},
        {"two links in a loop", "ping/x", "too many levels of symbolic links"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(invalidInputMessage([&] { resolver.canonical(row.text, root() + "/work"); }),
                  row.message)
            << row.label;
    }
}

TEST_F(PathResolverTest, FollowsAtMostFortyLinks) {
    // chain0 -> chain1 -> ... -> chainN -> real
    const auto makeChain = [&](const std::string& name, int links) {
        link(root() + "/real", name + std::to_string(links));
        for (int index = links - 1; index >= 1; --index)
            link(name + std::to_string(index + 1), name + std::to_string(index));
        return root() + "/" + name + "1/file.txt";
    };
    EXPECT_EQ(PathResolver::resolveSymlinks(makeChain("ok", PathResolver::kMaxSymlinks)),
              root() + "/real/file.txt");
    const auto tooLong = makeChain("long", PathResolver::kMaxSymlinks + 1);
    EXPECT_EQ(invalidInputMessage([&] { PathResolver::resolveSymlinks(tooLong); }),
              "too many levels of symbolic links");
}

TEST_F(PathResolverTest, ProtectedLocations) {
    struct Row {
        const char* path;
        bool isProtected;
    };
    const Row rows[] = {
        {"{home}/.ssh", true},
        {"{home}/.ssh/id_ed25519", true},
        {"{home}/.sshkeys", false},
        {"{home}/.SSH", false},
        {"{home}/.docker/config.json", true},
        {"{home}/.docker", false},
        {"{home}/Library/Keychains/login.keychain-db", true},
        {"{home}/.kube/config", true},
        {"{home}", false},
        {"/System", true},
        {"/System/Library/x", true},
        {"/SystemX", false},
        {"/private/etc/sudoers.d/extra", true},
        {"/private/etc/hosts", false},
        {"/etc/ssh", true},
        {"/etc/ssh/sshd_config", true},
        {"/etc/sshd_config", false},
        {"/etc/shadow", true},
        {"/etc/sudoers.d/90-cloud", true},
        {"/etc/passwd", false},
        {"{home}/.local/share/keyrings/login.keyring", true},
        {"{home}/.local/share/other", false},
        {"{home}/.password-store/mail.gpg", true},
        {"{home}/.mozilla/firefox/profiles.ini", true},
        {"{home}/.config/chromium/Default/Cookies", true},
        {"{home}/.config/google-chrome", true},
        {"{data}/tarq.sqlite", true},
        {"{data}/tarq.sqlite-wal", true},
        {"{data}/audit.jsonl", true},
        {"{data}/skills/s/skill.json", true},
        {"{data}/artifacts/run/a.png", false},
        {"{data}/workspace/x", false},
        {"{data}/python-env/bin/python3", false},
        {"{data}", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(resolver.isProtected(expand(row.path)), row.isProtected) << row.path;
}

TEST_F(PathResolverTest, KnowsWhichFoldersHoldProtectedLocations) {
    struct Row {
        const char* path;
        bool holds;
    };
    const Row rows[] = {
        {"/", true},
        {"/etc", true},
        {"{home}", true},
        {"{home}/.ssh", true},
        {"{home}/Desktop", false},
        {"{data}", true},
        {"{data}/artifacts", false},
        {"/et", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(resolver.containsProtectedLocation(expand(row.path)), row.holds) << row.path;
}

TEST_F(PathResolverTest, ProtectsWhatALinkedLocationLeadsTo) {
    fs::create_directories(root() + "/keys");
    link(root() + "/keys", "home/.ssh");
    link(root() + "/home", "homelink");
    // Links are looked at when a resolver is made, so these come after them.
    const PathResolver plainHome({home(), data()});
    const PathResolver linkedHome({root() + "/homelink", data()});

    for (const auto* current : {&plainHome, &linkedHome}) {
        const auto key = current->canonical("~/.ssh/id_rsa", "/");
        EXPECT_EQ(key, root() + "/keys/id_rsa");
        EXPECT_TRUE(current->isProtected(key)) << current->home();
    }
    const auto kube = linkedHome.canonical("~/.kube", "/");
    EXPECT_EQ(kube, home() + "/.kube");
    EXPECT_TRUE(linkedHome.isProtected(kube));
    EXPECT_EQ(linkedHome.display(kube), "~/.kube");
}

TEST_F(PathResolverTest, DisplayShowsHomeAsTilde) {
    struct Row {
        const char* path;
        const char* shown;
    };
    const Row rows[] = {
        {"{home}", "~"},
        {"{home}/", "~/"},
        {"{home}/Documents/x.txt", "~/Documents/x.txt"},
        {"{home}by/x", "{home}by/x"},
        {"{root}", "{root}"},
        {"/", "/"},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(resolver.display(expand(row.path)), expand(row.shown)) << row.path;
}

TEST_F(PathResolverTest, NormalisesTheGivenFolders) {
    const PathResolver trailing({home() + "/", "data/../data"});
    EXPECT_EQ(trailing.home(), home());
    EXPECT_EQ(trailing.dataFolder(), (fs::current_path() / "data").native());
}

// Prints the options the environment gives once the arguments are applied to
// it (see applyEnvironment): in a child, so that a variable can be unset.
TARQ_CHILD_BODY(optionsFromEnvironment) {
    test::applyEnvironment(arguments);
    const auto options = PathResolver::Options::fromEnvironment();
    std::printf("%s\n%s\n", options.home.c_str(), options.dataFolder.c_str());
    return 0;
}

TEST(PathResolverOptionsTest, FoldersFromTheEnvironment) {
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    const std::string accountHome = account->pw_dir;
    // nullptr: unset.
    struct Row {
        const char* label;
        const char* home;
        const char* dataHome;
        const char* dataDir;
        std::string expectedHome;
        std::string expectedData;
    };
    const Row rows[] = {
        {"defaults", "/h/u", nullptr, nullptr, "/h/u", "/h/u/.local/share/TARQ Automation"},
        {"trailing slash", "/h/u/", nullptr, nullptr, "/h/u", "/h/u/.local/share/TARQ Automation"},
        {"XDG data home", "/h/u", "/x", nullptr, "/h/u", "/x/TARQ Automation"},
        {"relative XDG ignored", "/h/u", "rel", nullptr, "/h/u",
         "/h/u/.local/share/TARQ Automation"},
        {"empty XDG ignored", "/h/u", "", nullptr, "/h/u", "/h/u/.local/share/TARQ Automation"},
        {"empty override ignored", "/h/u", "/x", "", "/h/u", "/x/TARQ Automation"},
        {"override", "/h/u", "/x", "/d/tarq", "/h/u", "/d/tarq"},
        {"relative override as given", "/h/u", nullptr, "d/tarq", "/h/u", "d/tarq"},
        {"home unset: the account's", nullptr, nullptr, nullptr, accountHome,
         accountHome + "/.local/share/TARQ Automation"},
        {"relative home: the account's", "rel", "/x", nullptr, accountHome, "/x/TARQ Automation"},
    };
    const auto assignment = [](const char* name, const char* value) {
        return value ? std::string(name) + "=" + value : std::string(name);
    };
    for (const auto& row : rows) {
        const auto child = test::runChild("optionsFromEnvironment", {},
                                          {assignment("HOME", row.home), assignment("XDG_DATA_HOME", row.dataHome),
                                           assignment("TARQ_DATA_DIR", row.dataDir)});
        EXPECT_EQ(child.exitCode, 0) << row.label << ": " << child.output;
        EXPECT_EQ(child.output, row.expectedHome + "\n" + row.expectedData + "\n") << row.label;
    }
}

} // namespace
} // namespace tarq
