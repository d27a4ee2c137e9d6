#include "features/settings/PrivacyPane.h"
#include "features/settings/StorageModel.h"
#include "features/settings/StoragePane.h"
#include "features/settings/tests/SettingsFixture.h"

#include "ui/Card.h"
#include "ui/tests/Shots.h"

#include "core/PathResolver.h"

#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QSpinBox>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tarq::features::settings {
namespace {

using test::eventually;
using test::find;
using test::textOf;

struct StoragePaneTest : test::SettingsFixture {
    void shoot(QWidget& pane, const std::string& name, int height) {
        pane.setFixedSize(1000, height);
        for (bool dark : {false, true})
            ui::ShotRenderer::render(pane, {1000, height}, dark, 0.1,
                                     ui::test::shotsFolder() / (name + (dark ? "-dark.png" : "-light.png")));
    }
    tarq::test::TempDir outside;
};

TEST_F(StoragePaneTest, SaysWhatIsRemovedEveryDayAndCountsAsSeenOnceShown) {
    StoragePane pane(settingsServices());
    EXPECT_EQ(textOf(pane, "settings.storage.pruneSentence"), "Runs older than 90 days are removed every day.");
    EXPECT_EQ(textOf(pane, "settings.storage.lastPruned"), "No removal pass has run yet.");
    EXPECT_FALSE(app->settings().retentionNoticeSeen) << "built is not seen";

    auto* retention = find<QSpinBox>(pane, "settings.storage.retention");
    retention->setValue(1);
    EXPECT_EQ(app->settings().retentionDays, 1);
    EXPECT_EQ(textOf(pane, "settings.storage.pruneSentence"), "Runs older than 1 day are removed every day.");
    auto* daily = find<QAbstractButton>(pane, "settings.storage.pruneDaily");
    EXPECT_TRUE(daily->isChecked());
    daily->click();
    EXPECT_FALSE(app->settings().pruneHistoryDaily);
    EXPECT_EQ(textOf(pane, "settings.storage.pruneSentence"), "Finished runs are kept until you delete them.");
    app->editSettings([](services::AppSettings& settings) { settings.historyPrunedAt = Date::now(); });
    EXPECT_TRUE(textOf(pane, "settings.storage.lastPruned").startsWith("Last removal pass: "));

    EXPECT_FALSE(app->settings().retentionNoticeSeen);
    pane.show();
    EXPECT_TRUE(app->settings().retentionNoticeSeen) << "shown is seen";
    shoot(pane, "settings-storage-history", 1400);
}

TEST_F(StoragePaneTest, BacksUpVerifiesAndExportsThroughThePanels) {
    StoragePane pane(settingsServices());
    EXPECT_EQ(textOf(pane, "settings.storage.artifacts").contains("…"), true);
    shoot(pane, "settings-storage-loading", 1200);
    ASSERT_TRUE(eventually([&] { return pane.storage().auditCount().has_value(); }));
    EXPECT_EQ(textOf(pane, "settings.storage.auditCaption"), "Last 0 entries, newest first");
    EXPECT_EQ(textOf(pane, "auditList.empty"), "Nothing has been recorded yet.");

    const auto backup = outside / "backup.sqlite";
    panels->answer(backup);
    find<QPushButton>(pane, "settings.storage.backup")->click();
    ASSERT_TRUE(eventually([&] { return pane.findChild<QWidget*>("settings.storage.message") != nullptr; }));
    EXPECT_TRUE(textOf(pane, "settings.storage.message").startsWith("Backup written to ")) << textOf(pane, "settings.storage.message").toStdString();
    ASSERT_FALSE(panels->questions().empty());
    EXPECT_EQ(panels->questions().back().proposedName, StoragePane::proposedBackupName());
    EXPECT_TRUE(std::filesystem::exists(backup));

    find<QPushButton>(pane, "settings.storage.verify")->click();
    ASSERT_TRUE(eventually([&] { return pane.findChild<QWidget*>("settings.storage.verification") != nullptr; }));
    EXPECT_TRUE(textOf(pane, "settings.storage.verification").startsWith("The chain is intact: 0 entries verified."));

    panels->answer(outside / "tarq-workflows-and-settings.json");
    find<QPushButton>(pane, "settings.storage.export")->click();
    ASSERT_TRUE(eventually([&] { return pane.findChild<QWidget*>("settings.storage.summary") != nullptr; }));
    EXPECT_TRUE(textOf(pane, "settings.storage.summary").contains("Grants, API keys and run history are never part of an export."));
    EXPECT_EQ(panels->questions().back().proposedName, "tarq-workflows-and-settings.json");
    shoot(pane, "settings-storage", 1300);

    // A cancelled panel changes nothing.
    const auto asked = panels->questions().size();
    find<QPushButton>(pane, "settings.storage.exportAudit")->click();
    EXPECT_EQ(panels->questions().size(), asked + 1);
    EXPECT_EQ(panels->questions().back().proposedName, "tarq-audit.jsonl");
}

TEST_F(StoragePaneTest, TheAuditCardListsTheNewestEntries) {
    for (int index = 0; index < 5; ++index) {
        AuditEntry entry;
        entry.id = "audit-" + std::to_string(index);
        entry.timestamp = Date::now();
        entry.kind = index % 2 ? AuditEntry::Kind::toolExecuted : AuditEntry::Kind::approvalGranted;
        entry.toolID = "filesystem.write";
        entry.tier = ApprovalTier::reversibleWrite;
        entry.detail = "Wrote " + PathResolver::shared().home() + "/notes/" + std::to_string(index) + ".txt";
        entry.data = JSONValue::object();
        container->audit().append(entry);
    }
    StoragePane pane(settingsServices());
    ASSERT_TRUE(eventually([&] { return pane.storage().auditCount() == 5; }));
    EXPECT_EQ(textOf(pane, "settings.storage.auditCaption"), "Last 5 entries, newest first");
    EXPECT_EQ(pane.findChildren<QWidget*>("auditList.row").size(), 5);
    shoot(pane, "settings-storage-audit", 1300);
}

TEST(StoragePaneNameTest, TheBackupNameCarriesTheUTCDate) {
    const QString name = StoragePane::proposedBackupName();
    EXPECT_TRUE(QRegularExpression("^tarq-backup-\\d{4}-\\d{2}-\\d{2}\\.sqlite$").match(name).hasMatch()) << name.toStdString();
}

TEST_F(StoragePaneTest, PrivacyDeletesHistoryOnlyAfterTheChoice) {
    auto& store = container->store();
    store.saveRun(test::runEnded("finished", RunStatus::succeeded, 0));
    store.saveRun(test::runEnded("live", RunStatus::running, 0));

    PrivacyPane pane(settingsServices());
    shoot(pane, "settings-privacy", 1150);
    auto* remove = find<QPushButton>(pane, "settings.privacy.deleteHistory");

    test::answerNextDialog(false);
    remove->click();
    EXPECT_EQ(pane.storage().working(), std::nullopt);
    EXPECT_TRUE(store.run("finished").has_value());

    // The retention period keeps a run finished just now.
    test::answerNextDialog(true);
    remove->click();
    EXPECT_FALSE(remove->isEnabled()) << "one deletion at a time";
    ASSERT_TRUE(eventually([&] { return !pane.storage().working() && remove->isEnabled(); }));
    EXPECT_EQ(textOf(pane, "settings.privacy.message"), "0 runs deleted from the history.");
    EXPECT_TRUE(store.run("finished").has_value());

    // "Delete every finished run" keeps only the live one, and is the last
    // removal pass from then on.
    const Date longAgo = Date::fromUnixSeconds(1'600'000'000);
    app->editSettings([&](services::AppSettings& settings) { settings.historyPrunedAt = longAgo; });
    StoragePane storage(settingsServices());
    const QString before = textOf(storage, "settings.storage.lastPruned");
    const Date asked = Date::now();
    test::pressInNextDialog("confirm.alternative");
    remove->click();
    ASSERT_TRUE(eventually([&] { return !store.run("finished").has_value() && !pane.storage().working(); }));
    EXPECT_TRUE(store.run("live").has_value());
    EXPECT_EQ(textOf(pane, "settings.privacy.message"), "1 run deleted from the history.");
    ASSERT_TRUE(app->settings().historyPrunedAt.has_value());
    EXPECT_GE(*app->settings().historyPrunedAt, asked);
    EXPECT_NE(textOf(storage, "settings.storage.lastPruned"), before);
}

} // namespace
} // namespace tarq::features::settings
