#include "workflow/document/BuiltInWorkflows.h"

#include "workflow/document/WorkflowCodec.h"
#include "workflow/document/WorkflowParseError.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tarq::workflow {
namespace {

std::string exampleText(const std::string& id, const std::string& name,
                        const std::string& description)
{
    return "metadata:\n  id: " + id + "\n  name: " + name + "\n  description: " + description +
           "\nspec:\n  steps: []\n";
}

std::vector<std::string> slugsOf(const std::vector<BuiltInWorkflow>& examples)
{
    std::vector<std::string> slugs;
    for (const auto& example : examples)
        slugs.push_back(example.slug);
    return slugs;
}

TEST(BuiltInWorkflowsTest, SlugsDropTheExtensionAndANumberPrefix)
{
    const struct {
        const char* fileName;
        const char* slug;
    } cases[] = {
        {"03-clean-downloads.yaml", "clean-downloads"},
        {"clean-downloads.yaml", "clean-downloads"},
        {"week-report.yaml", "week-report"},
        {"10-.yaml", ""},
        {"-a.yaml", "-a"},
        {"1a-b.yaml", "1a-b"},
        {"007-x-y.yaml", "x-y"},
        {"name.with.dots.yaml", "name.with.dots"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(BuiltInWorkflows::slug(row.fileName), row.slug) << row.fileName;
}

TEST(BuiltInWorkflowsTest, ListsTheYAMLFilesOfAFolderInNameOrder)
{
    const test::TempDir folder;
    folder.write("02-b.yaml", exampleText("b", "Bee", "second"));
    folder.write("01-a.yaml", exampleText("a", "Ay", "first"));
    folder.write("10-c.yaml", exampleText("c", "Sea", "third"));
    folder.write("notes.txt", "not an example");
    folder.write("upper.YAML", exampleText("u", "U", "u"));
    folder.write("short.yml", exampleText("s", "S", "s"));
    folder.write("latin1.yaml", "metadata: {id: x, name: caf\xe9}\nspec: {}\n");
    std::filesystem::create_directory(folder / "folder.yaml");

    const auto examples = BuiltInWorkflows::all(folder.path());
    EXPECT_EQ(slugsOf(examples), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(examples.size(), 3u);
    EXPECT_EQ(examples[0], (BuiltInWorkflow{"a", "Ay", "first", exampleText("a", "Ay", "first")}));
    EXPECT_EQ(examples[1].title, "Bee");
    EXPECT_EQ(examples[1].document().metadata.id, "b");
}

TEST(BuiltInWorkflowsTest, TheFirstOfTwoEqualSlugsWins)
{
    const test::TempDir folder;
    folder.write("02-x.yaml", exampleText("second", "Second", "s"));
    folder.write("01-x.yaml", exampleText("first", "First", "f"));
    const auto found = BuiltInWorkflows::workflow("x", folder.path());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, "First");
    EXPECT_EQ(BuiltInWorkflows::workflow("X", folder.path()), std::nullopt);
}

TEST(BuiltInWorkflowsTest, AnInvalidExampleIsListedWithoutItsTitle)
{
    const test::TempDir folder;
    folder.write("04-broken.yaml", "metadata: [\n");
    const auto examples = BuiltInWorkflows::all(folder.path());
    ASSERT_EQ(examples.size(), 1u);
    EXPECT_EQ(examples[0], (BuiltInWorkflow{"broken", "broken", "", "metadata: [\n"}));
    EXPECT_THROW(examples[0].document(), WorkflowParseError);
}

TEST(BuiltInWorkflowsTest, AMissingFolderHasNoExamples)
{
    const test::TempDir folder;
    EXPECT_EQ(BuiltInWorkflows::all(folder / "Examples"), std::vector<BuiltInWorkflow>{});
    EXPECT_EQ(BuiltInWorkflows::workflow("anything", folder / "Examples"), std::nullopt);
}

// An installed program reads the examples beside its bin folder and nowhere
// else: not in a folder further up, however the prefix is laid out.
TEST(BuiltInWorkflowsTest, AnInstalledProgramLooksOnlyBesideItsBinFolder)
{
    const test::TempDir root;
    const auto examples = root / "prefix/share/tarq/workflow/Examples";
    std::filesystem::create_directories(examples);
    std::filesystem::create_directories(root / "share/tarq/workflow/Examples");

    EXPECT_EQ(BuiltInWorkflows::examplesFolder(root / "prefix/bin/tarq"), examples);
    EXPECT_EQ(BuiltInWorkflows::examplesFolder(root / "prefix/bin/../bin/tarq"), examples);
    EXPECT_EQ(BuiltInWorkflows::examplesFolder(root / "prefix/lib/tarq/bin/tarq"), std::nullopt);
    EXPECT_EQ(BuiltInWorkflows::examplesFolder(root / "other/bin/tarq"), std::nullopt);
}

// The examples shipped with the program, found beside this test executable in
// the build folder the way an installed program finds them.
TEST(BuiltInWorkflowsTest, TheShippedExamplesAreValidCanonicalAndDistinct)
{
    const auto folder = BuiltInWorkflows::examplesFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->filename(), "Examples");
    // Any executable of the build folder reads the staged copy.
    const auto build = folder->parent_path().parent_path().parent_path().parent_path();
    EXPECT_EQ(BuiltInWorkflows::examplesFolder(build / "deep/below/the/build/tool"), folder);

    const auto examples = BuiltInWorkflows::all();
    ASSERT_GE(examples.size(), 6u);
    std::set<std::string> slugs;
    for (const auto& example : examples) {
        EXPECT_TRUE(slugs.insert(example.slug).second) << example.slug;
        const auto diagnosis = WorkflowCodec::diagnose(example.yaml, WorkflowFormat::yaml, {});
        ASSERT_TRUE(diagnosis.document) << example.slug << ": "
                                        << diagnosis.diagnostics.front().description();
        EXPECT_EQ(example.title, diagnosis.document->metadata.name);
        EXPECT_FALSE(example.summary.empty()) << example.slug;
        EXPECT_EQ(diagnosis.document->metadata.id, example.slug);
        EXPECT_EQ(WorkflowCodec::roundTripLoss(example.yaml, WorkflowFormat::yaml),
                  std::vector<std::string>{})
            << example.slug;
        EXPECT_EQ(BuiltInWorkflows::workflow(example.slug), example);
    }
}

} // namespace
} // namespace tarq::workflow
