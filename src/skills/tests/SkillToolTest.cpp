#include "skills/SkillTool.h"

#include "skills/SkillError.h"
#include "skills/tests/SkillTestSupport.h"

#include "core/ToolError.h"
#include "tests/support/TempDir.h"
#include "tests/support/Thrown.h"
#include "tools/ProcessRunner.h"
#include "tools/SandboxProfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace tarq::skills {
namespace {

namespace fs = std::filesystem;
using test::contextIn;
using test::inputOf;
using test::manifestFor;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SkillToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tools::SandboxProfile::isAvailable()) GTEST_SKIP() << "bubblewrap cannot confine here";
    }

    SkillTool bashTool(const std::string& script, SkillManifest manifest = manifestFor("bash")) {
        return SkillTool(SkillPackage::write(manifest, {{"main.sh", script}}, m_dir / "pkg"), m_runner);
    }

    ToolResult run(const SkillTool& tool, JSONValue arguments = JSONValue::object()) {
        return tool.execute(inputOf(std::move(arguments)), contextIn(m_dir / "call"));
    }

    tarq::test::TempDir m_dir;
    tools::ProcessRunner m_runner;
};

TEST_F(SkillToolTest, BashGetsCompactJSONOnStdinAndItsEnvironment) {
    SkillTool tool = bashTool(R"(read -r line
printf 'working\n' >&2
printf '{"input":%s,"id":"%s","artifacts":"%s","pwd":"%s","shell":"%s"}\n' \
  "$line" "$TARQ_SKILL_ID" "$TARQ_ARTIFACTS_DIR" "$PWD" "$-")");
    std::mutex mutex;
    std::string progress;
    ToolExecutionContext context = contextIn(m_dir / "call");
    context.progress = [&](const ToolProgress& piece) {
        std::lock_guard lock(mutex);
        if (piece.stream == ToolProgress::Stream::stderr) progress += piece.text;
    };
    ToolResult result = tool.execute(inputOf(JSONValue::object({{"b", 1}, {"a", "x y"}})), context);
    EXPECT_EQ(result.status, ToolStatus::succeeded);
    EXPECT_TRUE(result.untrusted);
    EXPECT_THAT(result.summary, ::testing::MatchesRegex("Skill skill.sample finished in [0-9]+ ms"));
    EXPECT_EQ(*result.output.find("input"), JSONValue::object({{"a", "x y"}, {"b", 1}}));
    EXPECT_EQ(*result.output.find("id"), JSONValue("skill.sample"));
    EXPECT_EQ(*result.output.find("artifacts"), JSONValue((m_dir / "call/artifacts").string()));
    EXPECT_EQ(*result.output.find("pwd"), JSONValue((m_dir / "call/work").string()));
    EXPECT_TRUE(fs::is_directory(m_dir / "call/artifacts"));
    EXPECT_EQ(progress, "working\n");
}

TEST_F(SkillToolTest, PythonRunsIsolated) {
    SkillManifest manifest = manifestFor("python");
    SkillTool tool(SkillPackage::write(manifest,
                                       {{"main.py", "import json, sys\n"
                                                    "data = json.load(sys.stdin)\n"
                                                    "print(json.dumps({'sum': data['a'] + data['b'],\n"
                                                    "  'isolated': sys.flags.isolated,\n"
                                                    "  'nobytecode': sys.dont_write_bytecode}))\n"}},
                                       m_dir / "pkg"),
                   m_runner);
    ToolResult result = run(tool, JSONValue::object({{"a", 2}, {"b", 3}}));
    EXPECT_EQ(result.output, JSONValue::object({{"sum", 5}, {"isolated", 1}, {"nobytecode", true}}));
    EXPECT_FALSE(fs::exists(m_dir / "pkg/__pycache__"));
}

TEST_F(SkillToolTest, ReadsTheResultObjectFromTheOutput) {
    struct Case {
        std::string script;
        std::optional<JSONValue> expected; // nothing: no JSON object was printed
    };
    const std::vector<Case> cases = {
        {"echo step 1; echo '{\"n\": 1}'; echo step 2; echo '{\"n\": 2}'",
         JSONValue::object({{"n", 2}})},
        {"echo '{\"n\": 1}'; echo '{broken'", std::nullopt},
        {"echo '[1, 2]'", std::nullopt},
        {"true", std::nullopt},
        {"printf '  {\"a\":\\n [1]}\\n\\n'", JSONValue::object({{"a", JSONValue::array({1})}})},
        {"head -c 250000 /dev/zero | tr '\\0' x; echo; echo '{}'", std::nullopt},
    };
    for (const Case& c : cases) {
        SkillTool tool = bashTool(c.script);
        if (c.expected) {
            EXPECT_EQ(run(tool).output, *c.expected) << c.script;
            continue;
        }
        auto error = tarq::test::thrown<ToolError>([&] { run(tool); });
        ASSERT_TRUE(error) << c.script;
        EXPECT_EQ(error->failure().code, "internal");
        EXPECT_STREQ(error->what(), "Skill skill.sample did not print a JSON object on stdout.");
    }
}

TEST_F(SkillToolTest, FailuresOfTheRun) {
    auto failed = tarq::test::thrown<ToolError>(
        [&] { run(bashTool("printf 'e%.0s' $(seq 4999) >&2; printf Z >&2; exit 1")); });
    ASSERT_TRUE(failed);
    const auto* process = failed->as<ToolError::ProcessFailed>();
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->exitCode, 1);
    EXPECT_EQ(process->stderr, std::string(1999, 'e') + "Z");

    SkillManifest slow = manifestFor("bash");
    slow.timeoutSeconds = 600;
    SkillTool sleeper = bashTool("exec sleep 30", slow);
    auto timedOut = tarq::test::thrown<ToolError>(
        [&] { sleeper.execute(inputOf(JSONValue::object()), contextIn(m_dir / "call", 1)); });
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->errorCase(), ToolError::Case(ToolError::Timeout{1}));

    SkillTool tool = bashTool("echo '{}'");
    SkillPackage package = tool.package();
    package.manifest.runtime = "Python";
    auto unsupported = tarq::test::thrown<ToolError>([&] { run(SkillTool(package, m_runner)); });
    ASSERT_TRUE(unsupported);
    EXPECT_STREQ(unsupported->what(), "Runtime Python is not supported.");

    SkillManifest python = manifestFor("python");
    SkillTool noPython(SkillPackage::write(python, {{"main.py", "print('{}')"}}, m_dir / "py"), m_runner,
                       std::nullopt, [] { return std::optional<std::string>(); });
    auto missing = tarq::test::thrown<ToolError>([&] { run(noPython); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->failure().code, "unsupported");
    EXPECT_STREQ(missing->what(), "No python3 interpreter was found on this computer.");
}

TEST_F(SkillToolTest, RefusesAPackageChangedSinceItWasLoaded) {
    SkillTool tool = bashTool("touch \"$TARQ_ARTIFACTS_DIR/ran\"; echo '{}'");
    std::ofstream(m_dir / "pkg/main.sh", std::ios::app) << "\n";
    auto mismatch = tarq::test::thrown<SkillError>([&] { run(tool); });
    ASSERT_TRUE(mismatch);
    EXPECT_TRUE(mismatch->as<SkillError::ChecksumMismatch>());

    // Rewritten as a consistent package, but not the one the tool was made with.
    SkillManifest changed = tool.package().manifest;
    changed.permissions.fileRead = {"/usr/share"};
    SkillPackage::write(changed, {{"main.sh", "touch \"$TARQ_ARTIFACTS_DIR/ran\"; echo '{}'"}}, m_dir / "pkg");
    auto denied = tarq::test::thrown<ToolError>([&] { run(tool); });
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->failure().code, "permission_denied");
    EXPECT_STREQ(denied->what(),
                 "Skill skill.sample changed on disk since it was installed; it was not run.");
    EXPECT_FALSE(fs::exists(m_dir / "call/artifacts/ran"));
}

TEST_F(SkillToolTest, RequirementsResolveInputPathsAndShowHosts) {
    SkillManifest manifest = manifestFor(
        "bash", JSONValue::object({{"paths", JSONValue::object({{"type", "array"}})},
                                   {"out", JSONValue::object({{"type", "string"}})}}));
    manifest.permissions = {{"$input.paths"}, {"$input.out"}, {"API.Example.com"}};
    SkillTool tool = bashTool("echo '{}'", manifest);
    ToolExecutionContext context = contextIn(m_dir / "call");
    const std::string work = context.workingDirectory;

    ToolRequirements requirements = tool.requirements(
        inputOf(JSONValue::object({{"paths", JSONValue::array({"a.txt", 3, "b.txt"})}, {"out", "/tmp/o"}})),
        context);
    EXPECT_THAT(requirements.capabilities,
                ElementsAre(Capability(Capability::Skill{"skill.sample"}),
                            Capability(Capability::ScriptRuntime{"bash"}),
                            Capability(Capability::FileRead{work + "/a.txt"}),
                            Capability(Capability::FileRead{work + "/b.txt"}),
                            Capability(Capability::FileWrite{"/tmp/o"}),
                            Capability(Capability::Network{"api.example.com"})));
    EXPECT_EQ(requirements.tier, ApprovalTier::consequential);
    EXPECT_THAT(requirements.summary, HasSubstr("Run skill Sample 1.0.0, reading "));
    EXPECT_THAT(requirements.summary, HasSubstr(", writing /tmp/o, contacting API.Example.com"));

    EXPECT_EQ(tool.requirements(inputOf(JSONValue::object()), context).capabilities.size(), 3u);
    auto empty = tarq::test::thrown<ToolError>(
        [&] { tool.requirements(inputOf(JSONValue::object({{"paths", ""}})), context); });
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->failure().code, "invalid_input");
    EXPECT_FALSE(SkillTool(tool.package(), m_runner, false).networkAllowed());
    EXPECT_TRUE(tool.networkAllowed());
}

TEST_F(SkillToolTest, ReadsOnlyWhatItDeclaresAndWritesMissingRoots) {
    tarq::test::TempDir home;
    home.write("notes/secret.txt", "hidden");
    const std::string script = R"sh(read -r line
if cat "$1" >/dev/null 2>&1; then r=yes; else r=no; fi
out=$(printf '%s' "$line" | sed -n 's/.*"out":"\([^"]*\)".*/\1/p')
if [ -n "$out" ]; then echo written > "$out"; fi
if [ -e /home ] && ls /home/* >/dev/null 2>&1; then h=yes; else h=no; fi
printf '{"read":"%s","home":"%s"}\n' "$r" "$h")sh";
    const std::string secret = (home / "notes/secret.txt").string();

    SkillTool blind = bashTool("set -- " + secret + "\n" + script);
    EXPECT_EQ(run(blind).output, JSONValue::object({{"read", "no"}, {"home", "no"}}));

    SkillManifest declared = manifestFor(
        "bash", JSONValue::object({{"out", JSONValue::object()}, {"spare", JSONValue::object()}}));
    declared.permissions.fileRead = {secret};
    declared.permissions.fileWrite = {"$input.out", "$input.spare"};
    SkillTool reader = bashTool("set -- " + secret + "\n" + script, declared);
    const fs::path out = m_dir / "result.txt";
    ToolResult result = run(reader, JSONValue::object({{"out", out.string()}}));
    EXPECT_EQ(*result.output.find("read"), JSONValue("yes"));
    std::ifstream written(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "written\n");

    const fs::path unused = m_dir / "unused.txt";
    run(reader, JSONValue::object({{"out", (m_dir / "again.txt").string()}, {"spare", unused.string()}}));
    EXPECT_FALSE(fs::exists(unused));
}

} // namespace
} // namespace tarq::skills
