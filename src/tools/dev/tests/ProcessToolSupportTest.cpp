#include "tools/dev/ProcessToolSupport.h"

#include "tools/dev/tests/DevToolTestSupport.h"

#include "core/ToolError.h"
#include "tests/support/TempDir.h"
#include "tests/support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fmt/format.h>

namespace tarq::tools::dev {
namespace {

using support::member;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

ProcessOutput exited(int code, std::string out = "", std::string err = "") {
    ProcessOutput output;
    output.pid = 42;
    output.exitCode = code;
    output.stdout = std::move(out);
    output.stderr = std::move(err);
    output.durationMs = 38;
    return output;
}

TEST(ProcessResultTest, ReportsAnyExitAsSuccessWithTheCodeInOutputAndSummary) {
    const auto result = processResult(exited(3, "out", "err"), "ls", 100'000, {}, {});
    EXPECT_EQ(result.status, ToolStatus::succeeded);
    EXPECT_EQ(result.summary, "ls exited with code 3 in 38 ms");
    EXPECT_TRUE(result.untrusted);
    EXPECT_FALSE(result.truncated);
    EXPECT_EQ(result.output, JSONValue::object({{"exitCode", 3},
                                                {"stdout", "out"},
                                                {"stderr", "err"},
                                                {"truncated", false},
                                                {"durationMs", 38}}));
    EXPECT_TRUE(ProcessToolSupport::outputSchema().validate(result.output).empty());
}

TEST(ProcessResultTest, AddsTheSignalAndLetsExtraKeysReplaceMembers) {
    auto killed = exited(137);
    killed.signal = 9;
    const auto result =
        processResult(killed, "tool", 100'000, {{"stdout", "replaced"}, {"executable", "/bin/x"}}, {});
    EXPECT_EQ(member(result.output, "signal"), JSONValue(9));
    EXPECT_EQ(member(result.output, "stdout"), JSONValue("replaced"));
    EXPECT_EQ(member(result.output, "executable"), JSONValue("/bin/x"));
    EXPECT_EQ(result.summary, "tool exited with code 137 in 38 ms");
}

TEST(ProcessResultTest, BoundsStdoutByMaxBytesAndStderrByAQuarterOfItButAtLeast4096) {
    const auto whole = processResult(exited(0, std::string(100'000, 'o'), std::string(30'000, 'e')),
                                     "x", 100'000, {}, {});
    EXPECT_EQ(member(whole.output, "stdout").asString()->size(), 100'000u);
    EXPECT_EQ(*member(whole.output, "stderr").asString(),
              std::string(25'000, 'e') + "\n… [output truncated: 5000 more bytes]");
    EXPECT_EQ(member(whole.output, "truncated"), JSONValue(true));
    EXPECT_TRUE(whole.truncated);

    const auto small = processResult(exited(0, "", std::string(5000, 'e')), "x", 10, {}, {});
    EXPECT_THAT(*member(small.output, "stderr").asString(), EndsWith("[output truncated: 904 more bytes]"));

    // The runner's own cap counts as truncation too.
    auto capped = exited(0, "abc");
    capped.stdoutTruncated = true;
    EXPECT_EQ(member(processResult(capped, "x", 100, {}, {}).output, "truncated"), JSONValue(true));

    // A limit inside a multi-byte character cuts before it; the count is from the limit.
    const auto cut = processResult(exited(0, "aé"), "x", 2, {}, {});
    EXPECT_EQ(*member(cut.output, "stdout").asString(), "a\n… [output truncated: 1 more bytes]");
}

TEST(ProcessToolSupportTest, FinishTurnsStopsIntoErrors) {
    auto timedOut = exited(143);
    timedOut.termination = ProcessOutput::Termination::timedOut;
    EXPECT_EQ(test::thrown<ToolError>([&] { ProcessToolSupport::finish(timedOut, 300, "x", 10); }),
              ToolError::timeout(300));
    for (auto how : {ProcessOutput::Termination::canceled, ProcessOutput::Termination::killed}) {
        auto stopped = exited(143);
        stopped.termination = how;
        EXPECT_EQ(test::thrown<ToolError>([&] { ProcessToolSupport::finish(stopped, 300, "x", 10); }),
                  ToolError::canceled());
    }
}

void setModified(const fs::path& path, timespec when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(SnapshotTest, ReportsNewAndChangedRegularFilesOnly) {
    test::TempDir root;
    root.write("kept.txt", "same");
    root.write("grows.txt", "a");
    const auto rewritten = root.write("rewritten.txt", "1234");
    setModified(rewritten, {1'700'000'000, 7});
    const auto before = ProcessToolSupport::snapshot({root.path().string()}, 5000);
    EXPECT_EQ(before.at(rewritten.string()), "4:1700000000.7");

    root.write("grows.txt", "ab");
    root.write("rewritten.txt", "abcd");
    setModified(rewritten, {1'700'000'000, 7});
    root.write("new/result.csv", "x,y");
    root.write("out/.cache/x", "hidden");
    root.write(".hidden", "hidden");
    root.write("pkg/__pycache__/m.pyc", "compiled");
    root.write("backups/copy.txt", "backup");
    root.write("sub/backups/real.txt", "not the top backups folder");
    fs::create_symlink(root / "kept.txt", root / "link.txt");
    const auto main = root.write("main.js", "print(1)");

    const auto after = ProcessToolSupport::snapshot({root.path().string(), root.path().string()}, 5000);
    const auto found = ProcessToolSupport::newArtifacts(before, after, {main.string()}, "Created by t");
    std::vector<std::string> paths;
    for (const auto& artifact : found)
        paths.push_back(fs::path(artifact.path).lexically_relative(root.path()).string());
    EXPECT_THAT(paths, ElementsAre("grows.txt", "new/result.csv", "sub/backups/real.txt"));
    EXPECT_EQ(found[1].kind, "file");
    EXPECT_EQ(found[1].bytes, 3);
    EXPECT_EQ(found[1].note, "Created by t");
    EXPECT_EQ(found[1].sha256, "968e772cf168b7f17f3fbd00e6e1c8b4afb8db2f0c1548d9928f3c3d7a758a75");
}

TEST(SnapshotTest, ReportsTheHundredSmallestPathsAndStopsAtTheLimit) {
    test::TempDir root;
    const auto empty = ProcessToolSupport::snapshot({root.path().string()}, 5000);
    for (int index = 0; index < 150; ++index)
        root.write(fmt::format("f{:03}", index), "x");
    const auto after = ProcessToolSupport::snapshot({root.path().string()}, 5000);
    const auto found = ProcessToolSupport::newArtifacts(empty, after, {}, "n");
    ASSERT_EQ(found.size(), 100u);
    EXPECT_THAT(found.front().path, EndsWith("/f000"));
    EXPECT_THAT(found.back().path, EndsWith("/f099"));

    EXPECT_EQ(ProcessToolSupport::snapshot({root.path().string()}, 20).size(), 20u);
    EXPECT_TRUE(ProcessToolSupport::snapshot({(root / "missing").string()}, 20).empty());
}

TEST(EscapedControlsTest, WritesOutControlAndReorderingCharacters) {
    EXPECT_EQ(escapedControls("ls\n-la\t\x1b[2J\r"), "ls\\n-la\\t\\u{1B}[2J\\r");
    EXPECT_EQ(escapedControls("a\u202Eb é"), "a\\u{202E}b é");
}

TEST(NonEmptyLinesTest, SplitsAtEveryLineBreakAndDropsEmptyLines) {
    EXPECT_THAT(nonEmptyLines("a\r\n\nb\u2028c\n"), ElementsAre("a", "b", "c"));
    EXPECT_TRUE(nonEmptyLines("\n\n").empty());
}

} // namespace
} // namespace tarq::tools::dev
