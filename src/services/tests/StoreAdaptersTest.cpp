#include "services/BuiltInAgents.h"
#include "services/StoreAgentDirectory.h"
#include "services/StoreCheckpoints.h"
#include "services/StoreMemory.h"

#include "platform/InMemorySignal.h"

#include "core/Redactor.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace tarq::services {
namespace {

using persistence::TARQStore;
using Names = std::vector<std::string>;

AgentProfile profile(std::string id, std::string name, bool builtIn = false) {
    AgentProfile made = BuiltInAgents::all().front();
    made.id = std::move(id);
    made.name = std::move(name);
    made.builtIn = builtIn;
    return made;
}

TEST(StoreAgentDirectoryTest, BuiltInsComeFirstThenStoredProfilesByName) {
    auto store = TARQStore::inMemory();
    StoreAgentDirectory directory(*store);
    EXPECT_EQ(directory.profileNames(),
              (Names{"general", "file-organizer", "research-analyst", "code-reviewer", "verifier"}));
    EXPECT_EQ(directory.profile("builtin.general"), BuiltInAgents::all().front());
    EXPECT_EQ(directory.profile("general"), BuiltInAgents::all().front());
    EXPECT_EQ(directory.profile("General"), std::nullopt);

    directory.save(profile("u1", "zeta"));
    directory.save(profile("u2", "Alpha"));
    directory.save(profile("u3", "alpha"));
    directory.save(profile("u4", "general")); // does not hide the built-in
    directory.save(profile("builtin.verifier", "Checker", true));
    EXPECT_EQ(directory.profileNames(),
              (Names{"general", "file-organizer", "research-analyst", "code-reviewer", "Alpha",
                     "Checker", "alpha", "general", "zeta"}));
    EXPECT_EQ(directory.profile("general")->id, "builtin.general");
    EXPECT_FALSE(directory.profile("Checker")->builtIn);

    directory.remove("builtin.verifier");
    directory.remove("builtin.general"); // never overridden: nothing changes
    EXPECT_EQ(directory.profileNames().at(4), "verifier");
    EXPECT_THROW(directory.save(profile("", "nameless")), persistence::StoreError);
}

agent::AgentCheckpoint checkpoint(std::string runID, std::int64_t turn, std::string said) {
    agent::AgentCheckpoint made;
    made.runID = std::move(runID);
    made.turn = turn;
    made.messages = {LLMMessage::user(std::move(said))};
    made.usage.tokens.inputTokens = 12;
    return made;
}

TEST(StoreCheckpointsTest, KeepsTheLatestPerRunRedactedAndForgetsOnClear) {
    auto store = TARQStore::inMemory();
    StoreCheckpoints checkpoints(*store);
    EXPECT_EQ(checkpoints.load("run"), std::nullopt);
    checkpoints.clear("unknown");

    Redactor::shared().registerSecret("hunter2-checkpoint-secret");
    checkpoints.save(checkpoint("run", 1, "first"));
    checkpoints.save(checkpoint("run", 2, "use hunter2-checkpoint-secret now"));
    EXPECT_EQ(store->count("agent-checkpoints"), 1);
    const auto loaded = checkpoints.load("run");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->turn, 2);
    EXPECT_EQ(loaded->usage.tokens.inputTokens, 12);
    EXPECT_EQ(loaded->messages.at(0).text().find("hunter2"), std::string::npos);

    checkpoints.clear("run");
    EXPECT_EQ(checkpoints.load("run"), std::nullopt);
    // A document in another layout reads as none.
    store->put(JSONValue::object({{"runID", "old"}}), "agent-checkpoints", "old");
    EXPECT_EQ(checkpoints.load("old"), std::nullopt);
}

std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(StoreCheckpointsTest, AClearedCheckpointLeavesNoCopyInTheFile) {
    test::TempDir temp;
    const auto file = temp / "tarq.sqlite";
    const std::string marker = "plain-marker-of-a-cleared-checkpoint";
    {
        TARQStore store(file, std::make_shared<platform::InMemorySignal>());
        StoreCheckpoints checkpoints(store);
        // Neighbours keep the page in use, so only the freed cell could hold a copy.
        checkpoints.save(checkpoint("before", 1, "short"));
        checkpoints.save(checkpoint("run", 1, marker));
        checkpoints.save(checkpoint("after", 1, "short"));
        checkpoints.clear("run");
    }
    EXPECT_EQ(fileBytes(file).find(marker), std::string::npos);
}

MemoryRecord memory(std::string id, MemoryScope scope, std::string text) {
    MemoryRecord made;
    made.id = std::move(id);
    made.scope = std::move(scope);
    made.kind = "fact";
    made.text = std::move(text);
    return made;
}

std::vector<std::string> ids(const std::vector<MemoryRecord>& records) {
    std::vector<std::string> out;
    for (const auto& record : records)
        out.push_back(record.id);
    return out;
}

TEST(StoreMemoryTest, AnswersTheRequestedScopesNewestFirst) {
    auto store = TARQStore::inMemory();
    double clock = 100;
    store->setClock([&] { return Date::fromReferenceSeconds(clock += 1); });
    StoreMemory memories(*store);
    memories.save(memory("u", MemoryScope::User{}, "likes tea"));
    memories.save(memory("s1", MemoryScope::Session{"one"}, "a"));
    memories.save(memory("s2", MemoryScope::Session{"two"}, "b"));
    memories.save(memory("w", MemoryScope::Workflow{"one"}, "c"));

    EXPECT_TRUE(memories.memories({}).empty());
    EXPECT_EQ(ids(memories.memories({MemoryScope::User{}, MemoryScope::Session{"one"},
                                     MemoryScope::User{}})),
              (Names{"s1", "u"}));

    memories.approve("missing");
    memories.approve("u");
    EXPECT_EQ(ids(memories.all()), (Names{"u", "w", "s2", "s1"}));
    const auto approved = memories.all().front();
    EXPECT_TRUE(approved.approved);
    EXPECT_EQ(approved.text, "likes tea");

    Redactor::shared().registerSecret("memory-secret-31415");
    memories.save(memory("s1", MemoryScope::Session{"one"}, "key memory-secret-31415"));
    EXPECT_EQ(memories.all().front().text.find("31415"), std::string::npos);
    memories.remove("s1");
    EXPECT_EQ(ids(memories.all()), (Names{"u", "w", "s2"}));
}

} // namespace
} // namespace tarq::services
