#include "tools/files/FilesystemCopyMoveTools.h"
#include "tools/files/FilesystemWriteTools.h"

#include "tools/files/tests/FileToolFixture.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

namespace tarq::tools::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class FilesystemWriteToolsTest : public FileToolTest {
protected:
    // No item whose name starts with ".tarq-" is left in `folder`.
    void expectNoStaging(const std::string& folder) const {
        for (const auto& item : fs::directory_iterator(folder))
            EXPECT_THAT(item.path().filename().string(), ::testing::Not(StartsWith(".tarq-")));
    }

    FilesystemWriteTool m_write{m_paths};
    FilesystemMkdirTool m_mkdir{m_paths};
    FilesystemCopyTool m_copy{m_paths};
    FilesystemMoveTool m_move{m_paths};
};

TEST_F(FilesystemWriteToolsTest, CreatesReplacesAndAppendsWithBackups) {
    auto result = call(m_write, JSONValue::object({{"path", "new/deep/todo.txt"},
                                                   {"content", "buy milk"}}));
    EXPECT_EQ(contents(work("new/deep/todo.txt")), "buy milk");
    EXPECT_EQ(*result.output.find("created"), true);
    EXPECT_EQ(*result.output.find("backupPath"), JSONValue());
    EXPECT_EQ(*result.output.find("bytesWritten"), 8);
    EXPECT_TRUE(result.artifacts.empty());
    EXPECT_EQ(result.summary, "Created ~/work/new/deep/todo.txt");

    EXPECT_EQ(failure(m_write, JSONValue::object({{"path", "new/deep/todo.txt"}, {"content", "x"}})),
              ToolError::invalidInput("~/work/new/deep/todo.txt already exists; pass overwrite: "
                                      "true to replace it (a backup is kept) or mode: append"));
    EXPECT_EQ(contents(work("new/deep/todo.txt")), "buy milk");

    fs::permissions(work("new/deep/todo.txt"), fs::perms(0600));
    result = call(m_write, JSONValue::object({{"path", "new/deep/todo.txt"},
                                              {"content", "sell milk"},
                                              {"overwrite", true}}));
    EXPECT_EQ(contents(work("new/deep/todo.txt")), "sell milk");
    EXPECT_EQ(fs::status(work("new/deep/todo.txt")).permissions(), fs::perms(0600));
    EXPECT_EQ(*result.output.find("created"), false);
    const auto backup = *result.output.find("backupPath")->asString();
    EXPECT_THAT(backup, StartsWith((m_temp / "artifacts/backups/").string()));
    EXPECT_EQ(contents(backup), "buy milk");
    ASSERT_EQ(result.artifacts.size(), 1u);
    EXPECT_EQ(result.artifacts[0].kind, "file");
    EXPECT_EQ(result.artifacts[0].path, backup);
    EXPECT_EQ(result.artifacts[0].note,
              "Backup of ~/work/new/deep/todo.txt before it was modified");
    EXPECT_EQ(result.summary, "Replaced ~/work/new/deep/todo.txt");
    expectNoStaging(work("new/deep"));

    result = call(m_write, JSONValue::object({{"path", "new/deep/todo.txt"},
                                              {"content", "!"},
                                              {"mode", "append"}}));
    EXPECT_EQ(contents(work("new/deep/todo.txt")), "sell milk!");
    EXPECT_EQ(result.summary, "Appended to ~/work/new/deep/todo.txt");
    EXPECT_EQ(result.artifacts.size(), 1u);
    result = call(m_write, JSONValue::object({{"path", "fresh.txt"},
                                              {"content", "!"},
                                              {"mode", "append"}}));
    EXPECT_EQ(result.summary, "Created ~/work/fresh.txt");
}

TEST_F(FilesystemWriteToolsTest, WriteRequirementsAndRefusals) {
    fs::create_directories(home() / "notes");
    EXPECT_EQ(requirements(m_write, JSONValue::object({{"path", "~/notes/todo.txt"},
                                                       {"content", "twelve bytes"}}))
                  .summary,
              "Create ~/notes/todo.txt (12 bytes)");
    EXPECT_EQ(failure(m_write, JSONValue::object({{"path", "a"}, {"content", ""}, {"mode", "overwrite"}})),
              ToolError::invalidInput("mode overwrite needs overwrite: true"));
    EXPECT_EQ(failure(m_write, JSONValue::object({{"path", "a"}, {"content", "a b="}, {"encoding", "base64"}})),
              ToolError::invalidInput("content is not valid base64"));
    const auto base64 = JSONValue::object({{"path", "five.bin"}, {"content", "aGVsbG8="}, {"encoding", "base64"}});
    EXPECT_EQ(requirements(m_write, base64).summary, "Create ~/work/five.bin (8 bytes)");
    EXPECT_EQ(*call(m_write, base64).output.find("bytesWritten"), 5);
    EXPECT_EQ(contents(work("five.bin")), "hello");

    folder("box");
    EXPECT_EQ(failure(m_write, JSONValue::object({{"path", "box"}, {"content", ""}})),
              ToolError::invalidInput("~/work/box is a directory"));
    EXPECT_EQ(failure(m_write, JSONValue::object({{"path", "missing/x"}, {"content", ""}, {"createParents", false}})),
              ToolError::notFound("Parent directory does not exist: ~/work/missing"));
    EXPECT_FALSE(fs::exists(work("missing")));
    ASSERT_EQ(::mkfifo(work("pipe").c_str(), 0600), 0);
    EXPECT_EQ(failure(m_write, JSONValue::object({{"path", "pipe"}, {"content", "x"}, {"mode", "append"}}))->failure().code,
              "invalid_input");
}

TEST_F(FilesystemWriteToolsTest, WriteDryRunChangesNothing) {
    file("old.txt", "old");
    auto result = call(m_write, JSONValue::object({{"path", "old.txt"}, {"content", "new"}, {"overwrite", true}}),
                       true);
    EXPECT_EQ(result.status, ToolStatus::simulated);
    EXPECT_EQ(result.output, JSONValue::object({{"path", work("old.txt")},
                                                {"wouldCreate", false},
                                                {"wouldBackup", true},
                                                {"bytes", 3},
                                                {"mode", "create"}}));
    EXPECT_EQ(result.summary, "Would replace ~/work/old.txt (3 bytes)");
    EXPECT_EQ(contents(work("old.txt")), "old");
    EXPECT_FALSE(fs::exists(m_temp / "artifacts/backups"));
    EXPECT_TRUE(failure(m_write, JSONValue::object({{"path", "old.txt"}, {"content", "new"}}), true));
}

TEST_F(FilesystemWriteToolsTest, MakesFolders) {
    auto result = call(m_mkdir, JSONValue::object({{"path", "a/b/c"}}));
    EXPECT_EQ(*result.output.find("created"), true);
    EXPECT_EQ(result.summary, "Created folder ~/work/a/b/c");
    result = call(m_mkdir, JSONValue::object({{"path", "a/b/c"}}));
    EXPECT_EQ(*result.output.find("created"), false);
    EXPECT_EQ(result.summary, "~/work/a/b/c already exists");
    file("plain", "");
    EXPECT_EQ(failure(m_mkdir, JSONValue::object({{"path", "plain"}})),
              ToolError::invalidInput("~/work/plain exists and is not a directory"));
    EXPECT_EQ(failure(m_mkdir, JSONValue::object({{"path", "x/y"}, {"createParents", false}}))->failure().code,
              "io");
    result = call(m_mkdir, JSONValue::object({{"path", "dry"}}), true);
    EXPECT_EQ(result.summary, "Would create folder ~/work/dry");
    EXPECT_FALSE(fs::exists(work("dry")));
}

TEST_F(FilesystemWriteToolsTest, CopyRefusesImpossiblePairsAndReplacesOnlyFiles) {
    file("src/a.txt", "A");
    file("other.txt", "other");
    struct Row {
        const char* source;
        const char* destination;
        const char* refusal;
    };
    const Row rows[] = {
        {"src", "./src/../src", "source and destination are the same path"},
        {"src", "src/inner", "destination is inside source"},
    };
    for (const auto& row : rows) {
        const auto arguments = JSONValue::object({{"source", row.source}, {"destination", row.destination}});
        EXPECT_EQ(failure(m_copy, arguments), ToolError::invalidInput(row.refusal)) << row.destination;
        EXPECT_EQ(failure(m_move, arguments), ToolError::invalidInput(row.refusal)) << row.destination;
    }
    EXPECT_FALSE(failure(m_copy, JSONValue::object({{"source", "src"}, {"destination", "srcx"}})));

    EXPECT_EQ(failure(m_copy, JSONValue::object({{"source", "src/a.txt"}, {"destination", "other.txt"}})),
              ToolError::invalidInput("~/work/other.txt already exists; pass overwrite: true to "
                                      "replace a file, or choose another destination"));
    EXPECT_EQ(failure(m_copy, JSONValue::object({{"source", "src/a.txt"}, {"destination", "srcx"}, {"overwrite", true}})),
              ToolError::unsupported("Replacing a directory by copy is not supported; copy to a new "
                                     "path or trash the destination first"));
    auto result = call(m_copy, JSONValue::object({{"source", "src/a.txt"}, {"destination", "other.txt"}, {"overwrite", true}}),
                       true);
    EXPECT_EQ(*result.output.find("wouldReplace"), true);
    EXPECT_EQ(contents(work("other.txt")), "other");

    result = call(m_copy, JSONValue::object({{"source", "src/a.txt"}, {"destination", "other.txt"}, {"overwrite", true}}));
    EXPECT_EQ(contents(work("other.txt")), "A");
    EXPECT_EQ(contents(*result.output.find("backupPath")->asString()), "other");
    ASSERT_EQ(result.artifacts.size(), 1u);
    EXPECT_THAT(result.artifacts[0].note, ::testing::EndsWith(" before it was replaced"));
    EXPECT_EQ(result.summary, "Copied ~/work/src/a.txt to ~/work/other.txt");
    expectNoStaging(work());
}

TEST_F(FilesystemWriteToolsTest, CopiesTreesWithLinksLeavingOutProtectedAndSpecialItems) {
    file("tree/a.txt", "A");
    file("tree/.hidden", "h");
    fs::create_symlink("a.txt", work("tree/link"));
    ASSERT_EQ(::mkfifo(work("tree/pipe").c_str(), 0600), 0);
    // A tree below home that reaches a protected stand-in through a bind of names.
    fs::create_directories(home() / ".ssh");
    std::ofstream(home() / ".ssh/key") << "secret";

    auto result = call(m_copy, JSONValue::object({{"source", "tree"}, {"destination", "deep/copy"}}));
    EXPECT_EQ(contents(work("deep/copy/a.txt")), "A");
    EXPECT_EQ(contents(work("deep/copy/.hidden")), "h");
    EXPECT_EQ(fs::read_symlink(work("deep/copy/link")), "a.txt");
    EXPECT_FALSE(fs::exists(fs::symlink_status(work("deep/copy/pipe"))));
    EXPECT_EQ(*result.output.find("skipped"), JSONValue::array({work("tree/pipe")}));

    result = call(m_copy, JSONValue::object({{"source", "~"}, {"destination", (m_temp / "homecopy").string()}}));
    EXPECT_FALSE(fs::exists(m_temp / "homecopy/.ssh"));
    EXPECT_TRUE(fs::exists(m_temp / "homecopy/work/tree/a.txt"));
    EXPECT_THAT(result.output.find("skipped")->serialized(), HasSubstr(".ssh"));
}

TEST_F(FilesystemWriteToolsTest, MovesWithoutEverReplacing) {
    file("a.txt", "A");
    file("b.txt", "B");
    EXPECT_EQ(failure(m_move, JSONValue::object({{"source", "a.txt"}, {"destination", "b.txt"}})),
              ToolError::invalidInput("~/work/b.txt already exists; move never replaces. Choose "
                                      "another destination."));
    auto result = call(m_move, JSONValue::object({{"source", "a.txt"}, {"destination", "x/y/a.txt"}}), true);
    EXPECT_EQ(result.summary, "Would move ~/work/a.txt to ~/work/x/y/a.txt");
    EXPECT_TRUE(fs::exists(work("a.txt")));
    result = call(m_move, JSONValue::object({{"source", "a.txt"}, {"destination", "x/y/a.txt"}}));
    EXPECT_EQ(contents(work("x/y/a.txt")), "A");
    EXPECT_FALSE(fs::exists(work("a.txt")));
    EXPECT_EQ(result.output.find("backupPath"), nullptr);
    EXPECT_EQ(result.summary, "Moved ~/work/a.txt to ~/work/x/y/a.txt");

    // A link named as the source moves itself; its target stays.
    fs::create_symlink(work("b.txt"), work("link"));
    EXPECT_EQ(requirements(m_move, JSONValue::object({{"source", "link"}, {"destination", "moved"}})).summary,
              "Move ~/work/link to ~/work/moved");
    call(m_move, JSONValue::object({{"source", "link"}, {"destination", "moved"}}));
    EXPECT_TRUE(fs::is_symlink(work("moved")));
    EXPECT_EQ(contents(work("b.txt")), "B");

    // A folder holding a protected stand-in cannot be moved away.
    fs::create_directories(home() / ".gnupg");
    EXPECT_EQ(failure(m_move, JSONValue::object({{"source", "~"}, {"destination", (m_temp / "away").string()}}))
                  ->failure().code,
              "permission_denied");
}

TEST_F(FilesystemWriteToolsTest, MovesAcrossFileSystemsByCopying) {
    if (fs::status("/dev/shm").type() != fs::file_type::directory)
        GTEST_SKIP() << "no second file system at /dev/shm";
    char pattern[] = "/dev/shm/tarq-move-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string shm = pattern;
    file("tree/a.txt", "A");
    fs::create_symlink("a.txt", work("tree/link"));
    const auto result = call(m_move, JSONValue::object({{"source", "tree"}, {"destination", shm + "/tree"}}));
    EXPECT_EQ(result.status, ToolStatus::succeeded);
    EXPECT_EQ(contents(shm + "/tree/a.txt"), "A");
    EXPECT_TRUE(fs::is_symlink(shm + "/tree/link"));
    EXPECT_FALSE(fs::exists(work("tree")));
    fs::remove_all(shm);
}

} // namespace
} // namespace tarq::tools::test
