#include "tools/files/FilesystemWaitForChangeTool.h"

#include "tools/files/tests/FileToolFixture.h"
#include "tests/support/Eventually.h"

#include <fmt/format.h>

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <chrono>
#include <future>

namespace tarq::tools::test {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

class FilesystemWaitForChangeTest : public FileToolTest {
protected:
    // True when an inotify descriptor of this process watches the inode of
    // `path` (the kernel lists each watch in the descriptor's fdinfo).
    static bool isWatched(const std::string& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return false;
        const auto inode = fmt::format("ino:{:x} ", info.st_ino);
        for (const auto& item : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (fs::read_symlink(item.path(), error).string() != "anon_inode:inotify")
                continue;
            const auto info = contents("/proc/self/fdinfo/" + item.path().filename().string());
            if (info.find(inode) != std::string::npos)
                return true;
        }
        return false;
    }

    // Runs the tool on a thread, makes `change` once the watch on `watched`
    // is set up, and returns the call's result.
    ToolResult afterWatching(JSONValue arguments, const std::string& watched,
                             const std::function<void()>& change) {
        auto result = std::async(std::launch::async, [&] { return call(m_wait, arguments); });
        EXPECT_TRUE(tarq::test::eventually([&] { return isWatched(watched); }));
        change();
        return result.get();
    }

    FilesystemWaitForChangeTool m_wait{m_paths};
};

TEST_F(FilesystemWaitForChangeTest, ComputesTheEffectiveWait) {
    struct Row {
        double requested, limit, wait;
    };
    for (const auto& row : {Row{30, 3060, 30}, Row{30, 10, 9}, Row{30, 0.5, 0.4},
                            Row{30, 0.05, 0.05}, Row{0.1, 3060, 0.1}, Row{100, 10, 9}})
        EXPECT_DOUBLE_EQ(FilesystemWaitForChangeTool::effectiveWait(row.requested, row.limit),
                         row.wait)
            << row.requested << " under " << row.limit;
}

TEST_F(FilesystemWaitForChangeTest, ReportsChangesOfAFile) {
    const auto log = file("log.txt", "");
    const auto arguments = JSONValue::object({{"path", "log.txt"}, {"timeoutSeconds", 20}});
    auto result = afterWatching(arguments, log, [&] { std::ofstream(log, std::ios::app) << "line\n"; });
    EXPECT_EQ(*result.output.find("changed"), true);
    EXPECT_EQ(*result.output.find("timedOut"), false);
    const auto& first = *result.output.find("events")->at(0);
    EXPECT_EQ(*first.find("path"), log);
    EXPECT_EQ(*first.find("change"), "modified");
    EXPECT_THAT(result.summary, ::testing::MatchesRegex("[0-9]+ changes? in ~/work/log.txt"));

    result = afterWatching(arguments, log, [&] { fs::permissions(log, fs::perms(0640)); });
    EXPECT_EQ(*(*result.output.find("events")->at(0)).find("change"), "attributes");

    result = afterWatching(arguments, log, [&] { fs::remove(log); });
    EXPECT_THAT(result.output.serialized(), HasSubstr("deleted"));
}

TEST_F(FilesystemWaitForChangeTest, ReportsCreationsDeepInsideAFolder) {
    folder("inbox/a/b");
    const auto result = afterWatching(JSONValue::object({{"path", "inbox"}, {"timeoutSeconds", 20}}),
                                      work("inbox/a/b"),
                                      [&] { std::ofstream(work("inbox/a/b/new.txt")) << "x"; });
    const auto& first = *result.output.find("events")->at(0);
    EXPECT_EQ(*first.find("path"), work("inbox/a/b/new.txt"));
    // The write may come in the same read as the creation ("created,modified")
    // or in the next one.
    EXPECT_THAT(*first.find("change")->asString(), ::testing::StartsWith("created"));
    EXPECT_THAT(result.summary, ::testing::EndsWith(" in ~/work/inbox"));
}

TEST_F(FilesystemWaitForChangeTest, QuietWaitsEndAsOrdinaryResults) {
    folder("quiet");
    const auto result = call(m_wait, JSONValue::object({{"path", "quiet"}, {"timeoutSeconds", 0.3}}));
    EXPECT_EQ(result.status, ToolStatus::succeeded);
    EXPECT_EQ(result.output, JSONValue::object({{"changed", false},
                                                {"timedOut", true},
                                                {"events", JSONValue::array()}}));
    EXPECT_EQ(result.summary, "No change in ~/work/quiet within 0 s");
    EXPECT_EQ(requirements(m_wait, JSONValue::object({{"path", "quiet"}})).summary,
              "Watch ~/work/quiet for changes");
    EXPECT_EQ(failure(m_wait, JSONValue::object({{"path", "missing"}})),
              ToolError::notFound("No such file or directory: ~/work/missing"));
}

TEST_F(FilesystemWaitForChangeTest, EndsWhenStopped) {
    folder("stopped");
    std::stop_source stop;
    auto context = m_context;
    context.stop = stop.get_token();
    auto result = std::async(std::launch::async, [&] {
        return tarq::test::thrown<ToolError>([&] {
            m_wait.execute(ToolInput{JSONValue::object({{"path", work("stopped")}, {"timeoutSeconds", 60}})},
                           context);
        });
    });
    stop.request_stop();
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(result.get(), ToolError::canceled());
}

} // namespace
} // namespace tarq::tools::test
