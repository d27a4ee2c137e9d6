#include "services/TARQPaths.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace tarq::services {
namespace {

// Prints the default folder once the arguments are applied to the environment
// (see applyEnvironment): in a child, so that a variable can be unset.
TARQ_CHILD_BODY(defaultRoot) {
    test::applyEnvironment(arguments);
    std::printf("%s\n", TARQPaths::defaultPaths().root.c_str());
    return 0;
}

TEST(TARQPathsTest, DefaultFolderFollowsTheEnvironment) {
    struct Row {
        const char* label;
        std::vector<std::string> environment;
        const char* root;
    };
    const Row rows[] = {
        {"unset", {"XDG_DATA_HOME=/xdg/data", "TARQ_DATA_DIR"}, "/xdg/data/TARQ Automation"},
        {"empty", {"XDG_DATA_HOME=/xdg/data", "TARQ_DATA_DIR="}, "/xdg/data/TARQ Automation"},
        {"relative", {"XDG_DATA_HOME=/xdg/data", "TARQ_DATA_DIR=some/data"}, "some/data"},
    };
    for (const auto& row : rows) {
        const auto child = test::runChild("defaultRoot", {}, row.environment);
        EXPECT_EQ(child.exitCode, 0) << row.label << ": " << child.output;
        EXPECT_EQ(child.output, std::string(row.root) + "\n") << row.label;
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
