#include "services/TARQPaths.h"

#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace tarq::services {
namespace {

TEST(TARQPathsTest, DefaultFolderFollowsTheEnvironment) {
    const test::ScopedVariable dataHome("XDG_DATA_HOME", "/xdg/data");
    {
        // Empty stands for unset, as in the tests' main: the variable is not
        // removed while other threads may read the environment.
        const test::ScopedVariable empty("TARQ_DATA_DIR", "");
        EXPECT_EQ(TARQPaths::defaultPaths().root, "/xdg/data/TARQ Automation");
    }
    {
        const test::ScopedVariable relative("TARQ_DATA_DIR", "some/data");
        EXPECT_EQ(TARQPaths::defaultPaths().root, "some/data");
    }
    TARQPaths paths{"/d"};
    EXPECT_EQ(paths.database(), "/d/tarq.sqlite");
    EXPECT_EQ(paths.auditLog(), "/d/audit.jsonl");
    EXPECT_EQ(paths.scratch(), "/d/workspace");
    EXPECT_EQ(paths.pythonEnv(), "/d/python-env");
    EXPECT_EQ(paths, TARQPaths{"/d"});
    EXPECT_NE(paths, TARQPaths{"/e"});
}

TEST(TARQPathsTest, PrepareMakesThePrivateTreeAndKeepsContents) {
    test::TempDir temp;
    TARQPaths paths{temp / "data"};
    paths.prepare();
    for (const char* name : {"artifacts", "skills", "workspace"})
        EXPECT_TRUE(std::filesystem::is_directory(paths.root / name)) << name;
    EXPECT_FALSE(std::filesystem::exists(paths.pythonEnv()));
    EXPECT_FALSE(std::filesystem::exists(paths.database()));

    std::ofstream(paths.skills() / "kept") << "x";
    ::chmod(paths.root.c_str(), 0755);
    paths.prepare();
    struct stat info {};
    ASSERT_EQ(::stat(paths.root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(paths.skills() / "kept"));
}

TEST(TARQPathsTest, PrepareReportsAFileInTheWay) {
    test::TempDir temp;
    std::ofstream(temp / "data") << "not a folder";
    EXPECT_THROW(TARQPaths{temp / "data"}.prepare(), std::filesystem::filesystem_error);
}

} // namespace
} // namespace tarq::services
