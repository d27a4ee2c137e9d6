#include "tools/files/FileDescriptor.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace tarq::tools {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder "in" with a file, a folder and links into a folder "out" beside it.
class FileDescriptorTest : public ::testing::Test {
protected:
    FileDescriptorTest() {
        fs::create_directories(in() / "sub");
        fs::create_directories(out());
        std::ofstream(in() / "sub/f.txt") << "inside";
        std::ofstream(out() / "f.txt") << "outside";
        fs::create_symlink(out(), in() / "folder-link");
        fs::create_symlink(out() / "f.txt", in() / "file-link");
    }

    // The temporary folder with its own links resolved: canonical paths hold none.
    fs::path root() const { return fs::canonical(m_temp.path()); }
    fs::path in() const { return root() / "in"; }
    fs::path out() const { return root() / "out"; }

    tarq::test::TempDir m_temp;
};

// Both ways of opening: openat2 and the walk a kernel without it takes.
const std::vector<std::pair<std::string, std::function<Opened(int, std::string_view, int, mode_t)>>>
    kOpeners = {
        {"openat2", [](int folder, std::string_view path, int flags,
                       mode_t mode) { return openWithoutLinks(folder, path, flags, mode); }},
        {"by components", [](int folder, std::string_view path, int flags,
                             mode_t mode) { return openByComponents(folder, path, flags, mode); }},
};

TEST_F(FileDescriptorTest, OpensOnlyPathsWithoutLinks) {
    struct Row {
        std::string label;
        fs::path path;
        int flags;
        int error; // 0: opens
    };
    const std::vector<Row> rows = {
        {"a plain file", in() / "sub/f.txt", O_RDONLY, 0},
        {"a plain file held", in() / "sub/f.txt", O_PATH, 0},
        {"a folder", in() / "sub", O_RDONLY | O_DIRECTORY, 0},
        {"the root", "/", O_PATH | O_DIRECTORY, 0},
        {"a link at the end", in() / "file-link", O_RDONLY, ELOOP},
        {"a link at the end held", in() / "file-link", O_PATH, ELOOP},
        {"a link at the end held as itself", in() / "file-link", O_PATH | O_NOFOLLOW, ELOOP},
        {"a link to a folder", in() / "folder-link", O_RDONLY | O_DIRECTORY, ELOOP},
        {"a link on the way", in() / "folder-link/f.txt", O_RDONLY, ELOOP},
        {"a new file through a link", in() / "folder-link/new.txt", O_WRONLY | O_CREAT, ELOOP},
        {"a new file at a link", in() / "file-link", O_WRONLY | O_CREAT, ELOOP},
        {"a missing file", in() / "sub/none.txt", O_RDONLY, ENOENT},
        {"a file taken for a folder", in() / "sub/f.txt/x", O_RDONLY, ENOTDIR},
    };
    for (const auto& [name, open] : kOpeners) {
        for (const auto& row : rows) {
            const auto opened = open(AT_FDCWD, row.path.string(), row.flags, 0644);
            EXPECT_EQ(opened ? 0 : opened.error(), row.error) << name << ": " << row.label;
        }
        EXPECT_FALSE(fs::exists(out() / "new.txt")) << name;
        EXPECT_EQ(contents(out() / "f.txt"), "outside") << name;

        const auto folder = open(AT_FDCWD, in().string(), O_PATH | O_DIRECTORY, 0);
        ASSERT_TRUE(folder) << name;
        EXPECT_TRUE(open(folder->get(), "sub/f.txt", O_RDONLY, 0)) << name;
        EXPECT_EQ(open(folder->get(), "folder-link/f.txt", O_RDONLY, 0).error(), ELOOP) << name;
    }
}

TEST_F(FileDescriptorTest, MakesMissingFoldersButNeverThroughALink) {
    ASSERT_TRUE(openFolderWithoutLinks((in() / "made/deeper").string(), true));
    EXPECT_TRUE(fs::is_directory(in() / "made/deeper"));
    EXPECT_EQ(openFolderWithoutLinks((in() / "missing").string(), false).error(), ENOENT);
    EXPECT_FALSE(fs::exists(in() / "missing"));

    EXPECT_EQ(openFolderWithoutLinks((in() / "folder-link/made").string(), true).error(), ELOOP);
    EXPECT_EQ(openFolderWithoutLinks((in() / "folder-link").string(), true).error(), ELOOP);
    EXPECT_FALSE(fs::exists(out() / "made"));
}

// What the writing tools rely on: once a folder is held, swapping a link in
// for it changes nothing about where its items are read and written.
TEST_F(FileDescriptorTest, AHeldFolderStaysTheFolderThatWasHeld) {
    auto item = holdFolderOf((in() / "sub/f.txt").string(), false);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name, "f.txt");
    fs::rename(in() / "sub", in() / "sub-before");
    fs::create_symlink(out(), in() / "sub");

    EXPECT_EQ(contents(item->heldPath()), "inside");
    std::ofstream(item->folder.procPath() + "/new.txt") << "written";
    EXPECT_EQ(contents(in() / "sub-before/new.txt"), "written");
    EXPECT_FALSE(fs::exists(out() / "new.txt"));
    ASSERT_TRUE(item->status());
    EXPECT_TRUE(S_ISREG(item->status()->st_mode));

    const auto opened = item->open(O_RDONLY);
    ASSERT_TRUE(opened);
    EXPECT_EQ(sizeOf(*opened), 6);

    EXPECT_EQ(holdFolderOf((in() / "sub/f.txt").string(), false).error(), ELOOP);
    EXPECT_EQ(holdFolderOf("/", false).error(), EISDIR);
}

TEST_F(FileDescriptorTest, AnItemThatIsALinkIsHeldNeverFollowed) {
    auto item = holdFolderOf((in() / "file-link").string(), false);
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->status());
    EXPECT_TRUE(S_ISLNK(item->status()->st_mode));
    EXPECT_EQ(item->open(O_RDONLY).error(), ELOOP);
    EXPECT_EQ(item->open(O_PATH).error(), ELOOP);
}

} // namespace
} // namespace tarq::tools
