#include "platform/FilePlace.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace tarq::platform {
namespace {

namespace fs = std::filesystem;

TEST(FilePlaceTest, TellsWhereAFolderWentWhenItOrAFolderAboveItMoves) {
    test::TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    fs::create_directories(root / "share/data");
    auto place = FilePlace::open(root / "share/data");
    ASSERT_TRUE(place);
    EXPECT_TRUE(place->isInPlace());
    EXPECT_EQ(place->currentPath(), root / "share/data");

    fs::rename(root / "share/data", root / "share/moved");
    EXPECT_FALSE(place->isInPlace()) << "renamed itself";
    EXPECT_EQ(place->currentPath(), root / "share/moved");

    fs::rename(root / "share", root / "elsewhere");
    EXPECT_EQ(place->currentPath(), root / "elsewhere/moved") << "a folder above moved too";

    // Back where it was opened, it is in place again.
    fs::create_directories(root / "share");
    fs::rename(root / "elsewhere/moved", root / "share/data");
    EXPECT_TRUE(place->isInPlace());
    EXPECT_EQ(place->currentPath(), root / "share/data");

    // Another folder at the same path is not the one opened.
    fs::rename(root / "share/data", root / "share/old");
    fs::create_directories(root / "share/data");
    EXPECT_FALSE(place->isInPlace());
    EXPECT_EQ(place->currentPath(), root / "share/old");
}

TEST(FilePlaceTest, ADeletedObjectHasNoPathAndAMissingOneCannotBeOpened) {
    test::TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    const auto file = temp.write("tarq.sqlite", "x");
    auto place = FilePlace::open(file);
    ASSERT_TRUE(place);
    fs::remove(file);
    EXPECT_FALSE(place->isInPlace());
    EXPECT_EQ(place->currentPath(), std::nullopt);

    fs::create_directories(root / "gone");
    auto folder = FilePlace::open(root / "gone");
    ASSERT_TRUE(folder);
    fs::remove(root / "gone");
    EXPECT_EQ(folder->currentPath(), std::nullopt);

    EXPECT_FALSE(FilePlace::open(root / "absent"));
}

} // namespace
} // namespace tarq::platform
