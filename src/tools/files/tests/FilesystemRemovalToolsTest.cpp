#include "tools/files/FilesystemRemovalTools.h"

#include "tools/files/tests/FileToolFixture.h"

#include <gmock/gmock.h>

#include <unistd.h>

namespace tarq::tools::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class FilesystemRemovalTest : public FileToolTest {
protected:
    std::string trashFolder() const { return (home() / ".local/share/Trash").string(); }

    FilesystemTrashTool m_trash{m_paths, FreedesktopTrash(trashFolder())};
    FilesystemDeleteTool m_delete{m_paths};
};

TEST_F(FilesystemRemovalTest, RefusesBroadLocationsBeforeAnyApproval) {
    const auto tooBroad = [&](const std::string& path) {
        return ToolError::unsupported("Deleting " + shown(m_paths.canonical(path, work())) +
                                      " is not supported: the location is too broad");
    };
    for (const std::string path : {"/", "/Users", "/Applications", "/Volumes", "/Volumes/Backup",
                                   "/media/usb", "/media/bob/usb", "/mnt/disk", "~", "~/Desktop",
                                   "~/Library", "~/Documents/../Downloads"}) {
        const auto arguments = JSONValue::object({{"path", path}});
        EXPECT_EQ(tarq::test::thrown<ToolError>([&] { requirements(m_trash, arguments); }),
                  tooBroad(path))
            << path;
        EXPECT_EQ(tarq::test::thrown<ToolError>([&] { requirements(m_delete, arguments); }),
                  tooBroad(path))
            << path;
    }
    for (const std::string path : {"~/Desktop/file.txt", "/Volumes/Backup/folder", "/opt/tool"})
        EXPECT_NO_THROW(requirements(m_delete, JSONValue::object({{"path", path}}))) << path;
    EXPECT_EQ(requirements(m_delete, JSONValue::object({{"path", "x"}})).summary,
              "Permanently delete ~/work/x");
    EXPECT_EQ(requirements(m_delete, JSONValue::object({{"path", "x"}})).tier,
              ApprovalTier::highRisk);
    EXPECT_EQ(requirements(m_trash, JSONValue::object({{"path", "x"}})).summary,
              "Move ~/work/x to the Trash");
}

TEST_F(FilesystemRemovalTest, RefusesAncestorsOfProtectedPlaces) {
    fs::create_directories(home() / ".config/gcloud");
    fs::create_directories(home() / ".config/other");
    for (const TARQTool* tool : {static_cast<const TARQTool*>(&m_delete),
                                 static_cast<const TARQTool*>(&m_trash)}) {
        for (const char* path : {"~/.config", "~/.config/gcloud", "~/.config/gcloud/x"}) {
            const auto refused = failure(*tool, JSONValue::object({{"path", path}}));
            ASSERT_TRUE(refused) << path;
            EXPECT_EQ(refused->failure().code, "permission_denied") << path;
            EXPECT_THAT(refused->what(), HasSubstr("Do not retry")) << path;
        }
    }
    EXPECT_TRUE(fs::exists(home() / ".config/gcloud"));
    call(m_delete, JSONValue::object({{"path", "~/.config/other"}}));
    EXPECT_FALSE(fs::exists(home() / ".config/other"));
}

TEST_F(FilesystemRemovalTest, DeletesCountingItemsAndNeedsRecursiveForFolders) {
    file("one.txt", "1");
    folder("empty");
    file("box/.hidden", "h");
    file("tree/a/b.txt", "");
    fs::create_symlink(work("tree"), work("tree/a/loop"));

    auto result = call(m_delete, JSONValue::object({{"path", "one.txt"}}));
    EXPECT_EQ(*result.output.find("items"), 1);
    EXPECT_EQ(result.summary, "Permanently deleted ~/work/one.txt (1 items)");
    EXPECT_FALSE(fs::exists(work("one.txt")));
    EXPECT_EQ(*call(m_delete, JSONValue::object({{"path", "empty"}})).output.find("items"), 1);

    EXPECT_EQ(failure(m_delete, JSONValue::object({{"path", "box"}})),
              ToolError::invalidInput("~/work/box is a non-empty directory (1 items); pass "
                                      "recursive: true to delete it"));
    EXPECT_EQ(failure(m_delete, JSONValue::object({{"path", "box"}}), true),
              ToolError::invalidInput("~/work/box is a non-empty directory (1 items); pass "
                                      "recursive: true to delete it"));
    result = call(m_delete, JSONValue::object({{"path", "tree"}, {"recursive", true}}), true);
    EXPECT_EQ(result.output, JSONValue::object({{"path", work("tree")}, {"items", 4}}));
    EXPECT_TRUE(fs::exists(work("tree/a/b.txt")));
    result = call(m_delete, JSONValue::object({{"path", "box"}, {"recursive", true}}));
    EXPECT_EQ(*result.output.find("items"), 2);
    EXPECT_FALSE(fs::exists(work("box")));
    EXPECT_EQ(failure(m_delete, JSONValue::object({{"path", "box"}})),
              ToolError::notFound("No such file or directory: ~/work/box"));
}

TEST_F(FilesystemRemovalTest, DeletesAndTrashesALinkItselfNeverItsTarget) {
    const auto target = file("keep/target.txt", "keep me");
    fs::create_symlink(target, work("link"));
    fs::create_symlink(work("nowhere"), work("dangling"));
    call(m_delete, JSONValue::object({{"path", "link"}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(work("link"))));
    EXPECT_EQ(contents(target), "keep me");
    call(m_delete, JSONValue::object({{"path", "dangling"}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(work("dangling"))));

    fs::create_symlink(target, work("link2"));
    const auto result = call(m_trash, JSONValue::object({{"path", "link2"}}));
    EXPECT_TRUE(fs::is_symlink(*result.output.find("trashPath")->asString()));
    EXPECT_EQ(contents(target), "keep me");
}

TEST_F(FilesystemRemovalTest, TrashesIntoTheFreedesktopTrash) {
    file("report draft.txt", "draft");
    auto result = call(m_trash, JSONValue::object({{"path", "report draft.txt"}}), true);
    EXPECT_EQ(result.summary, "Would move ~/work/report draft.txt to the Trash");
    EXPECT_TRUE(fs::exists(work("report draft.txt")));

    result = call(m_trash, JSONValue::object({{"path", "report draft.txt"}}));
    const auto trashed = *result.output.find("trashPath")->asString();
    EXPECT_EQ(trashed, trashFolder() + "/files/report draft.txt");
    EXPECT_EQ(contents(trashed), "draft");
    EXPECT_FALSE(fs::exists(work("report draft.txt")));
    EXPECT_EQ(result.summary, "Moved ~/work/report draft.txt to the Trash");
    const auto info = contents(trashFolder() + "/info/report draft.txt.trashinfo");
    EXPECT_THAT(info, StartsWith("[Trash Info]\nPath=" + work() + "/report%20draft.txt\n"
                                 "DeletionDate="));

    EXPECT_EQ(failure(m_trash, JSONValue::object({{"path", "report draft.txt"}})),
              ToolError::notFound("No such file or directory: ~/work/report draft.txt"));
    file("report draft.txt", "second");
    result = call(m_trash, JSONValue::object({{"path", "report draft.txt"}}));
    EXPECT_EQ(*result.output.find("trashPath"), trashFolder() + "/files/report draft.txt.2");
    EXPECT_THAT(contents(trashFolder() + "/info/report draft.txt.2.trashinfo"),
                HasSubstr("report%20draft.txt"));
}

TEST_F(FilesystemRemovalTest, TrashesItemsOfOtherMountsIntoTheirOwnTrash) {
    if (fs::status("/dev/shm").type() != fs::file_type::directory)
        GTEST_SKIP() << "no second file system at /dev/shm";
    char pattern[] = "/dev/shm/tarq-trash-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    std::ofstream(folder + "/note.txt") << "n";
    const auto trash = "/dev/shm/.Trash-" + std::to_string(::getuid());
    const bool trashExisted = fs::exists(trash);

    const auto result = call(m_trash, JSONValue::object({{"path", folder + "/note.txt"}}));
    const auto trashed = *result.output.find("trashPath")->asString();
    EXPECT_THAT(trashed, StartsWith(trash + "/files/note.txt"));
    const auto name = trashed.substr(trashed.rfind('/') + 1);
    EXPECT_THAT(contents(trash + "/info/" + name + ".trashinfo"),
                HasSubstr("Path=" + folder.substr(std::string("/dev/shm/").size()) + "/note.txt\n"));
    fs::remove(trashed);
    fs::remove(trash + "/info/" + name + ".trashinfo");
    if (!trashExisted)
        fs::remove_all(trash);
    fs::remove_all(folder);
}

} // namespace
} // namespace tarq::tools::test
