#include "tools/dev/GitCommitTools.h"
#include "tools/dev/GitReadTools.h"

#include "tools/ProcessRunner.h"
#include "tools/dev/tests/DevToolTestSupport.h"
#include "tools/dev/tests/GitTestSupport.h"

#include "core/ToolError.h"
#include "tests/support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace tarq::tools::dev {
namespace {

namespace fs = std::filesystem;
using support::member;
using support::shellIn;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::StartsWith;

class GitToolsTest : public ::testing::Test {
protected:
    GitToolsTest() { support::initRepositoryWithCommit(repo()); harness.context.workingDirectory = repo().string(); }
    fs::path repo() const { return harness.work() / "repo"; }
    std::string git(const std::string& command) { return shellIn(repo(), "git " + command); }

    ProcessRunner runner;
    support::ToolHarness harness;
};

TEST_F(GitToolsTest, StatusCountsChangesAndNamesTheBranch) {
    GitStatusTool status(runner);
    auto result = harness.run(status, JSONValue::object());
    EXPECT_EQ(result.summary, "Working tree clean on main");
    EXPECT_EQ(member(result.output, "repository"), JSONValue(repo().string()));
    EXPECT_EQ(harness.requirements(status, JSONValue::object()).capabilities,
              std::vector<Capability>{Capability::FileRead{repo().string()}});

    harness.dir.write("work/repo/README.md", "changed\n");
    harness.dir.write("work/repo/a.txt", "a");
    harness.dir.write("work/repo/dir/b.txt", "b");
    git("add README.md");
    harness.dir.write("work/repo/README.md", "changed again\n");
    result = harness.run(status, JSONValue::object({{"path", "."}}));
    EXPECT_EQ(result.summary, "4 changes on main");
    EXPECT_EQ(member(result.output, "untracked"), JSONValue::array({"a.txt", "dir/b.txt"}));

    git("checkout -q --detach");
    EXPECT_THAT(harness.run(status, JSONValue::object()).summary, HasSubstr(" on detached HEAD"));

    harness.context.workingDirectory = harness.dir.path().string();
    EXPECT_EQ(harness.failure(status, JSONValue::object()),
              ToolError::invalidInput(harness.dir.path().string() + " is not a git repository"));
}

TEST_F(GitToolsTest, DiffIsBoundedAndReportsEmptiness) {
    GitDiffTool diff(runner);
    auto result = harness.run(diff, JSONValue::object());
    EXPECT_EQ(result.output, JSONValue::object({{"diff", ""}, {"truncated", false}, {"empty", true}}));
    EXPECT_EQ(result.summary, "No differences");

    harness.dir.write("work/repo/README.md", std::string(2000, 'x') + "\n");
    result = harness.run(diff, JSONValue::object({{"maxBytes", 100}, {"contextLines", 0}}));
    EXPECT_EQ(member(result.output, "truncated"), JSONValue(true));
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.summary, "Diff of 100 bytes (truncated)");

    EXPECT_EQ(harness.requirements(diff, JSONValue::object({{"range", "main..HEAD"}})).summary,
              "Show the git diff (main..HEAD) of " + repo().string());
    EXPECT_EQ(harness.failure(diff, JSONValue::object({{"staged", true}, {"range", "main"}})),
              ToolError::invalidInput("give staged or range, not both"));
}

TEST_F(GitToolsTest, LogListsCommitsAndAnEmptyRepositoryHasNone) {
    harness.dir.write("work/repo/b.txt", "b");
    git("add b.txt && git commit -qm 'Second: with | bars'");
    GitLogTool log(runner);
    auto result = harness.run(log, JSONValue::object());
    EXPECT_EQ(result.summary, "2 commits");
    const auto commits = member(result.output, "commits");
    const auto first = commits.asArray()->front();
    EXPECT_EQ(member(first, "subject"), JSONValue("Second: with | bars"));
    EXPECT_EQ(member(first, "author"), JSONValue("Tester"));
    EXPECT_EQ(member(first, "email"), JSONValue("tester@example.com"));
    EXPECT_EQ(member(first, "hash").asString()->size(), 40u);
    EXPECT_EQ(harness.run(log, JSONValue::object({{"limit", 1}})).summary, "1 commit");
    EXPECT_EQ(harness.failure(log, JSONValue::object({{"ref", "--all"}})),
              ToolError::invalidInput("ref is not a valid git revision or name"));

    support::initRepository(harness.work() / "empty");
    result = harness.run(log, JSONValue::object({{"path", "../empty"}}));
    EXPECT_EQ(result.output, JSONValue::object({{"commits", JSONValue::array()}, {"count", 0}}));
    EXPECT_EQ(result.summary, "No commits yet");
}

TEST_F(GitToolsTest, BranchesListsLocalAndOnRequestRemoteBranches) {
    git("branch feature && git update-ref refs/remotes/origin/main HEAD");
    GitBranchesTool branches(runner);
    auto result = harness.run(branches, JSONValue::object());
    EXPECT_EQ(result.summary, "2 branches");
    EXPECT_EQ(member(result.output, "current"), JSONValue("main"));
    const auto listed = member(result.output, "branches");
    const auto& list = *listed.asArray();
    EXPECT_EQ(member(list[0], "name"), JSONValue("feature"));
    EXPECT_EQ(member(list[0], "upstream"), JSONValue());
    EXPECT_EQ(member(list[0], "current"), JSONValue(false));
    EXPECT_EQ(member(list[1], "subject"), JSONValue("First commit"));

    result = harness.run(branches, JSONValue::object({{"includeRemotes", true}}));
    const auto allListed = member(result.output, "branches");
    const auto& all = *allListed.asArray();
    ASSERT_THAT(all, SizeIs(3));
    EXPECT_EQ(member(all[2], "name"), JSONValue("origin/main"));
    EXPECT_EQ(member(all[2], "remote"), JSONValue(true));
}

TEST_F(GitToolsTest, CommitRecordsExactlyTheListedPaths) {
    GitCommitTool commit(runner);
    harness.dir.write("work/repo/a.txt", "a");
    harness.dir.write("work/repo/b.txt", "b");
    harness.dir.write("work/repo/.gitignore", "*.log\n");
    git("add b.txt");

    const auto requirements = harness.requirements(
        commit, JSONValue::object({{"paths", JSONValue::array({"a.txt", ".gitignore"})},
                                   {"message", "\n  \nAdd a\n" + std::string(120, 'm')}}));
    EXPECT_EQ(requirements.summary, "Commit 2 paths in " + repo().string() + ": \u201C  \u201D");
    EXPECT_EQ(requirements.capabilities,
              (std::vector<Capability>{Capability::FileRead{repo().string()},
                                       Capability::FileWrite{repo().string()}}));

    ToolInput dry{JSONValue::object({{"paths", JSONValue::array({"a.txt"})}, {"message", "Add a"}}), true};
    const auto simulated = commit.execute(dry, harness.context);
    EXPECT_EQ(simulated.status, ToolStatus::simulated);
    EXPECT_EQ(member(simulated.output, "wouldCommit"), JSONValue::array({"?? a.txt"}));
    EXPECT_EQ(simulated.summary, "Would commit 1 change in " + repo().string());

    const auto result = harness.run(commit, JSONValue::object({{"paths", JSONValue::array({"a.txt"})},
                                                               {"message", "Add a"}}));
    EXPECT_THAT(result.summary, StartsWith("Committed "));
    EXPECT_THAT(result.summary, HasSubstr(" on main"));
    EXPECT_EQ(member(result.output, "branch"), JSONValue("main"));
    EXPECT_EQ(git("log -1 --name-only --format=%s"), "Add a\n\na.txt\n");
    // What was staged before stays staged and uncommitted.
    EXPECT_EQ(git("diff --cached --name-only"), "b.txt\n");

    EXPECT_EQ(harness.failure(commit, JSONValue::object({{"paths", JSONValue::array({"a.txt"})},
                                                         {"message", "again"}})),
              ToolError::invalidInput("Nothing to commit for these paths"));

    git("checkout -q --detach");
    const auto detached = harness.run(commit, JSONValue::object({{"paths", JSONValue::array({"."})},
                                                                 {"message", "All"}}));
    EXPECT_EQ(member(detached.output, "branch"), JSONValue());
    EXPECT_THAT(detached.summary, HasSubstr(" on detached HEAD"));
}

TEST_F(GitToolsTest, CommitRefusesPathsOutsideTheRepositoryOrInGitsFolder) {
    GitCommitTool commit(runner);
    fs::create_directories(harness.work() / "elsewhere");
    fs::create_symlink(harness.work() / "elsewhere", repo() / "linked");
    fs::create_symlink(harness.work() / "elsewhere", repo() / "link-file");
    harness.dir.write("work/repo/sub/x.txt", "x");
    const auto refusal = [&](std::string path) {
        return harness.failure(commit, JSONValue::object({{"paths", JSONValue::array({path})},
                                                          {"message", "m"}}));
    };
    EXPECT_EQ(refusal("sub/../../x"), ToolError::invalidInput("sub/../../x is outside the repository"));
    EXPECT_EQ(refusal("linked/file"), ToolError::invalidInput("linked/file is outside the repository"));
    EXPECT_EQ(refusal(".git/config"), ToolError::invalidInput("paths inside .git cannot be committed"));
    EXPECT_EQ(refusal("./.git"), ToolError::invalidInput("paths inside .git cannot be committed"));
    EXPECT_EQ(refusal(std::string("a\0b", 3)), ToolError::invalidInput("path contains a NUL byte"));
    EXPECT_EQ(harness.failure(commit, JSONValue::object({{"paths", JSONValue::array({"x"})},
                                                         {"message", " \n "}})),
              ToolError::invalidInput("message is empty"));
    EXPECT_EQ(harness.failure(commit, JSONValue::object({{"paths", JSONValue::array({1})},
                                                         {"message", "m"}})),
              ToolError::invalidInput("paths is empty"));
    // A link as the last component is the link itself, inside the repository.
    const auto plan = GitCommitTool::plan(
        ToolInput{JSONValue::object({{"paths", JSONValue::array({"link-file", "sub/../sub/x.txt"})},
                                     {"message", "m"}})},
        harness.context);
    EXPECT_EQ(plan.relative, (std::vector<std::string>{"link-file", "sub/x.txt"}));
}

TEST_F(GitToolsTest, CreatePatchWritesTheDiffAsAnArtifact) {
    GitCreatePatchTool patch(runner);
    auto result = harness.run(patch, JSONValue::object());
    EXPECT_EQ(result.output, JSONValue::object({{"patchPath", JSONValue()}, {"bytes", 0}, {"empty", true}}));
    EXPECT_EQ(result.summary, "No differences: no patch written");

    harness.dir.write("work/repo/README.md", "patched\n");
    harness.context.callID = "abcdefghijkl";
    result = harness.run(patch, JSONValue::object());
    const auto path = harness.artifacts().string() + "/patches/changes-abcdefgh.patch";
    EXPECT_EQ(member(result.output, "patchPath"), JSONValue(path));
    ASSERT_THAT(result.artifacts, SizeIs(1));
    EXPECT_EQ(result.artifacts[0].kind, "patch");
    EXPECT_EQ(result.artifacts[0].bytes, fs::file_size(path));
    EXPECT_THAT(support::readText(path), HasSubstr("+patched"));
    git("checkout README.md");
    EXPECT_EQ(shellIn(repo(), "git apply --check " + path + " && echo applies"), "applies\n");
    EXPECT_EQ(harness.requirements(patch, JSONValue::object({{"name", "mine"}})).capabilities.back(),
              Capability(Capability::FileWrite{harness.artifacts().string() + "/patches/mine.patch"}));
}

// A named pipe that programs write their labels to. A read runs git with the
// file system read-only, where no marker file could be made, but a pipe can
// still be written to.
class Marks {
public:
    explicit Marks(const fs::path& path) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~Marks() { ::close(m_fd); }
    Marks(const Marks&) = delete;
    Marks& operator=(const Marks&) = delete;

    // What was written since the last call; the writers have ended by then.
    std::string taken() {
        std::string text;
        char buffer[512];
        for (ssize_t count; (count = ::read(m_fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(count));
        return text;
    }

private:
    int m_fd = -1;
};

// A repository's configuration can name programs for hooks, filters, text
// conversion, external diffs, the file-system monitor and signature checks,
// and so can a submodule's. No read starts any of them.
TEST_F(GitToolsTest, ReadsStartNoProgramTheRepositoryNames) {
    Marks marks(harness.dir / "marks");
    // A program of its own for each label, so that programs git starts without
    // a shell are found too; a clean filter passes its input on.
    const auto program = [&](const std::string& label) {
        const auto path =
            harness.dir.write("programs/" + label, "#!/bin/sh\necho " + label + " > '" +
                                                       (harness.dir / "marks").string() + "'\n" +
                                                       (label == "clean" ? "exec cat\n" : ""));
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    };

    const auto sub = harness.work() / "sub";
    support::initRepository(sub);
    shellIn(sub, "echo inner > inner.txt && git add inner.txt && git commit -qm Inner");
    harness.dir.write("work/repo/notes.txt", "one\n");
    git("-c protocol.file.allow=always submodule add -q ../sub sub && git add notes.txt && "
        "git commit -qm 'Add notes and a submodule'");
    // A signed commit on top, whose check would run the signature program.
    const auto object = [&](const std::string& name) {
        auto hash = git("rev-parse " + name);
        hash.pop_back();
        return hash;
    };
    const auto signedCommit = harness.dir.write(
        "signed", "tree " + object("HEAD^{tree}") + "\nparent " + object("HEAD") +
                      "\nauthor T <t@example.com> 1700000000 +0000\n"
                      "committer T <t@example.com> 1700000000 +0000\n"
                      "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n"
                      " -----END PGP SIGNATURE-----\n\nSigned\n");
    git("update-ref HEAD $(git hash-object -t commit -w " + signedCommit.string() + ")");

    harness.dir.write("work/repo/.gitattributes",
                      "README.md filter=cleaner\nnotes.txt filter=processor diff=converter\n"
                      ".gitmodules diff=differ\n");
    fs::create_directories(repo() / "hooks");
    fs::copy_file(program("hook"), repo() / "hooks/post-index-change");
    fs::permissions(repo() / "hooks/post-index-change", fs::perms::owner_all);
    const std::pair<std::string, std::string> configuration[] = {
        {"filter.cleaner.clean", program("clean")},
        {"filter.cleaner.smudge", program("smudge")},
        {"filter.cleaner.required", "true"},
        {"filter.processor.process", program("process")},
        {"diff.converter.textconv", program("textconv")},
        {"diff.differ.command", program("command")},
        {"diff.external", program("external")},
        {"core.fsmonitor", program("fsmonitor")},
        {"core.hooksPath", "hooks"},
        {"gpg.program", program("gpg")},
        {"log.showSignature", "true"},
    };
    for (const auto& [key, value] : configuration)
        git("config " + key + " " + value);
    // The submodule's own configuration, in its checkout.
    shellIn(repo() / "sub", "git config filter.inner.clean " + program("submodule") +
                                " && echo 'inner.txt filter=inner' > .gitattributes && "
                                "touch -d 2001-01-01 inner.txt");
    // Same content at a new time, so that status compares it through the filter.
    shellIn(repo(), "touch -d 2001-01-01 README.md && echo two > notes.txt");
    ASSERT_EQ(marks.taken(), "") << "set up without running any";

    GitStatusTool status(runner);
    GitDiffTool diff(runner);
    GitLogTool log(runner);
    GitBranchesTool branches(runner);
    GitCreatePatchTool patch(runner);
    struct Row {
        const char* label;
        const TARQTool& tool;
        JSONValue arguments;
    };
    const Row rows[] = {
        {"status", status, JSONValue::object()},
        {"diff", diff, JSONValue::object()},
        {"diff stat", diff, JSONValue::object({{"stat", true}})},
        {"diff of a range", diff, JSONValue::object({{"range", "HEAD~2..HEAD~1"}})},
        {"log", log, JSONValue::object()},
        {"branches", branches, JSONValue::object()},
        {"patch", patch, JSONValue::object()},
    };
    for (const auto& row : rows) {
        const auto failure = harness.failure(row.tool, row.arguments);
        EXPECT_EQ(marks.taken(), "") << row.label;
        EXPECT_FALSE(failure) << row.label << ": " << failure->what();
    }
    // A commit's dry run reads as well; the touched file and the dirty submodule
    // are no change to commit.
    GitCommitTool commit(runner);
    const auto nothing = tarq::test::thrown<ToolError>([&] {
        commit.execute(
            ToolInput{JSONValue::object(
                          {{"paths", JSONValue::array({"README.md", "sub"})}, {"message", "m"}}),
                      true},
            harness.context);
    });
    EXPECT_EQ(marks.taken(), "") << "commit dry run";
    EXPECT_EQ(nothing, ToolError::invalidInput("Nothing to commit for these paths"));

    // What the reads still report without the programs.
    EXPECT_EQ(
        member(harness.run(status, JSONValue::object()).output, "unstaged"),
        JSONValue::array({JSONValue::object({{"path", "notes.txt"}, {"status", "modified"}})}));
    EXPECT_EQ(
        member(harness.run(diff, JSONValue::object({{"paths", JSONValue::array({"notes.txt"})}}))
                   .output,
               "diff"),
        JSONValue(
            "diff --git a/notes.txt b/notes.txt\nindex 5626abf..f719efd 100644\n--- a/notes.txt\n"
            "+++ b/notes.txt\n@@ -1 +1 @@\n-one\n+two\n"));
    EXPECT_EQ(member(harness.run(log, JSONValue::object()).output, "count"), JSONValue(3));
}

} // namespace
} // namespace tarq::tools::dev
