#include "agent/Verifier.h"

#include "core/SHA256.h"

#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace tarq::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

class VerifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("work/hello.txt", "hello world");
        dir.write("work/empty.txt", "");
        dir.write("work/hidden/.only", "x");
        dir.write("work/full/a", "1");
        dir.write("outbox/x.txt", "x");
        work = dir / "work";
    }

    VerificationResult check(std::string kind, std::string path,
                             std::optional<std::string> text = std::nullopt) {
        return Verifier::check({std::move(kind), std::move(path), std::move(text)}, work);
    }

    tarq::test::TempDir dir;
    fs::path work;
};

TEST_F(VerifierTest, ChecksEachKindOfPostcondition) {
    struct Row {
        const char* label;
        std::string kind;
        std::string path;
        std::optional<std::string> text;
        bool passed;
        std::string evidence;
    };
    const std::vector<Row> rows = {
        {"file exists", "file_exists", "hello.txt", std::nullopt, true, "found"},
        {"folder counts as existing", "file_exists", "full", std::nullopt, true, "found"},
        {"missing", "file_exists", "nope", std::nullopt, false, "not found"},
        {"nonempty", "file_nonempty", "hello.txt", std::nullopt, true, "11 bytes"},
        {"empty", "file_nonempty", "empty.txt", std::nullopt, false, "0 bytes"},
        {"contains", "file_contains", "hello.txt", "world", true, "text found"},
        {"case-sensitive", "file_contains", "hello.txt", "World", false, "text not found"},
        {"no text never passes", "file_contains", "hello.txt", std::nullopt, false,
         "text not found"},
        {"contains on missing", "file_contains", "nope", "x", false, "not found"},
        {"contains on folder", "file_contains", "full", "x", false,
         "not readable as UTF-8 text under 20 MB"},
        {"dir with an item", "dir_nonempty", "full", std::nullopt, true, "1 items"},
        {"dir with hidden only", "dir_nonempty", "hidden", std::nullopt, false, "0 items"},
        {"dir on a file", "dir_nonempty", "hello.txt", std::nullopt, false, "0 items"},
        {"unknown kind", "File_Exists", "hello.txt", std::nullopt, false,
         "unknown expectation kind"},
        {"empty path", "file_exists", "", std::nullopt, false, "path could not be resolved"},
        {"protected", "file_exists", "/etc/shadow", std::nullopt, false,
         std::string(Verifier::kProtectedEvidence)},
    };
    for (const auto& row : rows) {
        const auto result = check(row.kind, row.path, row.text);
        EXPECT_EQ(result.passed, row.passed) << row.label;
        EXPECT_EQ(result.evidence, row.evidence) << row.label;
        EXPECT_EQ(result.kind, row.kind) << row.label;
    }
    EXPECT_EQ(check("file_contains", "hello.txt", "world").assertion,
              (work / "hello.txt").string() + " contains \"world\"");
    EXPECT_EQ(check("file_exists", "").assertion, "file_exists ");
    EXPECT_EQ(check("odd", "hello.txt").assertion, "odd " + (work / "hello.txt").string());
}

TEST_F(VerifierTest, TextChecksStopAtTwentyMegabytesAndInvalidText) {
    {
        std::ofstream big(work / "big.txt", std::ios::binary);
        big << std::string(Verifier::kMaxTextBytes, 'a');
    }
    EXPECT_TRUE(check("file_contains", "big.txt", "aaa").passed);
    {
        std::ofstream big(work / "big.txt", std::ios::binary | std::ios::app);
        big << 'a';
    }
    EXPECT_EQ(check("file_contains", "big.txt", "aaa").evidence,
              "not readable as UTF-8 text under 20 MB");
    dir.write("work/binary.bin", std::string("\xff\xfe abc", 6));
    EXPECT_EQ(check("file_contains", "binary.bin", "abc").evidence,
              "not readable as UTF-8 text under 20 MB");
}

TEST_F(VerifierTest, InspectsClaimedArtifactsOnlyInsideCanonicalRoots) {
    const std::vector<std::string> roots{work.string(), (dir / "out").string()};
    const auto file = Verifier::checkClaimedArtifact("hello.txt", work, roots);
    EXPECT_TRUE(file.result.passed);
    EXPECT_EQ(file.result.assertion,
              "Claimed artifact " + (work / "hello.txt").string() + " exists and is not empty");
    const std::string digest = SHA256::hex(std::string_view("hello world"));
    EXPECT_EQ(file.result.evidence, "11 bytes, sha256 " + digest.substr(0, 16) + "…");
    ASSERT_TRUE(file.artifact);
    EXPECT_EQ(file.artifact->sha256, digest);
    EXPECT_EQ(file.artifact->kind, "file");

    const auto empty = Verifier::checkClaimedArtifact((work / "empty.txt").string(), work, roots);
    EXPECT_FALSE(empty.result.passed);
    ASSERT_TRUE(empty.artifact);
    EXPECT_EQ(empty.artifact->bytes, 0);

    const auto folder = Verifier::checkClaimedArtifact("hidden", work, roots);
    EXPECT_TRUE(folder.result.passed);
    EXPECT_EQ(folder.result.kind, "dir_nonempty");
    EXPECT_EQ(folder.result.evidence, "folder, 1 items");

    const auto sibling = Verifier::checkClaimedArtifact("../outbox/x.txt", work,
                                                        {(dir / "out").string()});
    EXPECT_FALSE(sibling.result.passed);
    EXPECT_EQ(sibling.result.evidence, "outside the folders this run worked in; not inspected");
    EXPECT_FALSE(sibling.artifact);

    const auto missing = Verifier::checkClaimedArtifact("gone.txt", work, roots);
    EXPECT_EQ(missing.result.evidence, "not found");

    // A root reached through a link still covers the files below its target.
    fs::create_directory_symlink(work, dir / "link");
    const auto linked =
        Verifier::checkClaimedArtifact("hello.txt", work, {(dir / "link").string()});
    EXPECT_TRUE(linked.result.passed);

    const auto guarded = Verifier::checkClaimedArtifact("/etc/shadow", work, {"/etc"});
    EXPECT_EQ(guarded.result.evidence, Verifier::kProtectedEvidence);
    EXPECT_FALSE(guarded.artifact);
}

ToolCallRecord call(std::string toolID, ToolStatus status,
                    std::optional<ApprovalTier> tier = ApprovalTier::reversibleWrite,
                    JSONValue arguments = JSONValue::object()) {
    return {"c", std::move(toolID), std::move(arguments), status, "", 0, tier, Date()};
}

ToolCallRecord failed(std::string toolID, std::string why) {
    ToolCallRecord record = call(std::move(toolID), ToolStatus::failed);
    record.summary = std::move(why);
    return record;
}

TEST_F(VerifierTest, WrittenFoldersComeFromSucceededWrites) {
    const std::vector<ToolCallRecord> calls{
        call("fs.write", ToolStatus::succeeded, ApprovalTier::reversibleWrite,
             JSONValue::object({{"path", "sub/a.txt"}, {"destination", "/tmp/x/b"}})),
        call("fs.write", ToolStatus::succeeded, ApprovalTier::consequential,
             JSONValue::object({{"path", "sub/c.txt"}})),
        call("fs.read", ToolStatus::succeeded, ApprovalTier::readOnly,
             JSONValue::object({{"path", "/var/log/x"}})),
        call("fs.write", ToolStatus::simulated, ApprovalTier::reversibleWrite,
             JSONValue::object({{"path", "/opt/sim/x"}})),
        call("fs.write", ToolStatus::succeeded, ApprovalTier::reversibleWrite,
             JSONValue::object({{"path", "/top"}})),
        call("fs.write", ToolStatus::succeeded, ApprovalTier::reversibleWrite,
             JSONValue::object({{"path", "/etc/ssh/sshd_config"}})),
    };
    EXPECT_THAT(Verifier::writtenFolders(calls, work),
                ElementsAre((work / "sub").string(), "/tmp/x"));
}

TEST(VerifierStatusTest, DecidesByTheTable) {
    const auto pass = VerificationResult{"v", "a", "k", true, "e", Date()};
    const auto failCheck = VerificationResult{"v", "a", "k", false, "e", Date()};
    struct Row {
        const char* label;
        bool claimedDone;
        std::vector<VerificationResult> checks;
        std::vector<ToolCallRecord> calls;
        ExecutionMode mode;
        RunStatus status;
        std::vector<std::string> notes;
    };
    const std::string noCheck = "No postcondition was declared, so success rests on tool results only.";
    const std::string noClaim = "The agent stopped without declaring the task complete.";
    const std::vector<Row> rows = {
        {"nothing, claimed", true, {}, {}, ExecutionMode::quick, RunStatus::succeeded, {noCheck}},
        {"nothing, not claimed", false, {}, {}, ExecutionMode::quick, RunStatus::failed, {noClaim}},
        {"recovered failure",
         true,
         {pass},
         {call("a", ToolStatus::failed), call("a", ToolStatus::succeeded)},
         ExecutionMode::quick,
         RunStatus::succeeded,
         {}},
        {"failure after success",
         true,
         {},
         {call("a", ToolStatus::succeeded), call("a", ToolStatus::failed)},
         ExecutionMode::quick,
         RunStatus::partiallySucceeded,
         {"1 tool call failed and was not recovered: a"}},
        {"simulated redeems",
         true,
         {},
         {call("a", ToolStatus::failed), call("a", ToolStatus::simulated)},
         ExecutionMode::quick,
         RunStatus::succeeded,
         {noCheck}},
        {"the cause of each tool's last failure",
         true,
         {},
         {failed("filesystem.write", "/w/report.md already exists"), failed("shell.run", "exit 1"),
          failed("filesystem.write", "/w/daily.md already exists")},
         ExecutionMode::quick,
         RunStatus::failed,
         {"3 tool calls failed and were not recovered: filesystem.write (/w/daily.md already "
          "exists), shell.run (exit 1)"}},
        {"two tools",
         true,
         {},
         {call("b", ToolStatus::failed), call("a", ToolStatus::denied),
          call("b", ToolStatus::failed)},
         ExecutionMode::quick,
         RunStatus::failed,
         {"3 tool calls failed and were not recovered: a, b"}},
        {"blocked",
         true,
         {},
         {call("a", ToolStatus::blockedPermission)},
         ExecutionMode::quick,
         RunStatus::blockedPermission,
         {"1 tool call failed and was not recovered: a"}},
        {"not approved, guided",
         true,
         {},
         {call("a", ToolStatus::notApproved)},
         ExecutionMode::guided,
         RunStatus::failed,
         {"1 tool call failed and was not recovered: a"}},
        {"not approved, scheduled",
         true,
         {},
         {call("a", ToolStatus::notApproved)},
         ExecutionMode::scheduled,
         RunStatus::waitingApproval,
         {"1 tool call failed and was not recovered: a"}},
        {"one of three checks failed",
         true,
         {pass, failCheck, pass},
         {call("a", ToolStatus::failed)},
         ExecutionMode::quick,
         RunStatus::partiallySucceeded,
         {"1 tool call failed and was not recovered: a", "1 of 3 postconditions failed."}},
        {"every check failed",
         true,
         {failCheck},
         {},
         ExecutionMode::quick,
         RunStatus::failed,
         {"1 of 1 postcondition failed."}},
        {"not claimed, work done",
         false,
         {},
         {call("a", ToolStatus::succeeded)},
         ExecutionMode::quick,
         RunStatus::partiallySucceeded,
         {noClaim}},
    };
    for (const auto& row : rows) {
        const auto decision = Verifier::status(row.claimedDone, row.checks, row.calls, row.mode);
        EXPECT_EQ(decision.status, row.status) << row.label;
        EXPECT_EQ(decision.notes, row.notes) << row.label;
    }
}

} // namespace
} // namespace tarq::agent
