#include "features/code/scripts/SkillFormModel.h"

#include "ui/Background.h"
#include "ui/tests/FakeAppServices.h"

#include "services/TARQServices.h"

#include "core/Redactor.h"

#include "tests/support/TempDir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarq::features::code {
namespace {

TEST(SkillFormModelTest, IdentifierFromName) {
    const std::pair<std::string, std::string> rows[] = {
        {"Word count", "skill.wordCount"},
        {"CSV to JSON 2", "skill.csvToJson2"},
        {"snake_case-name", "skill.snakeCaseName"},
        {"héllo wörld", "skill.hlloWrld"},
        {"he\u0301llo wo\u0308rld", "skill.hlloWrld"}, // decomposed: no split inside the word
        {"日本語", "skill."},
        {"  ", "skill."},
        {"2fa codes", "skill.2faCodes"},
        {"a", "skill.a"},
        {"MIXED case", "skill.mixedCase"},
        {"x\u00B2y", "skill.xy"}, // a superscript digit is a number, kept out as non-ASCII
    };
    for (const auto& [name, id] : rows)
        EXPECT_EQ(SkillFormModel::identifier(name), id) << name;
}

TEST(SkillFormModelTest, ListSplitsAtCommasAndLineFeeds) {
    using List = std::vector<std::string>;
    EXPECT_EQ(SkillFormModel::list(" ~/Documents , ~/Desktop\n\n/tmp "),
              (List{"~/Documents", "~/Desktop", "/tmp"}));
    EXPECT_EQ(SkillFormModel::list(""), List{});
    EXPECT_EQ(SkillFormModel::list("a,a"), (List{"a", "a"}));
    EXPECT_EQ(SkillFormModel::list("\ta\t,\r\n"), (List{"a", "\r"})) << "line breaks are not trimmed";
}

// The form's own sentences come all at once, in field and test order; the
// manifest's follow only when the form's pass.
TEST(SkillFormModelTest, ReportsProblemsInOrder) {
    struct Row {
        const char* label;
        std::function<void(SkillFormModel&)> change;
        std::vector<std::string> problems;
    };
    const auto named = [](SkillFormModel& form) {
        form.setName("Count words");
        form.setSummary("Counts the words of a text");
    };
    const Row rows[] = {
        {"name, schema, tests",
         [](SkillFormModel& form) {
             form.setName(" \t ");
             form.setInputSchemaJSON("{\n  \"type\": \"object\",\n  \"x\" 1\n}");
             form.setTests({});
         },
         {"Give the skill a name.",
          "The input schema is not valid JSON: at line 3, column 7 it has \u201c1\u201d, which "
          "cannot stand there.",
          "Add at least one test."}},
        {"schema cut short",
         [&](SkillFormModel& form) {
             named(form);
             form.setInputSchemaJSON("{");
         },
         {"The input schema is not valid JSON: it breaks off at line 1, column 2, before it is "
          "complete."}},
        {"two bad tests",
         [&](SkillFormModel& form) {
             named(form);
             form.setTests({SkillTestDraft("first", "[]", true, ""),
                            SkillTestDraft("second", "{}", true, "42"),
                            SkillTestDraft("third", "", true, "  \n")});
         },
         {"The input of test “first” must be a JSON object.",
          "The expected output of test “second” must be a JSON object.",
          "The input of test “third” must be a JSON object."}},
        {"array schema",
         [&](SkillFormModel& form) {
             named(form);
             form.setInputSchemaJSON("[]");
         },
         {"inputSchema must be an object schema"}},
        {"short summary",
         [&](SkillFormModel& form) {
             named(form);
             form.setSummary("123456789");
         },
         {"summary is too short to guide a model"}},
        {"no word in the name",
         [&](SkillFormModel& form) {
             named(form);
             form.setName("日本");
         },
         {"identifier must look like family.action (got skill.)",
          "id must look like skill.camelCaseName"}},
        {"ten characters pass", [&](SkillFormModel& form) {
             named(form);
             form.setSummary("1234567890");
         }, {}},
    };
    for (const auto& row : rows) {
        SkillFormModel form(WorkbenchLanguage::python, "print(1)");
        row.change(form);
        const auto result = form.manifest();
        EXPECT_EQ(result.problems, row.problems) << row.label;
        EXPECT_EQ(result.manifest.has_value(), row.problems.empty()) << row.label;
    }
}

TEST(SkillFormModelTest, BuildsTheManifestFromTheFields) {
    SkillFormModel form(WorkbenchLanguage::bash, "cat");
    EXPECT_EQ(form.runtime(), "bash");
    EXPECT_EQ(form.inputSchemaJSON().size(), 75);
    form.setName("  Echo input ");
    form.setSummary("\tEchoes its input back ");
    form.setFileRead("~/Documents\n$input.path");
    form.setNetwork("example.com");
    form.setInputSchemaJSON(R"({"type": "object", "properties": {"path": {"type": "string"}}})");
    form.setTests({SkillTestDraft("echo", R"({"a": 1})", false, R"({"a": 1})")});
    const auto result = form.manifest();
    ASSERT_TRUE(result.manifest) << (result.problems.empty() ? "" : result.problems.front());
    const auto& manifest = *result.manifest;
    EXPECT_EQ(manifest.id, "skill.echoInput");
    EXPECT_EQ(manifest.name, "Echo input");
    EXPECT_EQ(manifest.summary, "Echoes its input back");
    EXPECT_EQ(manifest.entry, "main.sh");
    EXPECT_EQ(manifest.version, "1.0.0");
    EXPECT_EQ(manifest.timeoutSeconds, 30);
    EXPECT_EQ(manifest.author, SkillFormModel::authorName());
    EXPECT_FALSE(manifest.author.empty());
    EXPECT_EQ(manifest.permissions.fileRead, (std::vector<std::string>{"~/Documents", "$input.path"}));
    ASSERT_EQ(manifest.tests.size(), 1u);
    EXPECT_EQ(manifest.tests[0].expectStatus, "failed");
    EXPECT_EQ(manifest.tests[0].expectOutput.at("a"), JSONValue(1));

    for (const auto language : {WorkbenchLanguage::python, WorkbenchLanguage::swift}) {
        SkillFormModel other(language, "");
        EXPECT_EQ(other.runtime(), "python");
        EXPECT_EQ(other.entry(), "main.py");
    }
}

class SkillFormSubmitTest : public ::testing::Test {
protected:
    ~SkillFormSubmitTest() override { ui::backgroundPool().waitForDone(); }
    tarq::test::TempDir folder;
    std::shared_ptr<services::TARQServices> services = ui::test::bootContainer(folder / "data");
};

TEST_F(SkillFormSubmitTest, ProposesADraftWithTheScriptAndItsManifest) {
    SkillFormModel form(WorkbenchLanguage::bash, "#!/bin/bash\ncat >/dev/null\necho '{\"ok\": true}'\n");
    form.setName("Say ok");
    form.setSummary("Answers that all is well");
    form.setTests({SkillTestDraft("ok", "{}", true, R"({"ok": true})")});
    QSignalSpy submitted(&form, &SkillFormModel::submitted);
    form.submit(*services);
    form.submit(*services);
    EXPECT_TRUE(form.isSubmitting());
    ASSERT_TRUE(submitted.wait(60000));
    EXPECT_FALSE(form.isSubmitting());
    ASSERT_TRUE(form.draft()) << (form.problems().empty() ? "" : form.problems().front());
    EXPECT_TRUE(form.problems().empty());
    const auto& draft = *form.draft();
    EXPECT_EQ(services->skills().allDrafts().size(), 1u) << "the second submit proposed nothing";
    const auto package = services->skills().root() / "drafts" / draft.id;
    EXPECT_TRUE(std::filesystem::exists(package / "main.sh"));
    EXPECT_TRUE(std::filesystem::exists(package / "skill.json"));
    EXPECT_TRUE(draft.testsPassed()) << (draft.tests.empty() ? "" : draft.tests[0].detail);

    // A new submission clears the draft at once, even when its checks fail.
    form.setName("");
    form.submit(*services);
    EXPECT_FALSE(form.draft());
    EXPECT_EQ(form.problems(), std::vector<std::string>{"Give the skill a name."});
}

// A proposal the store cannot write shows the failure as every other one is
// shown: redacted, so a secret in the message (here in the path) stays hidden.
TEST_F(SkillFormSubmitTest, AFailedProposalShowsTheRedactedMessage) {
    const auto drafts = services->skills().root() / "drafts";
    std::filesystem::remove_all(drafts);
    std::ofstream(drafts) << "not a folder";
    const std::string secret = folder.path().filename().string();
    ASSERT_GE(secret.size(), 8u);
    Redactor::shared().registerSecret(secret);
    SkillFormModel form(WorkbenchLanguage::bash, "#!/bin/bash\necho '{}'\n");
    form.setName("Say ok");
    form.setSummary("Answers that all is well");
    form.setTests({SkillTestDraft("ok", "{}", true, "{}")});
    QSignalSpy submitted(&form, &SkillFormModel::submitted);
    form.submit(*services);
    const bool ended = submitted.wait(60000);
    Redactor::shared().unregisterSecret(secret);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(form.draft());
    ASSERT_EQ(form.problems().size(), 1u);
    const std::string& shown = form.problems().front();
    EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
    EXPECT_NE(shown.find(Redactor::placeholder), std::string::npos) << shown;
}

} // namespace
} // namespace tarq::features::code
