#include "features/settings/MemoryModel.h"

#include "features/settings/tests/SettingsFixture.h"

#include "ui/Background.h"

#include "core/Redactor.h"
#include "persistence/Database.h"

#include "tests/support/TempDir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace tarq::features::settings {
namespace {

using test::eventually;

MemoryRecord memory(const std::string& id, MemoryScope scope, double createdAt, bool approved = false,
                    const std::string& text = "Prefers tabs") {
    MemoryRecord made;
    made.id = id;
    made.scope = std::move(scope);
    made.kind = "preference";
    made.text = text;
    made.provenance = "run:" + id;
    made.approved = approved;
    made.createdAt = Date::fromReferenceSeconds(createdAt);
    return made;
}

std::vector<std::string> ids(const MemoryModel& model) {
    std::vector<std::string> found;
    for (const auto& record : model.records())
        found.push_back(record.id);
    return found;
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct MemoryModelTest : test::SettingsFixture {
    services::StoreMemory& store() { return container->memory(); }
    // Reloads and waits for the answer.
    void reloaded(MemoryModel& model) {
        QSignalSpy changed(&model, &MemoryModel::changed);
        model.reload();
        ASSERT_TRUE(model.isLoaded() || changed.wait(30000));
        ui::backgroundPool().waitForDone();
        QCoreApplication::processEvents();
    }
    tarq::test::TempDir outside;
};

TEST_F(MemoryModelTest, ListsNewestFirstAndApprovalRenewsTheTieBreak) {
    MemoryModel model(store());
    EXPECT_FALSE(model.isLoaded());
    reloaded(model);
    EXPECT_TRUE(model.isLoaded()) << "an empty memory is loaded too";
    EXPECT_TRUE(model.records().empty());

    // Stored in an order unlike the display order.
    store().save(memory("new", MemoryScope::Workflow{"wf-9"}, 900));
    store().save(memory("old", MemoryScope::Agent{"coder"}, 100));
    store().save(memory("waiting", MemoryScope::User{}, 500));
    store().save(memory("tied", MemoryScope::Session{"run-1"}, 500));
    reloaded(model);
    // Equal createdAt: the more recently updated first.
    EXPECT_EQ(ids(model), (std::vector<std::string>{"new", "tied", "waiting", "old"}));
    EXPECT_EQ(model.pendingCount(), 1);

    model.approve("waiting");
    ASSERT_TRUE(eventually([&] { return model.pendingCount() == 0; }));
    EXPECT_EQ(ids(model), (std::vector<std::string>{"new", "waiting", "tied", "old"}));

    // Approving a record deleted meanwhile changes nothing.
    model.approve("gone");
    model.remove("tied");
    ASSERT_TRUE(eventually([&] { return model.records().size() == 3; }));
    EXPECT_EQ(ids(model), (std::vector<std::string>{"new", "waiting", "old"}));
}

TEST_F(MemoryModelTest, DeleteAllRemovesEveryStoredRecordAndReloadsOnce) {
    for (int index = 0; index < 30; ++index)
        store().save(memory("m" + std::to_string(index), MemoryScope::User{}, index));
    MemoryModel model(store());
    reloaded(model);
    ASSERT_EQ(model.records().size(), 30U);

    int emptied = 0;
    QObject::connect(&model, &MemoryModel::changed, [&] {
        if (model.records().empty())
            ++emptied;
    });
    model.deleteAll();
    EXPECT_TRUE(model.isDeletingAll());
    model.reload(); // asked for mid-loop: held, the loop ends with one reload
    ASSERT_TRUE(eventually([&] { return !model.isDeletingAll() && model.records().empty(); }));
    ui::backgroundPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(store().all().empty());
    EXPECT_EQ(emptied, 1);
}

// A reload asked for while the loop runs would show a list the loop is about
// to empty. The loop is held at its first delete by another connection's
// write lock, with a record stored behind the model's back, so an unheld
// reload would show four records.
TEST_F(MemoryModelTest, ReloadsAskedForDuringDeleteAllWaitForItsEnd) {
    for (int index = 0; index < 3; ++index)
        store().save(memory("m" + std::to_string(index), MemoryScope::User{}, index));
    MemoryModel model(store());
    reloaded(model);
    ASSERT_EQ(model.records().size(), 3U);
    store().save(memory("late", MemoryScope::User{}, 10));

    std::vector<std::size_t> shown;
    QObject::connect(&model, &MemoryModel::changed, [&] { shown.push_back(model.records().size()); });
    persistence::Database blocker(m_paths.database().string(), 0);
    blocker.exec("BEGIN IMMEDIATE");
    model.deleteAll();
    model.reload();
    // Only the blocked loop is left on the pool once any reload has run.
    ASSERT_TRUE(eventually([] { return ui::backgroundPool().activeThreadCount() <= 1; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.isDeletingAll());
    EXPECT_EQ(model.records().size(), 3U) << "no reload ran during the loop";

    blocker.exec("ROLLBACK");
    ASSERT_TRUE(eventually([&] { return !model.isDeletingAll() && model.records().empty(); }));
    EXPECT_TRUE(store().all().empty());
    EXPECT_EQ(std::ranges::count(shown, 4U), 0);
}

TEST(MemoryScopeLabelTest, NamesEachScope) {
    const std::vector<std::tuple<std::string, MemoryScope, QString, std::string>> cases{
        {"session", MemoryScope::Session{"run-1"}, "One conversation", "bubble.left"},
        {"workflow", MemoryScope::Workflow{"wf/1"}, "Workflow wf/1", "point.3.connected.trianglepath.dotted"},
        {"agent", MemoryScope::Agent{"coder"}, "Agent coder", "person"},
        {"user", MemoryScope::User{}, "All your runs", "person.crop.circle"},
    };
    for (const auto& [label, scope, text, symbol] : cases) {
        const auto made = MemoryModel::scopeLabel(scope);
        EXPECT_EQ(made.text, text) << label;
        EXPECT_EQ(made.symbol, symbol) << label;
    }
}

TEST_F(MemoryModelTest, ExportsRedactedSortedJSONOwnerOnly) {
    const std::string secret = "hunter2-memory-secret-value";
    Redactor::shared().registerSecret(secret);
    // 2024-05-01T12:00:00Z is 736257600 seconds after 2001; the fraction is dropped.
    store().save(memory("a/1", MemoryScope::Workflow{"wf-9"}, 736257600.75, false,
                        "Deploys to https://example.org/app with " + secret));
    store().save(memory("u", MemoryScope::User{}, 736257500, true, "Answers in English"));
    MemoryModel model(store());
    reloaded(model);
    Redactor::shared().unregisterSecret(secret);
    ASSERT_EQ(model.records().size(), 2U);
    EXPECT_EQ(model.records()[0].text.find(secret), std::string::npos) << "drawn redacted";

    const std::string json = model.exportJSON();
    EXPECT_EQ(json.find(secret), std::string::npos) << json;
    EXPECT_EQ(json, R"([
  {
    "approved" : false,
    "createdAt" : "2024-05-01T12:00:00Z",
    "id" : "a/1",
    "kind" : "preference",
    "provenance" : "run:a/1",
    "scope" : {
      "workflow" : {
        "_0" : "wf-9"
      }
    },
    "text" : "Deploys to https://example.org/app with «redacted»"
  },
  {
    "approved" : true,
    "createdAt" : "2024-05-01T11:58:20Z",
    "id" : "u",
    "kind" : "preference",
    "provenance" : "run:u",
    "scope" : {
      "user" : {}
    },
    "text" : "Answers in English"
  }
])");
    EXPECT_NE(json.find("https://example.org/app"), std::string::npos);

    // A cancel writes nothing; a failure stays until a success clears it.
    const auto file = outside / "tarq-memory.json";
    model.exportTo(std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file));
    model.exportTo(outside / "missing" / "tarq-memory.json");
    ASSERT_TRUE(model.exportError().has_value());
    model.exportTo(std::nullopt);
    EXPECT_TRUE(model.exportError().has_value());
    model.exportTo(file);
    EXPECT_FALSE(model.exportError().has_value());
    EXPECT_EQ(readAll(file), json);
    struct stat status {};
    ::stat(file.c_str(), &status);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
}

} // namespace
} // namespace tarq::features::settings
