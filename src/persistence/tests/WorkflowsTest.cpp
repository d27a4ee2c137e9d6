#include "persistence/tests/StoreFixture.h"

#include "tests/support/Thrown.h"

#include <gmock/gmock.h>

namespace tarq::persistence {
namespace {

using test::StoreFixture;
using ::testing::ElementsAre;

class WorkflowsTest : public StoreFixture {
protected:
    std::int64_t save(const std::string& source, const std::string& format = "yaml",
                      const std::string& name = "A", const std::string& note = "") {
        return store().saveWorkflowVersion("w1", name, source, format, note);
    }
    std::vector<std::int64_t> versionNumbers(const std::string& id = "w1") {
        std::vector<std::int64_t> numbers;
        for (const auto& version : store().workflowVersions(id))
            numbers.push_back(version.version);
        return numbers;
    }
    std::int64_t versionRows() {
        return inspect().scalarInt("SELECT COUNT(*) FROM workflow_versions");
    }
};

TEST_F(WorkflowsTest, AFirstSaveCreatesVersionOne) {
    EXPECT_EQ(save("steps: []", "yaml", "A", "first"), 1);
    const auto row = store().workflow("w1");
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, (WorkflowRow{"w1", "A", 1, std::nullopt, m_now, m_now}));
    EXPECT_EQ(store().workflowVersion("w1"),
              (WorkflowVersionRow{"w1", 1, "steps: []", "yaml", "first", m_now}));
    EXPECT_THAT(changes(), ElementsAre(StoreChange::workflow("w1")));
}

TEST_F(WorkflowsTest, SavesNumberVersionsOnlyWhenSourceOrFormatChange) {
    save("v1");
    const Date created = m_now;
    advance(5);
    EXPECT_EQ(save("v1"), 1); // nothing changes, still announced
    EXPECT_EQ(store().workflow("w1")->updatedAt, created);
    EXPECT_EQ(save("v1", "yaml", "B"), 1); // a rename only
    EXPECT_EQ(store().workflow("w1")->name, "B");
    EXPECT_EQ(store().workflow("w1")->updatedAt, m_now);
    EXPECT_EQ(versionRows(), 1);

    EXPECT_EQ(save("v1", "json", "B"), 2); // the format is part of the content
    EXPECT_EQ(save("v3", "json", "B"), 3);
    EXPECT_THAT(versionNumbers(), ElementsAre(3, 2, 1));
    EXPECT_EQ(changes().size(), 5u);

    const auto row = *store().workflow("w1");
    EXPECT_EQ(row.currentVersion, 3);
    EXPECT_EQ(row.createdAt, created);
}

TEST_F(WorkflowsTest, ANewNumberFollowsTheHighestVersionNotTheCurrentOne) {
    save("v1");
    save("v2");
    inspect().run("UPDATE workflows SET current_version = 1");
    EXPECT_EQ(save("v1"), 1); // equal to the current version: no new one
    EXPECT_EQ(save("v3"), 3);
}

// A save names the version its text was edited from: over any other one it
// writes nothing and says which version stands, unless nothing would change.
TEST_F(WorkflowsTest, ASaveOnTopOfAnUnseenVersionWritesNothing) {
    const struct {
        const char* label;
        std::int64_t seen;
        std::string source;
        std::expected<std::int64_t, UnseenVersion> expected;
    } cases[] = {
        {"on the current version", 2, "mine", 3},
        {"on an older version", 1, "mine", std::unexpected(UnseenVersion{2})},
        {"on a version not stored yet", 5, "mine", std::unexpected(UnseenVersion{2})},
        {"the current text again", 1, "v2", 2},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.label);
        ASSERT_TRUE(store().deleteWorkflow("w1") || versionRows() == 0);
        save("v1");
        save("v2");
        changes();
        EXPECT_EQ(store().saveWorkflowVersion("w1", "A", each.source, "yaml", "", each.seen),
                  each.expected);
        const bool written = each.expected && *each.expected == 3;
        EXPECT_EQ(versionRows(), written ? 3 : 2);
        EXPECT_EQ(store().workflow("w1")->currentVersion, written ? 3 : 2);
        EXPECT_EQ(changes().size(), each.expected ? 1u : 0u) << "a refusal announces nothing";
    }
    // A workflow deleted meanwhile comes back with the edits.
    ASSERT_TRUE(store().deleteWorkflow("w1"));
    EXPECT_EQ(store().saveWorkflowVersion("w1", "A", "mine", "yaml", "", 4), 1);
}

TEST_F(WorkflowsTest, RefusesAnEmptyIdOrAnUnknownFormatAndWritesNothing) {
    const struct {
        std::string id;
        std::string format;
        std::string message;
    } cases[] = {
        {"", "yaml", "workflowID cannot be empty"},
        {"w1", "YAML", "format must be yaml or json (got YAML)"},
        {"w1", "yml", "format must be yaml or json (got yml)"},
    };
    for (const auto& c : cases) {
        auto error = tarq::test::thrown<StoreError>(
            [&] { store().saveWorkflowVersion(c.id, "A", "s", c.format, ""); });
        ASSERT_TRUE(error) << c.format;
        EXPECT_EQ(*error, StoreError::invalidArgument(c.message));
    }
    EXPECT_TRUE(store().workflows().empty());
    EXPECT_TRUE(changes().empty());
    EXPECT_EQ(store().saveWorkflowVersion("w2", "", "", "json", ""), 1);
}

TEST_F(WorkflowsTest, ReadsAVersionByNumberOrTheCurrentOne) {
    save("v1");
    save("v2");
    save("v3");
    EXPECT_EQ(store().workflowSource("w1"), "v3");
    EXPECT_EQ(store().workflowSource("w1", 2), "v2");
    EXPECT_EQ(store().workflowVersion("w1", 9), std::nullopt);
    EXPECT_EQ(store().workflowSource("w9"), std::nullopt);
    EXPECT_TRUE(store().workflowVersions("w9").empty());
    EXPECT_EQ(store().workflowVersion("w1", 2)->id(), "w1@2");
}

TEST_F(WorkflowsTest, PublishMarksAnExistingVersionOrClearsTheMark) {
    save("v1");
    save("v2");
    save("v3");
    changes();
    advance(7);
    store().publish("w1", 2);
    EXPECT_EQ(store().workflow("w1")->publishedVersion, 2);
    EXPECT_EQ(store().workflow("w1")->updatedAt, m_now);
    store().publish("w1", std::nullopt);
    EXPECT_EQ(store().workflow("w1")->publishedVersion, std::nullopt);
    EXPECT_EQ(changes().size(), 2u);

    store().publish("w1", 2);
    changes();
    auto missingVersion = tarq::test::thrown<StoreError>([&] { store().publish("w1", 9); });
    ASSERT_TRUE(missingVersion);
    EXPECT_STREQ(missingVersion->what(), "Version 9 of workflow w1 was not found.");
    auto missingWorkflow = tarq::test::thrown<StoreError>([&] { store().publish("w9", 1); });
    ASSERT_TRUE(missingWorkflow);
    EXPECT_STREQ(missingWorkflow->what(), "Workflow w9 was not found.");
    EXPECT_EQ(store().workflow("w1")->publishedVersion, 2);
    EXPECT_TRUE(changes().empty());
}

TEST_F(WorkflowsTest, ListsLatestUpdateFirstThenById) {
    store().saveWorkflowVersion("b", "B", "s", "yaml", "");
    store().saveWorkflowVersion("a", "A", "s", "yaml", "");
    advance(1);
    store().saveWorkflowVersion("c", "C", "s", "yaml", "");
    std::vector<std::string> ids;
    for (const auto& row : store().workflows())
        ids.push_back(row.id);
    EXPECT_THAT(ids, ElementsAre("c", "a", "b"));

    advance(1);
    store().publish("b", 1);
    EXPECT_EQ(store().workflows().front().id, "b");
}

TEST_F(WorkflowsTest, DeleteTakesTheVersionsAlongAndAnnouncesOnce) {
    save("v1");
    save("v2");
    changes();
    EXPECT_TRUE(store().deleteWorkflow("w1"));
    EXPECT_EQ(versionRows(), 0);
    EXPECT_THAT(changes(), ElementsAre(StoreChange::workflow("w1")));
    EXPECT_FALSE(store().deleteWorkflow("w1"));
    EXPECT_TRUE(changes().empty());
}

TEST_F(WorkflowsTest, InsertVersionRefusesATakenNumberOrAnUnknownWorkflow) {
    save("v1");
    auto taken = tarq::test::thrown<SQLiteError>([&] {
        store().insertVersion({"w1", 1, "x", "yaml", "", m_now});
    });
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->code, 1555); // SQLITE_CONSTRAINT_PRIMARYKEY
    auto orphan = tarq::test::thrown<SQLiteError>([&] {
        store().insertVersion({"w9", 1, "x", "yaml", "", m_now});
    });
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->code, 787); // SQLITE_CONSTRAINT_FOREIGNKEY
}

TEST(WorkflowRowTest, JSONFormLeavesOutAnAbsentPublishedVersionAndRequiresTheNote) {
    const WorkflowRow row{
        "w1", "A", 2, std::nullopt, Date::fromReferenceSeconds(5), Date::fromReferenceSeconds(1)};
    const JSONValue json = encode(row);
    EXPECT_EQ(json.serialized(),
              R"({"createdAt":1.0,"currentVersion":2,"id":"w1","name":"A","updatedAt":5.0})");
    EXPECT_EQ(decode<WorkflowRow>(json), row);

    JSONValue version = encode(WorkflowVersionRow{"w1", 1, "s", "yaml", "", Date()});
    EXPECT_EQ(version.find("note")->stringValue(), "");
    version.remove("note");
    EXPECT_THROW(decode<WorkflowVersionRow>(version), DecodingError);
}

} // namespace
} // namespace tarq::persistence
