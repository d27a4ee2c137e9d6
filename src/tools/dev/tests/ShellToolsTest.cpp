#include "tools/dev/ShellTools.h"

#include "tools/ProcessRunner.h"
#include "tools/dev/tests/DevToolTestSupport.h"

#include "core/PathResolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace tarq::tools::dev {
namespace {

using support::member;

namespace fs = std::filesystem;
using support::ToolHarness;
using ::testing::HasSubstr;
using ::testing::StartsWith;

JSONValue strings(std::initializer_list<const char*> list) {
    JSONValue::Array array;
    for (const auto* each : list)
        array.emplace_back(each);
    return JSONValue(std::move(array));
}

class ShellRunToolTest : public ::testing::Test {
protected:
    ProcessRunner runner;
    ShellRunTool tool{runner};
    ToolHarness harness;
};

TEST_F(ShellRunToolTest, NamesTheProgramAsWrittenOrByPath) {
    const auto byName = harness.requirements(
        tool, JSONValue::object({{"executable", "  git\t"}, {"args", strings({"log", "--format=%h %s"})}}));
    EXPECT_EQ(byName.capabilities,
              (std::vector<Capability>{Capability::ProcessExec{"git"},
                                       Capability::FileRead{harness.work().string()}}));
    EXPECT_EQ(byName.tier, ApprovalTier::consequential);
    EXPECT_EQ(byName.summary, "Run git log '--format=%h %s' in " + harness.work().string());

    const auto byPath = harness.requirements(tool, JSONValue::object({{"executable", "/usr/bin/git"}}));
    EXPECT_EQ(byPath.capabilities.front(), Capability(Capability::ProcessExec{"/usr/bin/git"}));

    // Control characters in the shown command line are written out.
    const auto hidden = harness.requirements(
        tool, JSONValue::object({{"executable", "echo"}, {"args", strings({"a\nrm -rf ~", "\x1b[8m"})}}));
    EXPECT_EQ(hidden.summary, "Run echo 'a\\nrm -rf ~' \\u{1B}[8m in " + harness.work().string());

    const auto longLine = harness.requirements(
        tool, JSONValue::object({{"executable", "echo"}, {"args", JSONValue::array({std::string(400, 'x')})}}));
    EXPECT_EQ(longLine.summary, "Run echo " + std::string(295, 'x') + " in " + harness.work().string());
}

TEST_F(ShellRunToolTest, RefusesBadCallsBeforeAnythingStarts) {
    harness.dir.write("work/plain.txt", "not a program");
    const std::vector<std::pair<JSONValue, ToolError>> table{
        {JSONValue::object({{"executable", "\t"}}), ToolError::invalidInput("executable is empty")},
        {JSONValue::object({{"executable", "no-such-program-x"}}),
         ToolError::notFound("no-such-program-x was not found in "
                             "/usr/bin:/bin:/usr/sbin:/sbin:/opt/homebrew/bin:/usr/local/bin")},
        {JSONValue::object({{"executable", "./plain.txt"}}),
         ToolError::notFound("Not an executable file: " + (harness.work() / "plain.txt").string())},
        {JSONValue::object({{"executable", "ls"}, {"args", JSONValue::array({"-l", 3})}}),
         ToolError::invalidInput("args must be an array of strings")},
        {JSONValue::object({{"executable", "su"}}),
         ToolError::unsupported("su is not supported: TARQ never escalates privileges")},
        {JSONValue::object({{"executable", "python3"}, {"stdin", ""}}),
         ToolError::unsupported(
             "python3 would read its program from standard input; use the matching script tool")},
        {JSONValue::object({{"executable", "ls"}, {"env", JSONValue::object({{"LD_PRELOAD", "x"}})}}),
         ToolError::invalidInput("environment variable LD_PRELOAD cannot be set by a tool call")},
        {JSONValue::object({{"executable", "ls"}, {"cwd", "missing"}}),
         ToolError::notFound("No such directory: " + (harness.work() / "missing").string())},
    };
    for (const auto& [arguments, error] : table)
        EXPECT_EQ(harness.failure(tool, arguments), error) << arguments.serialized();
}

TEST_F(ShellRunToolTest, RefusesAShellReachedThroughALinkUnderAnotherName) {
    fs::create_symlink("/bin/bash", harness.work() / "innocent");
    EXPECT_EQ(harness.failure(tool, JSONValue::object({{"executable", "./innocent"}, {"args", strings({"-c", "id"})}})),
              ToolError::unsupported("bash -c runs inline shell code; use shell.script so the code is "
                                     "confined and reviewed"));
}

TEST_F(ShellRunToolTest, RunsTheProgramConfinedAndReportsItsExit) {
    harness.dir.write("work/tool.sh", "#!/bin/sh\necho \"$1 $TARQ_ARTIFACTS_DIR\"\ncat\necho err >&2\n"
                                      "touch /etc/x 2>/dev/null || echo denied\nexit 1\n");
    fs::permissions(harness.work() / "tool.sh", fs::perms::owner_all);
    const auto result = harness.run(tool, JSONValue::object({{"executable", "./tool.sh"},
                                                             {"args", strings({"a b"})},
                                                             {"env", JSONValue::object({{"TARQ_ARTIFACTS_DIR", "mine"}})},
                                                             {"stdin", "input\n"}}));
    EXPECT_EQ(result.status, ToolStatus::succeeded);
    EXPECT_EQ(member(result.output, "exitCode"), JSONValue(1));
    EXPECT_EQ(member(result.output, "stdout"), JSONValue("a b mine\ninput\ndenied\n"));
    EXPECT_EQ(member(result.output, "stderr"), JSONValue("err\n"));
    EXPECT_EQ(member(result.output, "executable"), JSONValue((harness.work() / "tool.sh").string()));
    EXPECT_THAT(result.summary, StartsWith("tool.sh exited with code 1 in "));
    std::string streamed;
    for (const auto& piece : harness.progress()) {
        if (piece.stream == ToolProgress::Stream::stdout)
            streamed += piece.text;
    }
    EXPECT_EQ(streamed, "a b mine\ninput\ndenied\n");
}

TEST_F(ShellRunToolTest, StopsAtTheSmallerTimeLimit) {
    harness.context.timeoutSeconds = 0.3;
    EXPECT_EQ(harness.failure(tool, JSONValue::object({{"executable", "sleep"},
                                                       {"args", strings({"30"})},
                                                       {"timeoutSeconds", 3600}})),
              ToolError::timeout(0.3));
}

TEST_F(ShellRunToolTest, AStoppedCallStartsNothing) {
    harness.stop();
    EXPECT_EQ(harness.failure(tool, JSONValue::object({{"executable", "touch"}, {"args", strings({"made"})}})),
              ToolError::canceled());
    EXPECT_FALSE(fs::exists(harness.work() / "made"));
}

class ShellScriptToolTest : public ::testing::Test {
protected:
    ProcessRunner runner;
    ShellScriptTool tool{runner};
    ToolHarness harness;
};

TEST_F(ShellScriptToolTest, DescribesTheScriptAndRefusesEscalation) {
    const auto requirements = harness.requirements(
        tool, JSONValue::object({{"script", "\n" + std::string(100, 'e') + "\n\nls\n"}}));
    EXPECT_EQ(requirements.capabilities,
              (std::vector<Capability>{Capability::ScriptRuntime{"bash"},
                                       Capability::FileRead{harness.work().string()}}));
    EXPECT_EQ(requirements.summary, "Run a 2-line bash script in " + harness.work().string() +
                                        " (starts with: " + std::string(80, 'e') + ")");
    EXPECT_EQ(harness.failure(tool, JSONValue::object({{"script", " \n\n"}})),
              ToolError::invalidInput("script is empty"));
    EXPECT_EQ(harness.failure(tool, JSONValue::object({{"script", "echo hi; sudo id"}})),
              ToolError::unsupported("The script calls sudo/su/doas: TARQ never escalates privileges"));
    EXPECT_EQ(harness.failure(tool, JSONValue::object({{"script", "ls"}, {"env", JSONValue::object({{"PATH", "/x"}})}})),
              ToolError::invalidInput("environment variable PATH cannot be set by a tool call"));
}

TEST_F(ShellScriptToolTest, RunsWithItsArgumentsInTheSandbox) {
    const auto outside = harness.dir.path() / "outside.txt";
    const auto result = harness.run(
        tool, JSONValue::object({
                  {"script", "echo \"$0|$1|$2|$TARQ_ARTIFACTS_DIR\"\n"
                             "echo made > \"$TARQ_ARTIFACTS_DIR/ok.txt\"\n"
                             "echo no > " + outside.string() + " || echo write-refused\n"
                             "exit 4"},
                  {"args", strings({"a b", "c"})},
                  {"env", JSONValue::object({{"TARQ_ARTIFACTS_DIR", "theirs"}})},
              }));
    EXPECT_EQ(member(result.output, "exitCode"), JSONValue(4));
    EXPECT_EQ(member(result.output, "stdout"),
              JSONValue("tarq-script|a b|c|" + harness.artifacts().string() + "\nwrite-refused\n"));
    EXPECT_THAT(*member(result.output, "stderr").asString(), HasSubstr("Read-only file system"));
    EXPECT_THAT(result.summary, StartsWith("bash script exited with code 4 in "));
    EXPECT_TRUE(fs::exists(harness.artifacts() / "ok.txt"));
    EXPECT_FALSE(fs::exists(outside));
}

TEST_F(ShellScriptToolTest, BoundsWhatItSendsBack) {
    const auto result = harness.run(tool, JSONValue::object({{"script", "head -c 5000 /dev/zero | tr '\\0' x"},
                                                             {"maxBytes", 100}}));
    // The runner keeps maxBytes of the stream and says it dropped the rest.
    EXPECT_EQ(member(result.output, "stdout"), JSONValue(std::string(100, 'x')));
    EXPECT_EQ(member(result.output, "truncated"), JSONValue(true));
    EXPECT_TRUE(result.truncated);
}

TEST_F(ShellScriptToolTest, HasNoNetworkWithoutAGrantedHost) {
    const auto result = harness.run(
        tool, JSONValue::object({{"script", "exec 3<>/dev/tcp/1.1.1.1/80 && echo open || echo closed"}}));
    EXPECT_THAT(*member(result.output, "stdout").asString(), HasSubstr("closed"));
}

} // namespace
} // namespace tarq::tools::dev
