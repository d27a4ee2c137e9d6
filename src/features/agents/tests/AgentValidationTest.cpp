#include "features/agents/AgentValidation.h"

#include "features/agents/tests/AgentsFixture.h"

#include <gtest/gtest.h>

namespace tarq::features::agents {
namespace {

using test::profileNamed;

const std::string kNameRule = "The name must be 2 to 40 lowercase letters, digits or dashes, starting with a "
                              "letter (workflows refer to agents by this name).";

TEST(AgentValidationTest, JudgesTheTrimmedNameAsAWholeString) {
    const struct {
        std::string name;
        bool valid;
    } rows[] = {
        {"a", false},
        {"ab", true},
        {std::string(40, 'a'), true},
        {std::string(41, 'a'), false},
        {"My-Agent", false},
        {"2nd-agent", false},
        {"agent_one", false},
        {"agent one", false},
        {"agent-1", true},
        {"a--b", true},
        {"  research-bot\t", true},
        {"research-bot\n", false},
        {"research-bot\r\n", false},
        {"\nresearch-bot", false},
    };
    for (const auto& row : rows) {
        const auto found = AgentValidation::problems(profileNamed("X", row.name), {});
        EXPECT_EQ(found.empty(), row.valid) << "[" << row.name << "]";
        if (!row.valid) {
            EXPECT_EQ(found, std::vector<std::string>{kNameRule}) << "[" << row.name << "]";
        }
    }
}

TEST(AgentValidationTest, RefusesATakenNameButNotTheProfilesOwnCopy) {
    const std::vector<AgentProfile> existing{profileNamed("builtin.general", "general"),
                                             profileNamed("A", "reviewer")};
    EXPECT_EQ(AgentValidation::problems(profileNamed("B", "  general\t"), existing),
              std::vector<std::string>{"Another agent is already named \u201Cgeneral\u201D."});
    EXPECT_TRUE(AgentValidation::problems(profileNamed("A", "reviewer"), existing).empty());
    // Exact matching: "Reviewer" fails the rule, not the uniqueness.
    EXPECT_EQ(AgentValidation::problems(profileNamed("C", "Reviewer"), existing),
              std::vector<std::string>{kNameRule});
}

TEST(AgentValidationTest, ListsEveryProblemInCheckOrder) {
    auto profile = profileNamed("X", "");
    profile.instructions = "  \n\t \n";
    profile.role = "boss";
    EXPECT_EQ(AgentValidation::problems(profile, {}),
              (std::vector<std::string>{"Give the agent a name.",
                                        "Write instructions: they are what makes this agent different.",
                                        "Choose a role."}));
    EXPECT_EQ(AgentValidation::roleTitle("boss"), "boss");
    EXPECT_EQ(AgentValidation::memoryScopeTitle("agent"), "Its own notes");
    EXPECT_EQ(AgentValidation::expectationTitle("dir_nonempty"), "Folder is not empty");
}

} // namespace
} // namespace tarq::features::agents
