#include "skills/SkillTestRunner.h"

#include "skills/tests/SkillTestSupport.h"

#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/TempDir.h"
#include "tools/ProcessRunner.h"
#include "tools/SandboxProfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarq::skills {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Behaves by the input's "mode": echo a fixture file, fail, write files, leak
// its working folder.
const char* kScript = R"sh(read -r line
mode=$(printf '%s' "$line" | sed -n 's/.*"mode":"\([a-z]*\)".*/\1/p')
path=$(printf '%s' "$line" | sed -n 's/.*"path":"\([^"]*\)".*/\1/p')
case "$mode" in
  echo) printf '{"text":"%s","n":1}\n' "$(cat "$path")" ;;
  fail) echo boom >&2; exit 3 ;;
  write) echo x > "$TARQ_ARTIFACTS_DIR/out.txt"; echo '{"n":1}' ;;
  where) printf '{"pwd":"%s"}\n' "$PWD" ;;
  bad) echo '{"n":"text"}' ;;
esac
)sh";

SkillTestCase testCase(std::string name, JSONValue input) {
    SkillTestCase test;
    test.name = std::move(name);
    test.input = std::move(input);
    return test;
}

class SkillTestRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tools::SandboxProfile::isAvailable()) GTEST_SKIP() << "bubblewrap cannot confine here";
    }

    std::vector<SkillTestResult> runTests(std::vector<SkillTestCase> tests, std::string script = kScript,
                                          SkillPermissions permissions = {}) {
        SkillManifest manifest = test::manifestFor(
            "bash", JSONValue::object({{"mode", JSONValue::object({{"type", "string"}})},
                                       {"path", JSONValue::object({{"type", "string"}})}}));
        manifest.permissions = std::move(permissions);
        if (manifest.permissions.fileRead.empty()) manifest.permissions.fileRead = {"$input.path"};
        manifest.outputSchema = JSONSchema(JSONValue::object(
            {{"type", "object"},
             {"properties", JSONValue::object({{"n", JSONValue::object({{"type", "integer"}})}})}}));
        manifest.tests = std::move(tests);
        SkillPackage package = SkillPackage::write(manifest, {{"main.sh", script}}, m_dir / "pkg");
        return SkillTestRunner::run(package, m_runner);
    }

    tarq::test::TempDir m_dir;
    tools::ProcessRunner m_runner;
};

TEST_F(SkillTestRunnerTest, Verdicts) {
    SkillTestCase echo = testCase("echo", JSONValue::object({{"mode", "echo"}, {"path", "$fixture/data/in.txt"}}));
    echo.files = {{"data/in.txt", "hello"}};
    echo.expectOutput = {{"text", "hello"}, {"n", 1}};
    SkillTestCase failing = testCase("fails", JSONValue::object({{"mode", "fail"}}));
    SkillTestCase expectedFailure = failing;
    expectedFailure.expectStatus = "failed";
    SkillTestCase escaping = testCase("escape", JSONValue::object());
    escaping.files = {{"../x", "x"}};
    SkillTestCase badInput = testCase("input", JSONValue::object({{"mode", 3}}));
    SkillTestCase outside = testCase("outside", JSONValue::object({{"mode", "echo"}, {"path", "/etc/hostname"}}));
    SkillTestCase wrongNumber = testCase("number", JSONValue::object({{"mode", "write"}}));
    wrongNumber.expectOutput = {{"n", "1"}};
    SkillTestCase files = testCase("files", JSONValue::object({{"mode", "write"}}));
    files.expectFiles = {".artifacts/out.txt", "missing-a", "missing-b"};
    SkillTestCase schema = testCase("schema", JSONValue::object({{"mode", "bad"}}));
    schema.expectStatus = "failed";

    auto results = runTests({echo, failing, expectedFailure, escaping, badInput, outside, wrongNumber,
                             files, schema});
    ASSERT_EQ(results.size(), 9u);
    const std::vector<std::pair<bool, std::string>> expected = {
        {true, "ok"},
        {false, "expected succeeded, got failed — Process exited with code 3: boom\n"},
        {true, "failed as expected: Process exited with code 3: boom\n"},
        {false, "Invalid skill: fixture path ../x is not relative"},
        {false, "test input does not match the input schema: mode: expected string, got integer"},
        {false, "the test would touch paths outside its fixture: /etc/hostname"},
        {false, "output.n is 1, expected \"1\""},
        {false, "expected file missing-a was not created"},
        {true, "failed as expected: output does not match the output schema: n: expected integer, got string"},
    };
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(std::pair(results[i].passed, results[i].detail), expected[i]) << results[i].name;
        EXPECT_GE(results[i].durationMs, 0);
    }
}

TEST_F(SkillTestRunnerTest, ScratchFolderIsGoneAfterTheTest) {
    SkillTestCase where = testCase("where", JSONValue::object({{"mode", "where"}}));
    where.expectOutput = {{"pwd", "nowhere"}};
    auto results = runTests({where});
    ASSERT_EQ(results.size(), 1u);
    const std::string& detail = results[0].detail;
    const std::string temp = fs::canonical(fs::temp_directory_path()).string();
    ASSERT_THAT(detail, MatchesRegex("output\\.pwd is \".*/tarq-skill-test-[0-9A-Fa-f]{8}\", expected \"nowhere\""));
    const std::string pwd = detail.substr(detail.find('"') + 1, detail.find('"', detail.find('"') + 1) - detail.find('"') - 1);
    EXPECT_EQ(fs::path(pwd).parent_path().string(), temp);
    EXPECT_FALSE(fs::exists(pwd));
}

TEST_F(SkillTestRunnerTest, TestsNeverReachTheNetwork) {
    tarq::test::LoopbackHTTPServer server;
    const std::string script = "read -r line\n"
                               "if exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(server.port()) +
                               "; then printf 'GET / HTTP/1.0\\r\\n\\r\\n' >&3; r=yes; else r=no; fi 2>/dev/null\n"
                               "printf '{\"reached\":\"%s\"}\\n' \"$r\"\n";
    SkillTestCase reach = testCase("reach", JSONValue::object());
    reach.expectOutput = {{"reached", "no"}};
    auto results = runTests({reach}, script, SkillPermissions{{"$input.path"}, {}, {"127.0.0.1"}});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].passed) << results[0].detail;
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(SkillTestRunnerTest, NoTestsGiveNoResults) {
    EXPECT_THAT(runTests({}), IsEmpty());
}

TEST(SkillTestRunnerSubstituteTest, ReplacesThePlaceholderInStringsOnly) {
    JSONValue value = JSONValue::object(
        {{"$fixture", JSONValue::array({JSONValue::object({{"p", "$fixture/in.txt"}}), 3, "$fixture$fixture"})}});
    EXPECT_EQ(SkillTestRunner::substitute(value, "/s"),
              JSONValue::object({{"$fixture", JSONValue::array({JSONValue::object({{"p", "/s/in.txt"}}), 3,
                                                                "/s/s"})}}));
}

TEST(SkillTestResultTest, JSONForm) {
    SkillTestResult result{"t", true, "ok", 12};
    EXPECT_EQ(SkillTestResult::fromJSON(result.toJSON()), result);
    JSONValue missing = result.toJSON();
    missing.remove("durationMs");
    EXPECT_THROW(SkillTestResult::fromJSON(missing), std::runtime_error);
}

} // namespace
} // namespace tarq::skills
