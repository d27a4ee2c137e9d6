#include "features/code/engine/WorkflowSnippets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarq::features::code {
namespace {

// The texts as users get them, kept beside the tests byte for byte.
std::string fixture(const std::string& name) {
    const std::filesystem::path path =
        std::filesystem::path(TARQ_CODE_ENGINE_TESTS_DIR) / "snippets" / name;
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.good()) << path;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void expectBodiesMatchFiles(const std::vector<Snippet>& snippets, const std::string& folder) {
    for (const auto& snippet : snippets) {
        EXPECT_EQ(snippet.body, fixture(folder + "/" + snippet.id + ".yaml")) << snippet.id;
        EXPECT_FALSE(snippet.body.ends_with('\n')) << snippet.id;
    }
}

std::vector<std::pair<std::string, std::string>> idsAndTitles(const std::vector<Snippet>& list) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& snippet : list)
        pairs.emplace_back(snippet.id, snippet.title);
    return pairs;
}

TEST(WorkflowSnippetsTest, StarterIsTheNewWorkflowDocument) {
    EXPECT_EQ(WorkflowSnippets::starter(), fixture("starter.yaml"));
    EXPECT_TRUE(WorkflowSnippets::starter().ends_with("}}\n"));
}

TEST(WorkflowSnippetsTest, StepKindsInOrderWithTheirBodies) {
    const std::vector<std::pair<std::string, std::string>> expected{
        {"tool", "Tool step"},
        {"agent", "Agent step"},
        {"if", "Condition (if / then / else)"},
        {"switch", "Switch"},
        {"foreach", "For each"},
        {"parallel", "Parallel branches"},
        {"while", "While loop"},
        {"approval", "Approval gate"},
        {"delay", "Delay"},
        {"set", "Set variables"},
        {"transform", "Transform"},
        {"verify", "Verify"},
        {"subworkflow", "Subworkflow"},
        {"notify", "Notification"},
        {"fail", "Fail"},
        {"output", "Output"},
    };
    EXPECT_EQ(idsAndTitles(WorkflowSnippets::stepKinds()), expected);
    expectBodiesMatchFiles(WorkflowSnippets::stepKinds(), "kinds");
}

TEST(WorkflowSnippetsTest, PatternsInOrderWithTheirBodies) {
    const std::vector<std::pair<std::string, std::string>> expected{
        {"foreach-files", "For each file in a folder"},
        {"approval-gate", "Approval before a change"},
        {"verify-block", "Verify the files that must exist"},
        {"retry", "Retry with backoff"},
        {"error-handler", "Handle a failure"},
    };
    EXPECT_EQ(idsAndTitles(WorkflowSnippets::patterns()), expected);
    expectBodiesMatchFiles(WorkflowSnippets::patterns(), "patterns");
    EXPECT_NE(WorkflowSnippets::patterns()[3].body.find("    url: https://"), std::string::npos);
}

} // namespace
} // namespace tarq::features::code
