#include "features/agents/AgentsModel.h"

#include "features/agents/tests/AgentsFixture.h"

#include <gtest/gtest.h>

namespace tarq::features::agents {
namespace {

using test::AgentsFixture;
using test::profileNamed;

using AgentsModelTest = AgentsFixture;

TEST_F(AgentsModelTest, ReloadListsBuiltInsThenStoredByNameAndSelectsTheFirst) {
    services->agents().save(profileNamed("Z", "zeta"));
    services->agents().save(profileNamed("A", "alpha"));
    ASSERT_TRUE(reload());
    EXPECT_TRUE(model->isLoaded());
    const auto names = listedNames();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[names.size() - 2], "alpha");
    EXPECT_EQ(names.back(), "zeta");
    EXPECT_TRUE(model->profiles().front().builtIn);
    EXPECT_EQ(model->selectedID(), model->profiles().front().id);
    EXPECT_FALSE(model->isDirty());
    EXPECT_FALSE(model->toolIDs().empty());
    EXPECT_TRUE(std::ranges::is_sorted(model->toolIDs()));
}

TEST_F(AgentsModelTest, NewProfilesTakeTheFirstFreeName) {
    ASSERT_TRUE(reload());
    model->newProfile();
    EXPECT_EQ(model->draft()->name, "my-agent");
    EXPECT_EQ(model->draft()->id.size(), 36u);
    EXPECT_EQ(model->draft()->id, QString::fromStdString(model->draft()->id).toUpper().toStdString());
    EXPECT_TRUE(model->isDirty());
    EXPECT_FALSE(model->isListed(model->draft()->id));

    services->agents().save(profileNamed("1", "my-agent"));
    services->agents().save(profileNamed("2", "my-agent-2"));
    ASSERT_TRUE(reload());
    model->newProfile();
    EXPECT_EQ(model->draft()->name, "my-agent-3");
    EXPECT_EQ(model->uniqueName("My-agent"), "My-agent");
}

TEST_F(AgentsModelTest, SaveStoresTheTrimmedClampedNormalisedProfile) {
    ASSERT_TRUE(reload());
    model->newProfile();
    const std::string id = model->draft()->id;
    model->editDraft([](AgentProfile& draft) {
        draft.name = "  research-bot  ";
        draft.instructions = "Read and summarise.";
        draft.maxConcurrency = 40;
        draft.budget.maxTurns = 100000;
        draft.toolPatterns = {"filesystem.read", "filesystem.*", "filesystem.read"};
        draft.memoryScopes = {"session", "user"};
    });
    bool stored = false;
    ASSERT_TRUE(save(&stored));
    ASSERT_TRUE(stored) << model->error().value_or("");

    const auto written = storedAgent(id);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->name, "research-bot");
    EXPECT_EQ(written->maxConcurrency, 16);
    EXPECT_EQ(written->budget.maxTurns, 200);
    EXPECT_EQ(written->toolPatterns, std::vector<std::string>{"filesystem.*"});
    EXPECT_EQ(written->memoryScopes, (std::vector<std::string>{"session", "user"}));
    EXPECT_EQ(model->draft(), written);
    EXPECT_FALSE(model->isDirty());
    EXPECT_TRUE(model->isListed(id));
    EXPECT_EQ(listedNames().back(), "research-bot");

    model->editDraft([](AgentProfile& draft) { draft.maxConcurrency = 0; });
    ASSERT_TRUE(save(&stored));
    EXPECT_EQ(storedAgent(id)->maxConcurrency, 1);

    // The order of the patterns counts for the dirty test until saved.
    model->editDraft([](AgentProfile& draft) { draft.toolPatterns = {"git.status", "clipboard.read"}; });
    ASSERT_TRUE(save());
    model->editDraft([](AgentProfile& draft) { draft.toolPatterns = {"git.status", "clipboard.read"}; });
    EXPECT_TRUE(model->isDirty());
    ASSERT_TRUE(save());
    EXPECT_EQ(storedAgent(id)->toolPatterns, (std::vector<std::string>{"clipboard.read", "git.status"}));
}

TEST_F(AgentsModelTest, SaveRefusesProblemsAndBuiltIns) {
    services->agents().save(profileNamed("TAKEN", "taken"));
    ASSERT_TRUE(reload());
    model->newProfile();
    const std::string id = model->draft()->id;
    const struct {
        const char* label;
        std::function<void(AgentProfile&)> edit;
        std::string error;
    } rows[] = {
        {"trailing line feed", [](AgentProfile& p) { p.name = "research-bot\n"; },
         "The name must be 2 to 40 lowercase letters, digits or dashes, starting with a letter "
         "(workflows refer to agents by this name)."},
        {"taken name", [](AgentProfile& p) { p.name = "taken"; },
         "Another agent is already named \u201Ctaken\u201D."},
        {"name of a built-in", [](AgentProfile& p) { p.name = "general"; },
         "Another agent is already named \u201Cgeneral\u201D."},
        {"two problems", [](AgentProfile& p) { p.name = ""; p.role = "boss"; },
         "Give the agent a name. Write instructions: they are what makes this agent different. Choose a role."},
    };
    for (const auto& row : rows) {
        model->editDraft([&](AgentProfile& draft) {
            draft.name = "fine-name";
            draft.role = "worker";
            draft.instructions = row.label == std::string("two problems") ? "" : "Work.";
            row.edit(draft);
        });
        bool stored = true;
        ASSERT_TRUE(save(&stored)) << row.label;
        EXPECT_FALSE(stored) << row.label;
        EXPECT_EQ(model->error(), row.error) << row.label;
        EXPECT_FALSE(storedAgent(id)) << row.label;
    }

    // A built-in is never stored and the error stays as it was.
    ASSERT_TRUE(select("builtin.general"));
    model->editDraft([](AgentProfile& draft) { draft.instructions = "Changed."; });
    bool stored = true;
    ASSERT_TRUE(save(&stored));
    EXPECT_FALSE(stored);
    EXPECT_FALSE(model->error());
    EXPECT_FALSE(storedAgent("builtin.general"));
}

TEST_F(AgentsModelTest, RevertClosesANewProfileAndRestoresAStoredOne) {
    services->agents().save(profileNamed("A", "alpha"));
    ASSERT_TRUE(reload());
    model->newProfile();
    model->revert();
    EXPECT_FALSE(model->selectedID());
    EXPECT_FALSE(model->draft());
    // Any change of the store reloads: the closed editor stays closed.
    ASSERT_TRUE(reload());
    EXPECT_FALSE(model->selectedID());
    EXPECT_FALSE(model->draft());

    ASSERT_TRUE(select("A"));
    model->editDraft([](AgentProfile& draft) { draft.instructions = "Other."; });
    EXPECT_TRUE(model->isDirty());
    model->revert();
    EXPECT_EQ(model->selectedID(), "A");
    EXPECT_EQ(model->draft()->instructions, "Do careful work.");
    EXPECT_FALSE(model->isDirty());
}

TEST_F(AgentsModelTest, DuplicateStoresAnEditableCopyAndSelectsIt) {
    ASSERT_TRUE(reload());
    for (const char* expected : {"general-copy", "general-copy-2"}) {
        std::optional<AgentProfile> copy;
        ASSERT_TRUE(test::finished([&](auto done) {
            model->duplicate("builtin.general", [&, done](std::optional<AgentProfile> made) {
                copy = made;
                done();
            });
        }));
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->name, expected);
        EXPECT_FALSE(copy->builtIn);
        EXPECT_EQ(storedAgent(copy->id)->name, expected);
        EXPECT_EQ(model->selectedID(), copy->id);
        EXPECT_FALSE(model->isDirty());
    }
}

TEST_F(AgentsModelTest, DeleteRemovesTheProfileAndItsEvaluationRecord) {
    services->agents().save(profileNamed("A", "alpha"));
    services->store().put(AgentEvalProfile{"A", {{"C1", "Write a report", "", {}}}, {}}, "agent-evals", "A");
    ASSERT_TRUE(reload());
    ASSERT_TRUE(select("A"));
    EXPECT_EQ(model->evaluation()->cases.size(), 1u);
    ASSERT_TRUE(remove("A"));
    EXPECT_FALSE(storedAgent("A"));
    EXPECT_FALSE(services->store().get<AgentEvalProfile>("agent-evals", "A"));
    EXPECT_FALSE(model->isListed("A"));
    // The reload selected the first profile, whose record is an empty one of its own.
    ASSERT_TRUE(test::eventually([&] { return model->evaluation() && model->evaluation()->agentID == model->profiles().front().id; }));
    EXPECT_EQ(model->selectedID(), model->profiles().front().id);
    EXPECT_TRUE(model->evaluation()->cases.empty());
}

TEST_F(AgentsModelTest, ACaseAddedBeforeAnyRecordIsLoadedIsToldAsNotStored) {
    std::optional<bool> stored;
    model->addCase({"C1", "Write a report", "", {}}, [&](bool answer) { stored = answer; });
    ASSERT_TRUE(test::eventually([&] { return stored.has_value(); }));
    EXPECT_FALSE(*stored);
    ASSERT_TRUE(model->error());
    EXPECT_EQ(*model->error(),
              "The evaluation cases are not loaded yet, so nothing was changed. Try again in a moment.");
}

TEST_F(AgentsModelTest, ReloadKeepsADirtyDraftAndAnUnlistedSelection) {
    services->agents().save(profileNamed("A", "alpha"));
    ASSERT_TRUE(reload());
    ASSERT_TRUE(select("A"));
    model->editDraft([](AgentProfile& draft) { draft.instructions = "Mine."; });
    auto elsewhere = profileNamed("A", "alpha");
    elsewhere.instructions = "Changed elsewhere.";
    services->agents().save(elsewhere);
    ASSERT_TRUE(reload());
    EXPECT_EQ(model->draft()->instructions, "Mine.");
    EXPECT_EQ(model->savedDraft()->instructions, "Do careful work.");

    model->revert();
    ASSERT_TRUE(reload());
    EXPECT_EQ(model->draft()->instructions, "Changed elsewhere.");

    services->agents().remove("A");
    ASSERT_TRUE(reload());
    EXPECT_EQ(model->selectedID(), "A");
    EXPECT_TRUE(model->draft());
}

} // namespace
} // namespace tarq::features::agents
