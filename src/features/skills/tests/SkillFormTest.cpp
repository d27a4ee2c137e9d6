#include "features/skills/SkillForm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarq::features::skills {
namespace {

using ::testing::ElementsAre;

std::string problemOf(const SkillForm& form) {
    try {
        form.build("Ada");
    } catch (const SkillForm::Problem& problem) {
        return problem.message();
    }
    return {};
}

SkillForm valid() {
    SkillForm form = SkillForm::wordCountTemplate();
    return form;
}

TEST(SkillFormTest, StopsAtTheFirstProblemInItsOrder) {
    struct Case {
        const char* label;
        std::function<void(SkillForm&)> change;
        std::string problem;
    };
    const std::vector<Case> cases{
        {"blank name first", [](SkillForm& f) { f.name = " \t\u00a0"; f.summary = ""; }, "Give the skill a name."},
        {"empty summary", [](SkillForm& f) { f.summary = "  "; f.source = ""; },
         "Describe in one sentence what the skill does."},
        {"blank source", [](SkillForm& f) { f.source = "\n\n  \r\n"; f.inputSchemaJSON = "["; }, "The source is empty."},
        {"input schema", [](SkillForm& f) { f.inputSchemaJSON = "\"text\""; f.outputSchemaJSON = "[1]"; },
         "The input schema is not a JSON object."},
        {"array output schema", [](SkillForm& f) { f.outputSchemaJSON = "[1]"; },
         "The output schema is not a JSON object."},
        {"output and input of a test both wrong: the expected output is reported",
         [](SkillForm& f) {
             f.tests[0].name = "";
             f.tests[0].inputJSON = "nope";
             f.tests[0].expectOutputJSON = "null";
         },
         "The expected output of test \u201c\u201d is not a JSON object."},
        {"test input cut short", [](SkillForm& f) { f.tests[0].inputJSON = "{"; },
         "The input of test \u201ccounts a small file\u201d is not valid JSON: it breaks off at line 1, "
         "column 2, before it is complete."},
        {"a syntax error in the input schema, by its line and column",
         [](SkillForm& f) { f.inputSchemaJSON = "{\n  \"type\": \"object\",\n  \"properties\": {}\n  \"required\": []\n}"; },
         "The input schema is not valid JSON: at line 4, column 3 it has \u201c\"\u201d, which cannot stand "
         "there."},
        {"runtime ruby", [](SkillForm& f) { f.runtime = "ruby"; }, "runtime must be one of python, bash"},
        {"one-letter name", [](SkillForm& f) { f.name = "A"; }, "id must look like skill.camelCaseName"},
    };
    for (const Case& c : cases) {
        SkillForm form = valid();
        c.change(form);
        EXPECT_EQ(problemOf(form), c.problem) << c.label;
    }
}

TEST(SkillFormTest, BuildsTheWordCountExample) {
    const SkillForm form = SkillForm::wordCountTemplate();
    const SkillForm::Built built = form.build("Ada Lovelace");
    const auto& m = built.manifest;
    EXPECT_EQ(m.id, "skill.wordCount");
    EXPECT_EQ(m.name, "Word count");
    EXPECT_EQ(m.entry, "main.py");
    EXPECT_EQ(m.runtime, "python");
    EXPECT_EQ(m.timeoutSeconds, 30);
    EXPECT_EQ(m.author, "Ada Lovelace");
    EXPECT_THAT(m.permissions.fileRead, ElementsAre("$input.path"));
    EXPECT_TRUE(m.permissions.fileWrite.empty());
    EXPECT_TRUE(m.permissions.network.empty());
    EXPECT_TRUE(m.checksums.empty());
    ASSERT_EQ(m.tests.size(), 1u);
    EXPECT_EQ(m.tests[0].name, "counts a small file");
    EXPECT_EQ(m.tests[0].expectStatus, "succeeded");
    EXPECT_EQ(m.tests[0].input, JSONValue::parse(R"({"path": "$fixture/sample.txt"})"));
    EXPECT_EQ(m.tests[0].expectOutput, (std::map<std::string, JSONValue>{{"lines", JSONValue(2)}, {"words", JSONValue(5)}}));
    EXPECT_EQ(m.tests[0].files, (std::map<std::string, std::string>{{"sample.txt", "one two three\nfour five\n"}}));
    ASSERT_EQ(built.sources.size(), 1u);
    EXPECT_EQ(built.sources.at("main.py"), form.source + "\n");
    EXPECT_EQ(form.source.size(), 209u);
    EXPECT_EQ(form.inputSchemaJSON.size(), 167u);
    EXPECT_EQ(form.outputSchemaJSON.size(), 140u);
    EXPECT_EQ(SkillForm().inputSchemaJSON.size(), 75u);
    EXPECT_EQ(SkillForm().outputSchemaJSON.size(), 22u);

    const SkillForm again = SkillForm::wordCountTemplate();
    EXPECT_NE(again.tests[0].id, form.tests[0].id);
    EXPECT_NE(again.tests[0].fixtures[0].id, form.tests[0].fixtures[0].id);
}

TEST(SkillFormTest, ReadsTestsFixturesRuntimesAndBlankSchemas) {
    SkillForm blankSchema = valid();
    blankSchema.inputSchemaJSON = " \n ";
    blankSchema.fileRead = "";
    // Read as {}: past the form's own check, on to the manifest's.
    EXPECT_EQ(problemOf(blankSchema), "inputSchema must be an object schema");

    SkillForm form = valid();
    form.outputSchemaJSON = "";
    form.runtime = "bash";
    form.source = "echo '{}'\n";
    form.fileRead = "~/a, ~/b\n\n  ~/c  ";
    SkillForm::TestForm test = SkillForm::newTest(2);
    test.name = "";
    test.expectFailure = true;
    test.expectOutputJSON = "";
    test.expectFiles = "out.txt,\n log.txt ";
    test.fixtures = {{"1", " a.txt ", "first"}, {"2", "a.txt", "second"}, {"3", "  ", "dropped"}};
    form.tests = {test};
    const SkillForm::Built built = form.build("Ada");
    EXPECT_EQ(built.manifest.outputSchema.raw(), JSONValue::object());
    EXPECT_EQ(built.manifest.entry, "main.sh");
    EXPECT_EQ(built.sources, (std::map<std::string, std::string>{{"main.sh", "echo '{}'\n"}}));
    EXPECT_THAT(built.manifest.permissions.fileRead, ElementsAre("~/a", "~/b", "~/c"));
    const auto& built0 = built.manifest.tests.at(0);
    EXPECT_EQ(built0.name, "test");
    EXPECT_EQ(built0.expectStatus, "failed");
    EXPECT_TRUE(built0.expectOutput.empty());
    EXPECT_EQ(built0.input, JSONValue::object());
    EXPECT_THAT(built0.expectFiles, ElementsAre("out.txt", "log.txt"));
    EXPECT_EQ(built0.files, (std::map<std::string, std::string>{{"a.txt", "second"}}));
}

TEST(SkillFormTest, NamesTheSkillAndItsNewRows) {
    EXPECT_EQ(SkillForm::skillID("Word count"), "skill.wordCount");
    EXPECT_EQ(SkillForm::skillID(""), "skill.value");
    EXPECT_EQ(SkillForm::skillID("¿Größe?"), "skill.grE");
    const SkillForm::TestForm third = SkillForm::newTest(3);
    EXPECT_EQ(third.name, "test 3");
    EXPECT_EQ(third.inputJSON, "{}");
    EXPECT_EQ(third.expectOutputJSON, "{}");
    EXPECT_FALSE(third.id.empty());
    EXPECT_NE(SkillForm::newFixture().id, SkillForm::newFixture().id);
    EXPECT_FALSE(SkillForm::authorName().empty());
}

} // namespace
} // namespace tarq::features::skills
