#include "features/agents/ToolGrantTree.h"

#include <gtest/gtest.h>

namespace tarq::features::agents {
namespace {

using Patterns = std::vector<std::string>;
namespace Tree = ToolGrantTree;

const Patterns kAll{"clipboard.read",  "clipboard.write", "filesystem.list",
                    "filesystem.read", "filesystem.write", "git.status"};

TEST(ToolGrantTreeTest, WorkedExamplesChainFromEverything) {
    auto patterns = Tree::setTool("filesystem.write", false, {"*"}, kAll);
    EXPECT_EQ(patterns, (Patterns{"clipboard.*", "filesystem.list", "filesystem.read", "git.*"}));
    EXPECT_EQ(Tree::state("filesystem", {"filesystem.list", "filesystem.read", "filesystem.write"}, patterns),
              TriState::mixed);

    patterns = Tree::setFamily("filesystem", true, patterns, kAll);
    EXPECT_EQ(patterns, (Patterns{"clipboard.*", "filesystem.*", "git.*"}));

    patterns = Tree::setFamily("git", false, patterns, kAll);
    EXPECT_EQ(patterns, (Patterns{"clipboard.*", "filesystem.*"}));
    patterns = Tree::setTool("git.status", true, patterns, kAll);
    EXPECT_EQ(patterns, (Patterns{"clipboard.*", "filesystem.*", "git.status"}));

    // Turning on a tool its family wildcard already hands changes nothing.
    EXPECT_EQ(Tree::setTool("filesystem.read", true, patterns, kAll), patterns);
}

TEST(ToolGrantTreeTest, NormalizesAndSetsEverything) {
    const struct {
        const char* label;
        Patterns in;
        Patterns out;
    } rows[] = {
        {"family covers its tools", {"filesystem.read", "filesystem.*", "filesystem.read", ""}, {"filesystem.*"}},
        {"sorted but covered", {"filesystem.*", "filesystem.read"}, {"filesystem.*"}},
        {"star wins", {"git.status", "*", "filesystem.*"}, {"*"}},
        {"longer wildcard keeps identifier", {"a.b.*", "a.b.c"}, {"a.b.*", "a.b.c"}},
        {"sorted without repeats", {"git.status", "clipboard.read", "git.status"}, {"clipboard.read", "git.status"}},
        {"empty", {}, {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Tree::normalized(row.in), row.out) << row.label;
        EXPECT_EQ(Tree::isNormalized(row.in), row.in == row.out) << row.label;
        EXPECT_TRUE(Tree::isNormalized(row.out)) << row.label;
    }

    EXPECT_EQ(Tree::setEverything(false, {"git.status"}, kAll), (Patterns{"clipboard.*", "filesystem.*", "git.*"}));
    EXPECT_EQ(Tree::setEverything(true, {"git.status"}, kAll), Patterns{"*"});
    EXPECT_TRUE(Tree::setEverything(false, {"*"}, {}).empty());
    // Turning a family off under "*" keeps every other present family.
    EXPECT_EQ(Tree::setFamily("clipboard", false, {"*"}, kAll), (Patterns{"filesystem.*", "git.*"}));
    // Turning off a tool that is not handed only normalises.
    EXPECT_EQ(Tree::setTool("git.status", false, {"clipboard.read", "clipboard.read"}, kAll),
              Patterns{"clipboard.read"});
}

TEST(ToolGrantTreeTest, AllowsFollowsTheThreePatternFormsOnly) {
    EXPECT_TRUE(Tree::allows("file*", {"file*"}));
    EXPECT_FALSE(Tree::allows("filesystem.read", {"file*"}));
    EXPECT_TRUE(Tree::allows("filesystem.read", {"filesystem.*"}));
    EXPECT_FALSE(Tree::allows("filesystemx.read", {"filesystem.*"}));
    EXPECT_TRUE(Tree::allows("anything", {"*"}));
    for (const auto& tool : kAll)
        EXPECT_FALSE(Tree::allows(tool, {})) << tool;
    EXPECT_EQ(Tree::state("empty", {}, {"*"}), TriState::off);
    EXPECT_EQ(Tree::state("git", {"git.status"}, {}), TriState::off);
    EXPECT_EQ(Tree::state("git", {"git.status"}, {"git.status"}), TriState::on);
}

TEST(ToolGrantTreeTest, GroupsIdentifiersIntoSortedFamilies) {
    const auto families = Tree::families({"git.status", ".hidden.x", "clipboard.write", "clipboard.read", "solo"});
    ASSERT_EQ(families.size(), 4u);
    EXPECT_EQ(families[0], (Tree::Family{"clipboard", {"clipboard.read", "clipboard.write"}}));
    EXPECT_EQ(families[1].first, "git");
    EXPECT_EQ(families[2], (Tree::Family{"hidden", {".hidden.x"}}));
    EXPECT_EQ(families[3], (Tree::Family{"solo", {"solo"}}));
}

} // namespace
} // namespace tarq::features::agents
