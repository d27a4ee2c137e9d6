#include "platform/RuntimeFolder.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace tarq::platform {
namespace {

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

void makePrivate(const std::filesystem::path& path) {
    std::filesystem::create_directory(path);
    chmod(path.c_str(), 0700);
}

class RuntimeFolderTest : public ::testing::Test {
public:
    RuntimeFolderOptions options() const {
        RuntimeFolderOptions options;
        options.tempRoot = m_temp.path() / "tmp";
        options.uid = geteuid();
        return options;
    }
    std::filesystem::path makeFolder(const std::string& name, mode_t mode) const {
        auto folder = m_temp / name;
        std::filesystem::create_directories(folder);
        chmod(folder.c_str(), mode);
        return folder;
    }
    std::filesystem::path fallback() const {
        return m_temp.path() / "tmp" / ("tarqapp.automation-" + std::to_string(geteuid()));
    }

    test::TempDir m_temp;

    void SetUp() override { std::filesystem::create_directories(m_temp / "tmp"); }
};

TEST_F(RuntimeFolderTest, UsesAPrivateXdgRuntimeDirAndCreatesItsFolderPrivate) {
    auto options = this->options();
    options.xdgRuntimeDir = makeFolder("run", 0700).string();
    // A umask that takes the owner's bits away must not leave the folder unusable.
    auto previous = umask(0777);
    auto folder = privateRuntimeFolder(options);
    umask(previous);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, m_temp / "run" / "tarqapp.automation");
    EXPECT_EQ(modeOf(*folder), 0700u);
    // A second call accepts the folder it made.
    EXPECT_EQ(privateRuntimeFolder(options), folder);
}

TEST_F(RuntimeFolderTest, FallsBackToAPerUserFolderWhenXdgRuntimeDirIsNotUsable) {
    struct Case {
        const char* label;
        std::function<std::optional<std::string>(RuntimeFolderTest&)> xdg;
    };
    const Case cases[] = {
        {"unset", [](RuntimeFolderTest&) { return std::nullopt; }},
        {"empty", [](RuntimeFolderTest&) { return std::string(); }},
        {"relative", [](RuntimeFolderTest&) { return std::string("run"); }},
        {"missing", [](RuntimeFolderTest& t) { return (t.m_temp / "absent").string(); }},
        {"open to others",
         [](RuntimeFolderTest& t) { return t.makeFolder("shared", 0755).string(); }},
    };
    for (const auto& row : cases) {
        auto options = this->options();
        options.xdgRuntimeDir = row.xdg(*this);
        auto folder = privateRuntimeFolder(options);
        ASSERT_TRUE(folder) << row.label << ": " << folder.error();
        EXPECT_EQ(*folder, fallback()) << row.label;
        EXPECT_EQ(modeOf(*folder), 0700u) << row.label;
    }
}

TEST_F(RuntimeFolderTest, RefusesAFolderItCannotTrustWithoutRepairingIt) {
    struct Case {
        const char* label;
        std::function<void(const std::filesystem::path&)> plant;
        uid_t uidOffset;
        const char* problem;
    };
    const Case cases[] = {
        {"open to others", [](const auto& p) { makePrivate(p), chmod(p.c_str(), 0755); }, 0,
         "has mode 755"},
        {"a link to a private folder",
         [](const auto& p) { std::filesystem::create_directory_symlink(p.parent_path(), p); }, 0,
         "is not a folder"},
        {"another user's", makePrivate, 1, "belongs to another user"},
    };
    for (const auto& row : cases) {
        auto options = this->options();
        options.uid = geteuid() + row.uidOffset;
        auto planted = options.tempRoot / ("tarqapp.automation-" + std::to_string(options.uid));
        std::filesystem::remove_all(planted);
        row.plant(planted);
        const auto modeBefore = modeOf(planted);
        auto folder = privateRuntimeFolder(options);
        ASSERT_FALSE(folder) << row.label;
        EXPECT_EQ(modeOf(planted), modeBefore) << row.label;
        EXPECT_NE(folder.error().find(planted.string()), std::string::npos) << folder.error();
        EXPECT_NE(folder.error().find(row.problem), std::string::npos) << folder.error();
        std::filesystem::remove_all(planted);
    }
}

} // namespace
} // namespace tarq::platform
