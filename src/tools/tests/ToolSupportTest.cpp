#include "tools/ToolSupport.h"

#include "tools/ProcessRunner.h"

#include "core/Cancellation.h"
#include "core/PathResolver.h"
#include "core/SHA256.h"
#include "core/ToolError.h"
#include "tests/support/TempDir.h"
#include "tests/support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace tarq::tools {
namespace {

namespace fs = std::filesystem;
using tarq::test::thrown;

class ToolSupportTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (m_temp / name).string(); }
    tarq::test::TempDir m_temp;
};

TEST_F(ToolSupportTest, ChecksFilesAndFolders) {
    m_temp.write("file", "abc");
    fs::create_directory(m_temp / "folder");
    fs::create_symlink(m_temp / "nowhere", m_temp / "dangling");
    fs::create_symlink(m_temp / "file", m_temp / "link");
    const auto shown = [](const std::string& path) { return PathResolver::shared().display(path); };
    struct Row {
        const char* label;
        std::function<void()> check;
        std::optional<ToolError> error;
    };
    const Row rows[] = {
        {"file is a file", [&] { ToolSupport::requireFile(path("file")); }, std::nullopt},
        {"link to a file is a file", [&] { ToolSupport::requireFile(path("link")); }, std::nullopt},
        {"folder is no file", [&] { ToolSupport::requireFile(path("folder")); },
         ToolError::invalidInput(shown(path("folder")) + " is a directory, not a file")},
        {"missing file", [&] { ToolSupport::requireFile(path("missing")); },
         ToolError::notFound("No such file: " + shown(path("missing")))},
        {"dangling link is missing", [&] { ToolSupport::requireFile(path("dangling")); },
         ToolError::notFound("No such file: " + shown(path("dangling")))},
        {"folder is a folder", [&] { ToolSupport::requireDirectory(path("folder")); }, std::nullopt},
        {"file is no folder", [&] { ToolSupport::requireDirectory(path("file")); },
         ToolError::invalidInput(shown(path("file")) + " is not a directory")},
        {"missing folder", [&] { ToolSupport::requireDirectory(path("missing")); },
         ToolError::notFound("No such directory: " + shown(path("missing")))},
        {"anything exists", [&] { ToolSupport::requireExists(path("folder")); }, std::nullopt},
        {"nothing exists", [&] { ToolSupport::requireExists(path("dangling")); },
         ToolError::notFound("No such file or directory: " + shown(path("dangling")))},
    };
    for (const auto& row : rows)
        EXPECT_EQ(thrown<ToolError>(row.check), row.error) << row.label;
    const auto home = PathResolver::shared().home();
    EXPECT_EQ(thrown<ToolError>([&] { ToolSupport::requireFile(home + "/tarq-missing"); }),
              ToolError::notFound("No such file: ~/tarq-missing"));
}

TEST_F(ToolSupportTest, ReadsTheSizeOfTheItemItself) {
    m_temp.write("file", "12345");
    fs::create_symlink(m_temp / "file", m_temp / "link");
    EXPECT_EQ(ToolSupport::fileSize(path("file")), 5);
    EXPECT_EQ(ToolSupport::fileSize(path("link")), static_cast<std::int64_t>(path("file").size()));
    EXPECT_EQ(ToolSupport::fileSize(path("missing")), 0);
}

TEST_F(ToolSupportTest, HashesFilesInChunks) {
    m_temp.write("empty", "");
    const std::string large(3 * 1024 * 1024 + 17, 'q');
    m_temp.write("large", large);
    EXPECT_EQ(ToolSupport::sha256(path("empty"), {}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ToolSupport::sha256(path("large"), {}), SHA256::hex(large));
    EXPECT_EQ(thrown<ToolError>([&] { ToolSupport::sha256(path("missing"), {}); }),
              ToolError::io("Cannot open " + PathResolver::shared().display(path("missing"))));
    fs::create_directory(m_temp / "folder");
    auto folder = thrown<ToolError>([&] { ToolSupport::sha256(path("folder"), {}); });
    ASSERT_TRUE(folder);
    EXPECT_THAT(folder->what(), ::testing::StartsWith("Reading " + path("folder") + ": "));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(thrown<CancellationError>([&] { ToolSupport::sha256(path("large"), stop.get_token()); }));
}

TEST_F(ToolSupportTest, MakesTheArtifactsFolder) {
    fs::create_directory(m_temp / "real");
    fs::create_directory_symlink(m_temp / "real", m_temp / "link");
    EXPECT_EQ(ToolSupport::artifactsDirectory(path("link"), std::nullopt), path("real"));
    EXPECT_EQ(ToolSupport::artifactsDirectory(path("link"), "a/b"), path("real") + "/a/b");
    EXPECT_TRUE(fs::is_directory(m_temp / "real/a/b"));
    m_temp.write("blocked", "");
    auto error = thrown<ToolError>([&] { ToolSupport::artifactsDirectory(path("blocked"), "x"); });
    ASSERT_TRUE(error);
    EXPECT_THAT(error->what(), ::testing::StartsWith("Creating the artifacts directory: "));
}

TEST_F(ToolSupportTest, BacksUpFilesAndFolders) {
    m_temp.write("work/report.txt", "v1");
    m_temp.write("work/tree/a.txt", "a");
    const auto artifacts = path("artifacts");
    const auto first = ToolSupport::backup(path("work/report.txt"), artifacts);
    const auto second = ToolSupport::backup(path("work/report.txt"), artifacts);
    EXPECT_NE(first, second);
    EXPECT_THAT(first, ::testing::MatchesRegex(artifacts + "/backups/[0-9]+-[0-9A-F]{6}-report\\.txt"));
    EXPECT_EQ(fs::file_size(first), 2u);
    const auto tree = ToolSupport::backup(path("work/tree") + "/", artifacts);
    EXPECT_TRUE(fs::exists(tree + "/a.txt"));
    auto error = thrown<ToolError>([&] { ToolSupport::backup(path("work/missing"), artifacts); });
    ASSERT_TRUE(error);
    EXPECT_THAT(error->what(),
                ::testing::StartsWith("Backing up " + PathResolver::shared().display(path("work/missing")) + ": "));
}

TEST_F(ToolSupportTest, TakesTheArtifactsFolderFromTheContext) {
    m_temp.write("work/report.txt", "v1");
    ToolExecutionContext context;
    context.artifactsDirectory = path("artifacts");
    EXPECT_EQ(ToolSupport::artifactsDirectory(context, "x"), path("artifacts/x"));
    EXPECT_TRUE(ToolSupport::backup(path("work/report.txt"), context)
                    .starts_with(path("artifacts/backups/")));
}

TEST_F(ToolSupportTest, RunsAChildWithOutputAsProgressAndStopsItWithTheCall) {
    std::mutex mutex;
    std::string out, err;
    std::stop_source stop;
    ToolExecutionContext context;
    context.stop = stop.get_token();
    context.progress = [&](const ToolProgress& piece) {
        std::lock_guard lock(mutex);
        (piece.stream == ToolProgress::Stream::stdout ? out : err) += piece.text;
        if (out.find("ready") != std::string::npos)
            stop.request_stop();
    };
    ProcessSpec spec{.executable = "/bin/sh",
                     .arguments = {"-c", "echo oops >&2; echo ready; exec sleep 30"},
                     .workingDirectory = m_temp.path().string(),
                     .timeoutSeconds = 60,
                     .maxOutputBytes = 1024,
                     .killGraceSeconds = 1};
    bool handlerCalled = false;
    spec.onOutput = [&](ProcessOutputStream, const std::string&) { handlerCalled = true; };
    const auto output = ToolSupport::run(spec, context, ProcessRunner::shared());
    EXPECT_EQ(output.termination, ProcessOutput::Termination::canceled);
    EXPECT_FALSE(handlerCalled);
    std::lock_guard lock(mutex);
    EXPECT_EQ(out, "ready\n");
    EXPECT_EQ(err, "oops\n");
}

TEST_F(ToolSupportTest, NormalisesPathsLexically) {
    struct Row {
        const char* input;
        const char* output;
    };
    const Row rows[] = {
        {"/a/./b//c/../d", "/a/b/d"}, {"/../..", "/"},        {"", "/"},
        {"relative/x", "/relative/x"}, {"/a/b/..", "/a"},       {"//", "/"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ToolSupport::lexical(row.input), row.output) << row.input;
}

TEST(SchemaTest, DescribesPathsAndTimeouts) {
    EXPECT_EQ(Schema::path().raw(),
              JSONValue::object({{"type", "string"},
                                 {"description", "Absolute path, ~/ path, or path relative to the working directory."}}));
    EXPECT_EQ(Schema::timeout().raw().serialized(),
              R"({"description":"Seconds before the call is stopped.","maximum":3600,"minimum":0.1,"type":"number"})");
}

} // namespace
} // namespace tarq::tools
