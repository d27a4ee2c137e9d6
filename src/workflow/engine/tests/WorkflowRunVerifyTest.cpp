#include "workflow/engine/tests/EngineTesting.h"

#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>

namespace tarq::workflow::testing {
namespace {

class VerifyTest : public EngineTest {
protected:
    test::TempDir artifacts;

    // Runs one verify step with these assertion lines (YAML flow mappings)
    // in a run whose artifacts folder is `artifacts`.
    WorkflowOutcome verify(const std::vector<std::string>& assertions, std::string runID = "run-1",
                           bool dryRun = false)
    {
        std::string yaml = "metadata: {id: w}\nspec:\n  steps:\n    - id: check\n      verify:\n";
        for (const auto& assertion : assertions)
            yaml += "        - " + assertion + "\n";
        auto runOptions = options(std::move(runID));
        runOptions.artifactsDirectory = artifacts.path().string();
        runOptions.workingDirectory = artifacts.path().string();
        runOptions.dryRun = dryRun;
        return runToEnd(yaml, runOptions);
    }
    std::string at(const std::string& name) const { return (artifacts / name).string(); }
};

TEST_F(VerifyTest, FileChecksReportWhatTheyFound)
{
    artifacts.write("full.txt", "hello world");
    artifacts.write("empty.txt", "");
    std::filesystem::create_directories(artifacts / "folder");
    artifacts.write("mac/.DS_Store", "x");
    const std::string longText(70, 'z');
    artifacts.write("long.txt", "a" + longText);

    struct Row {
        std::string assertion;
        std::string label;
        std::string kind;
        bool passed;
        std::string evidence;
    };
    const std::vector<Row> rows{
        {"{fileExists: " + at("folder") + "}", "File " + at("folder") + " exists", "file_exists",
         true, "found at " + at("folder")},
        {"{fileExists: nothing.txt}", "File nothing.txt exists", "file_exists", false,
         "nothing at " + at("nothing.txt")},
        {"{fileNonEmpty: folder}", "File folder is not empty", "file_nonempty", false,
         "no file at " + at("folder")},
        {"{fileNonEmpty: empty.txt}", "File empty.txt is not empty", "file_nonempty", false, "0 bytes"},
        {"{fileNonEmpty: full.txt}", "File full.txt is not empty", "file_nonempty", true, "11 bytes"},
        {"{fileContains: full.txt, text: world}", "File full.txt contains \"world\"", "file_contains",
         true, "text found"},
        {"{fileContains: long.txt, text: " + longText + "}",
         "File long.txt contains \"" + longText.substr(0, 60) + "\"", "file_contains", true,
         "text found"},
        {"{fileContains: full.txt, text: \"${{ '' }}\"}", "File full.txt contains \"\"",
         "file_contains", false, "text not found in the first 11 bytes"},
        {"{fileContains: absent.txt, text: x}", "File absent.txt contains \"x\"", "file_contains",
         false, "cannot read " + at("absent.txt")},
        {"{dirNonEmpty: mac}", "Folder mac is not empty", "dir_nonempty", false, "0 entries"},
        {"{dirNonEmpty: .}", "Folder . is not empty", "dir_nonempty", true, "5 entries"},
    };
    std::vector<std::string> assertions;
    for (const auto& row : rows)
        assertions.push_back(row.assertion);
    const auto outcome = verify(assertions);

    ASSERT_EQ(outcome.verifications.size(), rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto& row = rows[index];
        const auto& result = outcome.verifications[index];
        EXPECT_EQ(result.assertion, row.label) << row.assertion;
        EXPECT_EQ(result.kind, row.kind) << row.assertion;
        EXPECT_EQ(result.passed, row.passed) << row.assertion;
        EXPECT_EQ(result.evidence, row.evidence) << row.assertion;
    }
    const auto check = outcome.step("check");
    EXPECT_EQ(check->status, StepStatus::failed);
    EXPECT_EQ(check->errorCode, "verification_failed");
    EXPECT_EQ(check->output, JSONValue::object({{"passed", 5}, {"failed", 6}}));
    EXPECT_TRUE(check->error->starts_with("verification failed: File nothing.txt exists (nothing at "));
    EXPECT_NE(check->error->find(" (0 bytes); File full.txt contains"), std::string::npos);

    const auto announced = events(RunEvent::Kind::verification);
    ASSERT_EQ(announced.size(), rows.size());
    EXPECT_EQ(announced[4].text, "PASS File full.txt is not empty — 11 bytes");
    EXPECT_EQ(announced[3].text, "FAIL File empty.txt is not empty — 0 bytes");
    EXPECT_EQ(announced[3].data,
              JSONValue::object({{"passed", false},
                                 {"kind", "file_nonempty"},
                                 {"assertion", "File empty.txt is not empty"}}));
}

TEST_F(VerifyTest, FileChecksStayInsideTheDeclaredRootsAndAwayFromProtectedLocations)
{
    test::TempDir declared;
    const auto declaredFile = declared.write("exact.txt", "x").string();
    test::TempDir elsewhere;
    elsewhere.write("secret.txt", "x");
    // A link inside the artifacts folder to a protected location, and a folder
    // whose only entry is such a link.
    std::filesystem::create_symlink("/etc/shadow", artifacts / "shadow");
    std::filesystem::create_directories(artifacts / "links");
    std::filesystem::create_symlink("/etc/shadow", artifacts / "links" / "shadow");
    auto fake = std::make_shared<FakeValidator>();
    fake->readable = {declaredFile, "/etc"};
    validator = fake;

    const auto outcome = verify({
        "{fileExists: " + declaredFile + "}",
        "{fileExists: " + (elsewhere.path() / "secret.txt").string() + "}",
        "{fileExists: /etc/shadow}",
        "{fileExists: shadow}",
        "{fileExists: \"bad\\0path\"}",
        "{dirNonEmpty: links}",
    });
    ASSERT_EQ(outcome.verifications.size(), 6U);
    const std::vector<std::pair<bool, std::string>> expected{
        {true, "found at " + declaredFile},
        {false, "the path is outside the workflow's declared filesystem permissions"},
        {false, "the path is a protected location"},
        {false, "the path is a protected location"},
        {false, "the path is not valid"},
        {false, "0 entries; 1 entry at protected locations skipped"},
    };
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(outcome.verifications[index].passed, expected[index].first) << index;
        EXPECT_EQ(outcome.verifications[index].evidence, expected[index].second) << index;
    }
}

TEST_F(VerifyTest, ContainsReadsOnlyTheFirstSixteenMebibytes)
{
    {
        std::ofstream file(at("big.bin"), std::ios::binary);
        file << std::string(20 * 1024 * 1024, '.') << "needle";
    }
    const auto outcome = verify({"{fileContains: big.bin, text: needle}"});
    EXPECT_EQ(outcome.verifications.at(0).evidence, "text not found in the first 16777216 bytes");
}

TEST_F(VerifyTest, ValueAndStepChecks)
{
    tools->add("t");
    // The condition skips 'quiet' in the same pass that makes 'check' ready,
    // so the skip is recorded before the check starts.
    const auto checked = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: gate, if: "${{ false }}", then: [quiet], else: [check]}
    - {id: quiet, tool: t}
    - id: check
      verify:
        - {equals: [1, 1.0]}
        - {equals: ["1", 1]}
        - {equals: ["${{ 2 + 2 }}", 4]}
        - {truthy: "2 > 1"}
        - {truthy: 0}
        - {stepSucceeded: quiet}
        - {stepSucceeded: never}
)");
    const std::vector<std::tuple<std::string, bool, std::string>> expected{
        {"1 equals 1.0", true, "1 == 1.0"},
        {"1 equals 1", false, R"("1" != 1)"},
        {"${{ 2 + 2 }} equals 4", true, "4 == 4"},
        {"2 > 1 is truthy", true, "value: true"},
        {"0 is truthy", false, "value: 0"},
        {"Step quiet succeeded", false, "status: skipped"},
        {"Step never succeeded", false, "status: not run"},
    };
    ASSERT_EQ(checked.verifications.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const auto& [label, passed, evidence] = expected[index];
        EXPECT_EQ(checked.verifications[index].assertion, label) << index;
        EXPECT_EQ(checked.verifications[index].passed, passed) << index;
        EXPECT_EQ(checked.verifications[index].evidence, evidence) << index;
        EXPECT_EQ(checked.verifications[index].kind,
                  index < 5 ? std::string("custom") : std::string("tool_succeeded"));
    }
}

TEST_F(VerifyTest, ADryRunEvaluatesNothing)
{
    const auto outcome = verify({"{fileExists: a}", "{truthy: \"nope(\"}", "{stepSucceeded: x}"},
                                "run-1", true);
    EXPECT_EQ(outcome.step("check")->status, StepStatus::simulated);
    EXPECT_EQ(outcome.step("check")->note,
              "simulated: 3 assertions were not evaluated (nothing was executed to verify)");
    EXPECT_TRUE(outcome.verifications.empty());
    EXPECT_TRUE(events(RunEvent::Kind::verification).empty());
}

TEST_F(VerifyTest, AnExpressionErrorStopsTheStepAndKeepsEarlierResults)
{
    const auto outcome = verify({"{truthy: \"1\"}", "{truthy: \"nope(\"}", "{truthy: \"1\"}"});
    EXPECT_EQ(outcome.step("check")->errorCode, "expression");
    EXPECT_TRUE(outcome.step("check")->error->starts_with("expression error in 'verify': "));
    EXPECT_EQ(outcome.verifications.size(), 1U);
}

} // namespace
} // namespace tarq::workflow::testing
