#include "tools/dev/GitPushTool.h"

#include "tools/ProcessRunner.h"
#include "tools/dev/tests/DevToolTestSupport.h"
#include "tools/dev/tests/GitTestSupport.h"

#include "core/ToolError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace tarq::tools::dev {
namespace {

namespace fs = std::filesystem;
using support::member;
using support::shellIn;
using Kind = GitRemoteTarget::Kind;
using ::testing::HasSubstr;

TEST(GitRemoteTargetTest, TellsWhereAURLPoints) {
    const std::string repo = "/work/repo";
    struct Row {
        std::string url;
        std::optional<GitRemoteTarget> target;
    };
    const std::vector<Row> table{
        {"https://GitHub.com/o/r.git", GitRemoteTarget{Kind::host, "github.com"}},
        {"ssh://git@Example.org:2222/o/r", GitRemoteTarget{Kind::host, "example.org"}},
        {"git@Host.example:o/r.git", GitRemoteTarget{Kind::host, "host.example"}},
        {"a@b@host.example:r", GitRemoteTarget{Kind::host, "host.example"}},
        {"host.example:path/r", GitRemoteTarget{Kind::host, "host.example"}},
        {"file:///srv/r.git", GitRemoteTarget{Kind::local, "/srv/r.git"}},
        {"/srv/r.git", GitRemoteTarget{Kind::local, "/srv/r.git"}},
        {"../r.git", GitRemoteTarget{Kind::local, "/work/r.git"}},
        {"mirror", GitRemoteTarget{Kind::local, "/work/repo/mirror"}},
        {"", std::nullopt},
        {"https:///nohost", std::nullopt},
        // Transports that run programs or send in the clear are never used.
        {"ext::sh -c touch% /tmp/x", std::nullopt},
        {"fd::3", std::nullopt},
        {"http://example.org/r", std::nullopt},
        {"git://example.org/r", std::nullopt},
    };
    for (const auto& row : table)
        EXPECT_EQ(GitRemoteTarget::parse(row.url, repo), row.target) << row.url;
}

TEST(GitRemoteTargetTest, HidesCredentialsInShownURLs) {
    EXPECT_EQ(GitRemoteTarget::sanitized("https://ann:s3cret@example.org/r.git"), "https://example.org/r.git");
    EXPECT_EQ(GitRemoteTarget::sanitized("ssh://ann:s3cret@example.org:22/r"), "ssh://ann@example.org:22/r");
    EXPECT_EQ(GitRemoteTarget::sanitized("git@example.org:r.git"), "git@example.org:r.git");
}

TEST(GitRemoteTargetTest, ReadsTheRemoteFromTheConfigurationFiles) {
    test::TempDir dir;
    dir.write("repo/.git/config", "[core]\n\tbare = false\n[Remote \"other\"]\n\turl = /other\n"
                                  "[ remote  \"origin\" ]\n\turl = \"/first\"\n\turl = /second\n"
                                  "[remote \"pushy\"]\n\turl = /a\n\tpushurl = /b\n");
    const auto repo = (dir / "repo").string();
    EXPECT_EQ(configuredRemoteURL(repo, "origin"), "/first");
    EXPECT_EQ(configuredRemoteURL(repo, "pushy"), "/b");
    EXPECT_EQ(configuredRemoteURL(repo, "Origin"), std::nullopt);
    EXPECT_EQ(configuredRemoteURL(repo, "missing"), std::nullopt);

    // A worktree's ".git" file and its common folder.
    dir.write("main/.git/config", "[remote \"origin\"]\n url = /shared\n");
    dir.write("main/.git/worktrees/wt/commondir", "../..\n");
    dir.write("wt/.git", "gitdir: " + (dir / "main/.git/worktrees/wt").string() + "\n");
    EXPECT_EQ(configuredRemoteURL((dir / "wt").string(), "origin"), "/shared");

    dir.write("bare.git/config", "[remote \"origin\"]\n url = /upstream\n");
    dir.write("bare.git/HEAD", "ref: refs/heads/main\n");
    EXPECT_EQ(configuredRemoteURL((dir / "bare.git").string(), "origin"), "/upstream");
}

class GitPushToolTest : public ::testing::Test {
protected:
    GitPushToolTest() {
        support::initRepositoryWithCommit(repo());
        shellIn(harness.work(), "git init -q --bare remote.git && git init -q --bare other.git");
        git("remote add origin ../remote.git");
        harness.context.workingDirectory = repo().string();
    }
    fs::path repo() const { return harness.work() / "repo"; }
    std::string git(const std::string& command) { return shellIn(repo(), "git " + command); }

    ProcessRunner runner;
    GitPushTool tool{runner};
    support::ToolHarness harness;
};

TEST_F(GitPushToolTest, AsksForTheDestinationAndPushesToALocalBareRepository) {
    const auto requirements = harness.requirements(tool, JSONValue::object({{"force", true}}));
    EXPECT_EQ(requirements.capabilities,
              (std::vector<Capability>{Capability::FileRead{repo().string()},
                                       Capability::ExternalSend{"git-push"},
                                       Capability::FileWrite{(harness.work() / "remote.git").string()}}));
    EXPECT_EQ(requirements.tier, ApprovalTier::highRisk);
    EXPECT_EQ(requirements.summary,
              "Force-push the current branch of " + repo().string() + " to origin (../remote.git)");

    // A hook that would run outside review never runs.
    harness.dir.write("work/repo/.git/hooks/pre-push", "#!/bin/sh\ntouch " + (harness.dir.path() / "hooked").string() + "\n");
    fs::permissions(repo() / ".git/hooks/pre-push", fs::perms::owner_all);

    ToolInput dry{JSONValue::object(), true};
    const auto simulated = tool.execute(dry, harness.context);
    EXPECT_EQ(simulated.output, JSONValue::object({{"remote", "origin"},
                                                   {"branch", "main"},
                                                   {"forced", false},
                                                   {"url", "../remote.git"}}));
    EXPECT_EQ(simulated.summary, "Would push main to origin");

    const auto result = harness.run(tool, JSONValue::object({{"setUpstream", true}}));
    EXPECT_EQ(result.summary, "Pushed main to origin");
    EXPECT_EQ(shellIn(harness.work() / "remote.git", "git rev-parse main"), git("rev-parse HEAD"));
    EXPECT_FALSE(fs::exists(harness.dir.path() / "hooked"));
}

TEST_F(GitPushToolTest, RefusesBadBranchesMissingRemotesAndForeignTransports) {
    const std::vector<std::pair<JSONValue, ToolError>> table{
        {JSONValue::object({{"branch", "main:other"}}), ToolError::invalidInput("branch must be a plain branch name")},
        {JSONValue::object({{"branch", "main..x"}}), ToolError::invalidInput("branch must be a plain branch name")},
        {JSONValue::object({{"branch", "-f"}}), ToolError::invalidInput("branch is not a valid git revision or name")},
        {JSONValue::object({{"remote", "nowhere"}}),
         ToolError::invalidInput(repo().string() + " has no remote named nowhere")},
    };
    for (const auto& [arguments, error] : table)
        EXPECT_EQ(harness.failure(tool, arguments), error) << arguments.serialized();

    git("remote add helper 'ext::sh -c touch% /tmp/x'");
    const auto refusal = harness.failure(tool, JSONValue::object({{"remote", "helper"}}));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->failure().code, "unsupported");
    git("remote add plain http://example.org/r.git");
    EXPECT_THAT(harness.failure(tool, JSONValue::object({{"remote", "plain"}}))->what(),
                HasSubstr("transport http"));

    git("checkout -q --detach");
    EXPECT_EQ(harness.failure(tool, JSONValue::object()),
              ToolError::invalidInput("HEAD is detached; give the branch to push"));
}

TEST_F(GitPushToolTest, RefusesAPushThatGitConfigurationRewritesElsewhere) {
    git("config url." + (harness.work() / "other.git").string() + ".pushInsteadOf ../remote.git");
    EXPECT_NO_THROW(harness.requirements(tool, JSONValue::object()));
    EXPECT_EQ(harness.failure(tool, JSONValue::object()),
              ToolError::permissionDenied("Remote origin is rewritten by git configuration to a "
                                          "different destination than the one that was authorised"));
    EXPECT_THROW(shellIn(harness.work() / "other.git", "git rev-parse --verify -q main"), std::runtime_error);
}

TEST_F(GitPushToolTest, AnUnreachableHostIsARetryableNetworkFailure) {
    git("remote add web https://127.0.0.1:1/r.git");
    EXPECT_EQ(harness.requirements(tool, JSONValue::object({{"remote", "web"}})).capabilities.back(),
              Capability(Capability::Network{"127.0.0.1"}));
    const auto failure = harness.failure(tool, JSONValue::object({{"remote", "web"}}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failure().code, "network") << failure->what();
    EXPECT_TRUE(failure->failure().retryable);
    EXPECT_THAT(failure->what(), HasSubstr("git push failed: "));
}

} // namespace
} // namespace tarq::tools::dev
