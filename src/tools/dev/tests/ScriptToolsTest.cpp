#include "tools/dev/ScriptTools.h"

#include "tools/ProcessRunner.h"
#include "tools/dev/tests/DevToolTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace tarq::tools::dev {
namespace {

using support::member;

namespace fs = std::filesystem;
using support::ToolHarness;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<std::string> relativePaths(const ToolResult& result, const fs::path& root) {
    std::vector<std::string> paths;
    for (const auto& artifact : result.artifacts)
        paths.push_back(fs::path(artifact.path).lexically_relative(root).string());
    return paths;
}

class ScriptToolsTest : public ::testing::Test {
protected:
    ProcessRunner runner;
    ToolHarness harness;
};

TEST_F(ScriptToolsTest, BuildsTheRuntimeArgumentLists) {
    const auto js = ScriptJavaScriptTool::runtime();
    EXPECT_THAT(js.arguments("/a/main.js", {}), ElementsAre("/a/main.js"));
    EXPECT_THAT(js.arguments("/a/main.js", {"a", "b"}), ElementsAre("/a/main.js", "--", "a", "b"));
    EXPECT_THAT(ScriptSwiftTool::runtime().arguments("/a/main.swift", {"a", "b"}),
                ElementsAre("/a/main.swift", "a", "b"));
}

TEST_F(ScriptToolsTest, DescribesTheScriptInItsCallFolder) {
    ScriptSwiftTool swift(runner);
    const auto requirements =
        harness.requirements(swift, JSONValue::object({{"script", "\n\nprint(1)\n\n"}}));
    const auto folder = harness.artifacts().string() + "/scripts/call-1";
    EXPECT_EQ(requirements.capabilities,
              (std::vector<Capability>{Capability::ScriptRuntime{"swift"}, Capability::FileRead{folder}}));
    EXPECT_EQ(requirements.summary, "Run 1 lines of Swift in " + folder);
    EXPECT_EQ(harness.failure(swift, JSONValue::object({{"script", " \n "}})),
              ToolError::invalidInput("script is empty"));
}

TEST_F(ScriptToolsTest, AMissingRuntimeIsUnsupported) {
    ScriptSwiftTool swift(runner, (harness.dir.path() / "no-swift").string());
    EXPECT_EQ(harness.failure(swift, JSONValue::object({{"script", "print(1)"}})),
              ToolError::unsupported("Swift scripts need " + (harness.dir.path() / "no-swift").string() +
                                     ", which is not present on this computer"));
    ScriptJavaScriptTool js(runner, "/nowhere/jsc");
    EXPECT_EQ(harness.failure(js, JSONValue::object({{"script", "print(1)"}})),
              ToolError::unsupported(
                  "JavaScript scripts need /nowhere/jsc, which is not present on this computer"));
}

TEST_F(ScriptToolsTest, RunsJavaScriptWithItsArguments) {
    ScriptJavaScriptTool js(runner);
    harness.dir.write("in.txt", "read me");
    const auto result = harness.run(
        js, JSONValue::object({{"script", "print('args', arguments.join(','));\n"
                                          "print(readFile('" + (harness.dir.path() / "in.txt").string() + "'));"},
                               {"args", JSONValue::array({"a", "b c"})}}));
    EXPECT_EQ(result.status, ToolStatus::succeeded);
    EXPECT_EQ(member(result.output, "exitCode"), JSONValue(0));
    EXPECT_EQ(member(result.output, "stdout"), JSONValue("args a,b c\nread me\n"));
    EXPECT_THAT(result.summary, StartsWith("JavaScript exited with code 0 in "));
    EXPECT_TRUE(fs::exists(harness.artifacts() / "scripts/call-1/main.js"));
    EXPECT_TRUE(result.artifacts.empty());
    EXPECT_EQ(member(result.output, "files"), JSONValue::array());
}

TEST_F(ScriptToolsTest, ReportsNewFilesButNotTheScriptHiddenOrBackupFiles) {
    // jsc has no file writing; a stand-in runtime (a shell script) writes files
    // where a script would.
    const auto runtime = harness.dir.write(
        "runtime.sh", "#!/bin/sh\n"
                      "echo x,y > result.csv\n"
                      "echo again >> \"$1\"\n"
                      "mkdir -p .cache __pycache__ && echo h > .cache/h && echo p > __pycache__/p\n"
                      "mkdir -p \"$TARQ_ARTIFACTS_DIR/backups\" && echo b > \"$TARQ_ARTIFACTS_DIR/backups/b\"\n"
                      "echo out > \"$TARQ_ARTIFACTS_DIR/report.txt\"\n"
                      "exit 2\n");
    fs::permissions(runtime, fs::perms::owner_all);
    ScriptJavaScriptTool tool(runner, runtime.string());
    const auto result = harness.run(tool, JSONValue::object({{"script", "anything"}}));
    EXPECT_EQ(member(result.output, "exitCode"), JSONValue(2));
    EXPECT_THAT(relativePaths(result, harness.artifacts()),
                ElementsAre("report.txt", "scripts/call-1/result.csv"));
    EXPECT_EQ(result.artifacts[0].note, "Created by script.javascript");
    EXPECT_EQ(member(result.output, "files"),
              JSONValue::array({result.artifacts[0].path, result.artifacts[1].path}));
}

TEST_F(ScriptToolsTest, AScriptErrorIsASucceededCallWithTheMessage) {
    ScriptJavaScriptTool js(runner);
    const auto result = harness.run(js, JSONValue::object({{"script", "throw new Error('boom')"}}));
    EXPECT_EQ(result.status, ToolStatus::succeeded);
    EXPECT_NE(member(result.output, "exitCode"), JSONValue(0));
    EXPECT_THAT(*member(result.output, "stdout").asString() + *member(result.output, "stderr").asString(),
                HasSubstr("boom"));
}

TEST_F(ScriptToolsTest, ACallIDCannotLeadOutOfTheScriptsFolder) {
    ScriptJavaScriptTool js(runner);
    harness.context.callID = "../../escape";
    const auto result = harness.run(js, JSONValue::object({{"script", "print(1)"}}));
    EXPECT_EQ(member(result.output, "exitCode"), JSONValue(0));
    EXPECT_TRUE(fs::exists(harness.artifacts() / "scripts/.._.._escape/main.js"));
}

} // namespace
} // namespace tarq::tools::dev
