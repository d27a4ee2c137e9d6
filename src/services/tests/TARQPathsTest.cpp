#include "services/TARQPaths.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace tarq::services {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(TARQPathsTest, DefaultFolderFollowsTheEnvironment) {
    ScopedEnv dataHome("XDG_DATA_HOME", "/xdg/data");
    {
        ScopedEnv unset("TARQ_DATA_DIR", std::nullopt);
        EXPECT_EQ(TARQPaths::defaultPaths().root, "/xdg/data/TARQ Automation");
    }
    {
        ScopedEnv empty("TARQ_DATA_DIR", "");
        EXPECT_EQ(TARQPaths::defaultPaths().root, "/xdg/data/TARQ Automation");
    }
    {
        ScopedEnv relative("TARQ_DATA_DIR", "some/data");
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
