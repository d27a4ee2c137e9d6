#include "features/settings/GeneralPane.h"
#include "features/settings/PrivacyPane.h"
#include "features/settings/StorageModel.h"
#include "features/settings/StoragePane.h"
#include "features/settings/tests/SettingsFixture.h"

#include "ui/Card.h"
#include "ui/SegmentedControl.h"
#include "ui/manage/AuditList.h"
#include "ui/tests/HeldPool.h"
#include "ui/tests/Shots.h"
#include "ui/tests/WindowActivation.h"

#include "ui/Background.h"

#include "persistence/Database.h"

#include "core/PathResolver.h"

#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <utility>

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
    EXPECT_TRUE(find<QWidget>(pane, "settings.storage.auditCaption")->isHidden())
        << "the list says that nothing was recorded";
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

// Pressed from the keyboard, a button that waits while its work runs keeps
// the keyboard: the focus comes back to it once the work is done, not left on
// the control after it.
TEST_F(StoragePaneTest, TheKeyboardStaysOnAButtonThroughItsWork) {
    StoragePane pane(settingsServices());
    pane.resize(1000, 1300);
    pane.show();
    ASSERT_TRUE(ui::test::activate(pane));
    ASSERT_TRUE(eventually([&] { return pane.storage().auditCount().has_value(); }));
    for (const auto& [button, file] : {std::pair{"settings.storage.export", "tarq-workflows-and-settings.json"},
                                       std::pair{"settings.storage.backup", "backup.sqlite"}}) {
        auto* pressed = find<QPushButton>(pane, button);
        pressed->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(pressed->hasFocus()) << button;
        panels->answer(outside / file);
        QTest::keyClick(pressed, Qt::Key_Space);
        ASSERT_TRUE(eventually([&] { return pane.findChild<QWidget*>("settings.storage.message") ||
                                            pane.findChild<QWidget*>("settings.storage.summary"); }))
            << button;
        ASSERT_TRUE(eventually([&] { return pressed->isEnabled(); })) << button;
        EXPECT_TRUE(pressed->hasFocus()) << button << ": the focus is on "
                                         << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    }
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
    EXPECT_EQ(textOf(pane, "settings.storage.auditCaption"), "All 5 entries, newest first");
    EXPECT_EQ(pane.findChildren<QWidget*>("auditList.row").size(), 5);
    shoot(pane, "settings-storage-audit", 1300);
}

// A file that is no export is named in one sentence, under the button that
// imported it, in view of a person who scrolled down to it.
TEST_F(StoragePaneTest, AFileThatIsNoExportIsToldBesideImport) {
    const QString start = "The file is not a valid TARQ export: ";
    const QString notAnExport =
        start + "it holds JSON, but not an export of workflows and settings.";
    struct Case {
        const char* label;
        std::string text;
        QString sentence;
    };
    const Case cases[] = {
        {"empty", "", start + "it is empty."},
        {"only blank lines", " \n\n", start + "it is empty."},
        {"cut off",
         "{\n  \"format\": \"tarqapp.automation.bundle\",\n  \"version\": 1,\n  \"workflows\": [",
         start + "its JSON text breaks off at line 4, column 17, before it is complete."},
        {"a bare word", "{\n  \"format\": tarq\n}",
         start +
             "at line 2, column 13, its JSON text has \u201Ctarq\u201D, which cannot stand there."},
        {"a missing comma", "{\"a\": 1 \"b\": 2}",
         start +
             "at line 1, column 9, its JSON text has \u201C\"\u201D, which cannot stand there."},
        {"a list", "[1, 2]", notAnExport},
        {"another object", "{\"hello\": 1}", notAnExport},
    };
    StoragePane pane(settingsServices());
    pane.setFixedSize(980 - 215 - 196, 620);
    pane.show();
    ASSERT_TRUE(eventually([&] { return pane.storage().auditCount().has_value(); }));
    auto* import = find<QPushButton>(pane, "settings.storage.import");
    QWidget* transferCard = import;
    while (transferCard && !qobject_cast<ui::Card*>(transferCard))
        transferCard = transferCard->parentWidget();
    ASSERT_NE(transferCard, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The person scrolled to the button; the page's top is out of view.
        pane.verticalScrollBar()->setValue(0);
        pane.ensureWidgetVisible(import);
        ASSERT_GT(pane.verticalScrollBar()->value(), 0);
        const auto file = outside / "import.json";
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << c.text;
        }
        panels->answer(file);
        const QString before = textOf(pane, "settings.storage.message");
        import->click();
        ASSERT_TRUE(eventually([&] {
            return !pane.storage().working() &&
                   pane.findChild<QWidget*>("settings.storage.message");
        }));
        EXPECT_EQ(textOf(pane, "settings.storage.message"), c.sentence)
            << "before: " << before.toStdString();
        EXPECT_TRUE(transferCard->isAncestorOf(find<QWidget>(pane, "settings.storage.message")))
            << "shown in the card of the Import button";
        ASSERT_TRUE(eventually([&] {
            auto* banner = pane.findChild<QWidget*>("settings.storage.message");
            return banner && pane.viewport()->rect().contains(QRect(
                                 banner->mapTo(pane.viewport(), QPoint(0, 0)), banner->size()));
        })) << "in view";
    }
    test::shootInWindow(pane, "settings-storage-import-error", "settings.storage.message");
}

TEST_F(StoragePaneTest, WritesAreToldInOneFormAndApprovalsInTheRunDetailsWords) {
    StoragePane pane(settingsServices());
    ASSERT_TRUE(eventually([&] { return pane.storage().auditCount().has_value(); }));
    const auto display = [](const std::filesystem::path& path) {
        return QString::fromStdString(PathResolver::shared().display(path.string()));
    };
    const auto backup = outside / "tarq-backup.sqlite";
    panels->answer(backup);
    find<QPushButton>(pane, "settings.storage.backup")->click();
    ASSERT_TRUE(eventually(
        [&] { return pane.findChild<QWidget*>("settings.storage.message") != nullptr; }));
    EXPECT_EQ(textOf(pane, "settings.storage.message"),
              "Backup written to " + display(backup) + ".");

    const auto bundle = outside / "bundle.json";
    panels->answer(bundle);
    find<QPushButton>(pane, "settings.storage.export")->click();
    ASSERT_TRUE(eventually([&] { return pane.storage().lastSummary().has_value(); }));
    EXPECT_EQ(pane.storage().lastSummary()->title, "Export written to " + display(bundle) + ".");

    const auto audit = outside / "tarq-audit.jsonl";
    panels->answer(audit);
    find<QPushButton>(pane, "settings.storage.exportAudit")->click();
    ASSERT_TRUE(eventually([&] {
        return pane.storage().message() && pane.storage().message()->operation == "exportAudit";
    }));
    EXPECT_EQ(textOf(pane, "settings.storage.message"),
              "Audit log written to " + display(audit) + ".");

    struct Case {
        AuditEntry::Kind kind;
        std::string detail;
        QString shown;
    };
    const std::string home = PathResolver::shared().home();
    const Case cases[] = {
        {AuditEntry::Kind::approvalGranted, "approveOnce: Write notes",
         "Allowed once: Write notes"},
        {AuditEntry::Kind::approvalGranted, "approveForRun: Write notes",
         "Allowed for this run: Write notes"},
        {AuditEntry::Kind::approvalGranted, "approvePersistent: Write " + home + "/notes",
         "Always allowed: Write ~/notes"},
        {AuditEntry::Kind::approvalGranted, "Approved filesystem.write for this run",
         "Approved filesystem.write for this run"},
        {AuditEntry::Kind::toolExecuted, "approveOnce: a tool's own words",
         "approveOnce: a tool's own words"},
    };
    for (const auto& c : cases) {
        AuditEntry entry;
        entry.kind = c.kind;
        entry.detail = c.detail;
        EXPECT_EQ(ui::AuditList::shownDetail(entry, home), c.shown) << c.detail;
    }
}

// Export, then a setting and a schedule's switch changed here, then the
// export imported: the person is asked first, a cancel writes nothing, and
// after the import the store and the screens hold the file's settings while
// the schedule keeps this computer's switch, also on a second import.
TEST_F(StoragePaneTest, AnImportAsksFirstThenEveryPaneShowsWhatIsStored) {
    auto& store = container->store();
    const auto schedule = [](bool enabled) {
        return JSONValue::object({{"name", "Every minute"}, {"enabled", enabled}});
    };
    store.put(schedule(true), "schedules", "minutely");
    QSignalSpy saved(app.get(), &ui::AppModel::settingsSaved);
    app->saveSettings();
    ASSERT_TRUE(saved.wait(60000));
    StoragePane pane(settingsServices());
    GeneralPane general(settingsServices());
    pane.show(); // seen, as the settings the file holds record
    ASSERT_TRUE(eventually([&] { return stored().retentionNoticeSeen && pane.storage().auditCount().has_value(); }));
    const auto file = outside / "tarq-workflows-and-settings.json";
    panels->answer(file);
    find<QPushButton>(pane, "settings.storage.export")->click();
    ASSERT_TRUE(eventually([&] { return pane.storage().lastSummary().has_value(); }));

    auto* appearance = find<ui::SegmentedControl>(general, "settings.appearance");
    appearance->button(1)->click(); // Light
    ASSERT_TRUE(eventually([&] { return stored().appearance == "light"; }));
    store.put(schedule(false), "schedules", "minutely");

    const auto import = [&](bool confirm) {
        auto asked = std::make_shared<QString>();
        panels->answer(file);
        test::pressInNextDialog(confirm ? "confirm.confirm" : "confirm.cancel",
                                [asked](QWidget& dialog) {
                                    *asked = textOf(dialog, "confirm.message");
                                    dialog.grab().save(QString::fromStdString(
                                        (ui::test::shotsFolder() / "settings-storage-import-question.png").string()));
                                });
        find<QPushButton>(pane, "settings.storage.import")->click();
        EXPECT_TRUE(eventually([&] { return !asked->isEmpty() && !pane.storage().working(); }));
        return *asked;
    };
    const QString question = import(false);
    EXPECT_TRUE(question.startsWith("This replaces your settings with the file's.")) << question.toStdString();
    EXPECT_EQ(stored().appearance, "light") << "a cancel writes nothing";

    EXPECT_EQ(import(true), question);
    ASSERT_TRUE(eventually([&] { return pane.storage().lastSummary() && pane.storage().lastSummary()->imported; }));
    EXPECT_EQ(stored().appearance, "system");
    EXPECT_TRUE(eventually([&] { return app->settings().appearance == "system"; })) << "held in memory as stored";
    EXPECT_EQ(appearance->currentIndex(), 0) << "the General pane shows System";
    EXPECT_EQ(store.get<JSONValue>("schedules", "minutely"), schedule(false)) << "this computer's switch";
    const auto& backup = pane.storage().lastSummary()->summary.backupFile;
    ASSERT_TRUE(backup.has_value());
    EXPECT_TRUE(std::filesystem::exists(*backup));
    EXPECT_TRUE(textOf(pane, "settings.storage.summary")
                    .contains(QString::fromStdString(PathResolver::shared().display(*backup))));
    shoot(pane, "settings-storage-imported-changes", 1400);

    // Again: nothing to replace, so nothing to ask, and the switch stays.
    panels->answer(file);
    find<QPushButton>(pane, "settings.storage.import")->click();
    ASSERT_TRUE(eventually([&] {
        return !pane.storage().working() &&
               textOf(pane, "settings.storage.summary").contains("Nothing changed: everything in the file was already here.");
    }));
    EXPECT_EQ(store.get<JSONValue>("schedules", "minutely"), schedule(false));
    shoot(pane, "settings-storage-imported", 1400);
}

// The question is planned once a setting changed a moment ago is stored:
// with the store's write held, nothing is read for it until the save lands.
// What is stored while the question is open makes the import ask again,
// naming the change; only what was confirmed is written.
TEST_F(StoragePaneTest, TheImportAsksAboutWhatItWillReallyReplace) {
    auto& store = container->store();
    QSignalSpy saved(app.get(), &ui::AppModel::settingsSaved);
    app->saveSettings();
    ASSERT_TRUE(saved.wait(60000));
    StoragePane pane(settingsServices());
    pane.show();
    ASSERT_TRUE(eventually([&] { return stored().retentionNoticeSeen && pane.storage().auditCount().has_value(); }));
    const auto file = outside / "tarq-workflows-and-settings.json";
    panels->answer(file);
    find<QPushButton>(pane, "settings.storage.export")->click();
    ASSERT_TRUE(eventually([&] { return pane.storage().lastSummary().has_value(); }));

    // A setting changed just before Import…, its save held behind another
    // writer of the database.
    auto blocker = std::make_unique<persistence::Database>(container->paths().database().string(), 5000);
    blocker->exec("BEGIN IMMEDIATE");
    app->editSettings([](services::AppSettings& settings) { settings.appearance = "dark"; });
    app->saveSettings();

    auto questions = std::make_shared<QStringList>();
    test::pressInNextDialog("confirm.confirm", [&store, questions](QWidget& first) {
        *questions << textOf(first, "confirm.message");
        // Meanwhile another window stores a setting of its own.
        store.put(JSONValue::object({{"appearance", "light"}, {"retentionNoticeSeen", true}}), "settings", "app");
        test::pressInNextDialog("confirm.confirm", [questions](QWidget& second) {
            *questions << textOf(second, "confirm.message");
            second.grab().save(QString::fromStdString(
                (ui::test::shotsFolder() / "settings-storage-import-asked-again.png").string()));
        });
    });
    // The file is read only once that save has landed.
    const qsizetype savesBefore = saved.count();
    std::optional<qsizetype> savesWhenRead;
    QObject::connect(&pane.storage(), &StorageModel::changed, &pane, [&] {
        if (!savesWhenRead && pane.storage().working() == "import")
            savesWhenRead = saved.count();
    });
    panels->answer(file);
    find<QPushButton>(pane, "settings.storage.import")->click();
    blocker->exec("ROLLBACK");
    blocker.reset();

    ASSERT_TRUE(eventually([&] { return questions->size() == 2 && !pane.storage().working(); }));
    ASSERT_TRUE(savesWhenRead);
    EXPECT_GT(*savesWhenRead, savesBefore)
        << "the file was read against settings a save was still changing";
    EXPECT_TRUE((*questions)[0].startsWith("This replaces your settings with the file's."))
        << (*questions)[0].toStdString();
    EXPECT_TRUE((*questions)[1].startsWith(
        "Something was stored while you were deciding, so the import was not "
        "made. This is what it would change now.\n\nThis replaces your settings"))
        << (*questions)[1].toStdString();
    ASSERT_TRUE(eventually([&] { return pane.storage().lastSummary() && pane.storage().lastSummary()->imported; }));
    EXPECT_EQ(stored().appearance, "system") << "the file's, as confirmed the second time";
}

// While an import runs the pane says how far it has got, and Cancel stops
// it before it changes anything.
TEST_F(StoragePaneTest, AnImportShowsItsProgressAndCanBeCancelled) {
    auto& store = container->store();
    store.put(JSONValue::object({{"name", "Mine"}}), "schedules", "mine");
    StoragePane pane(settingsServices());
    pane.show();
    ASSERT_TRUE(eventually([&] { return pane.storage().auditCount().has_value(); }));
    const auto file = outside / "tarq-workflows-and-settings.json";
    panels->answer(file);
    find<QPushButton>(pane, "settings.storage.export")->click();
    ASSERT_TRUE(eventually([&] { return pane.storage().lastSummary().has_value(); }));
    store.put(JSONValue::object({{"name", "Mine, renamed"}}), "schedules", "mine");

    // Held once confirmed, so the running import can be looked at.
    std::unique_ptr<ui::test::HeldPool> held;
    test::pressInNextDialog("confirm.confirm",
                            [&held](QWidget&) { held = std::make_unique<ui::test::HeldPool>(ui::backgroundPool()); });
    panels->answer(file);
    find<QPushButton>(pane, "settings.storage.import")->click();
    ASSERT_TRUE(eventually([&] { return held && pane.storage().importProgress().has_value(); }));
    auto* progress = find<QWidget>(pane, "settings.storage.importProgress");
    EXPECT_TRUE(progress->isVisibleTo(&pane));
    EXPECT_EQ(textOf(pane, "settings.storage.importProgress.text"), "Writing a backup of your database first…");
    auto* cancel = find<QPushButton>(pane, "settings.storage.cancelImport");
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_EQ(cancel->accessibleName(), "Cancel import");
    EXPECT_FALSE(find<QPushButton>(pane, "settings.storage.import")->isEnabled()) << "one import at a time";
    test::shootInWindow(pane, "settings-storage-import-progress", "settings.storage.importProgress");

    cancel->click();
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(cancel->text(), "Cancelling…");
    held->release();
    ASSERT_TRUE(eventually([&] { return !pane.storage().working() && pane.storage().message().has_value(); }));
    EXPECT_EQ(textOf(pane, "settings.storage.message"),
              "The import was stopped before it changed anything; everything is as it was.");
    EXPECT_FALSE(progress->isVisibleTo(&pane));
    EXPECT_EQ(store.get<JSONValue>("schedules", "mine"), JSONValue::object({{"name", "Mine, renamed"}}));
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::is_empty(container->paths().root / "backups", ignored) ||
                !std::filesystem::exists(container->paths().root / "backups"))
        << "no backup of an import not made";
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
