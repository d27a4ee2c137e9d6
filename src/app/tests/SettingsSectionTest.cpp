// The Settings section driven in the running application: Storage's backup,
// verification and export through the shell's file pickers, Diagnostics' copy,
// and the memory panel in Privacy approving a record and deleting them all.

#include "app/tests/DriveSupport.h"

#include "features/settings/DiagnosticsPane.h"
#include "features/settings/MemoryPanel.h"
#include "features/settings/SettingsView.h"

#include "ui/Badges.h"

#include "services/TARQServices.h"

#include "core/PathResolver.h"

#include <QClipboard>

#include <fstream>

namespace tarq::app {
namespace {

using features::settings::SettingsTab;
using features::settings::SettingsView;
using fixtures::kDriveWait;
using fixtures::labelText;

constexpr int kWait = kDriveWait;

QString textOf(const QWidget* root, const QString& name) { return labelText(root, name); }

MemoryRecord waitingRecord(const std::string& id, double createdAt) {
    MemoryRecord made;
    made.id = id;
    made.scope = MemoryScope::User{};
    made.kind = "preference";
    made.text = "Prefers short paragraphs in " + id + ".";
    made.provenance = "run:7f3c";
    made.approved = false;
    made.createdAt = Date::fromReferenceSeconds(createdAt);
    return made;
}

struct SettingsDrive : fixtures::SectionDrive {
    void SetUp() override {
        open(ui::AppSection::settings);
        if (HasFatalFailure())
            return;
        ASSERT_NE(settings(), nullptr);
    }
    SettingsView* settings() const {
        auto* shown = qobject_cast<SettingsView*>(root->screen());
        return shown ? shown : root->screen()->findChild<SettingsView*>();
    }
    // Opens `tab` by its sidebar row, as a click does.
    QWidget* openTab(SettingsTab tab) {
        auto* row = settings()->findChild<QAbstractButton*>(
            "settings.tab." + QString::fromUtf8(features::settings::rawValue(tab).data()));
        EXPECT_NE(row, nullptr);
        if (!row)
            return nullptr;
        QTest::mouseClick(row, Qt::LeftButton);
        EXPECT_EQ(settings()->tab(), tab);
        return settings()->pane();
    }
    template <class T = QAbstractButton> T* find(const QString& name) const {
        auto* found = settings()->pane()->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    bool shows(const QString& name) const { return settings()->pane()->findChild<QWidget*>(name) != nullptr; }
};

bool isSQLiteDatabase(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string header(16, '\0');
    file.read(header.data(), 16);
    return file && header == std::string("SQLite format 3\0", 16);
}

TEST_F(SettingsDrive, StorageBacksUpVerifiesAndExports) {
    openTab(SettingsTab::storage);
    ASSERT_TRUE(QTest::qWaitFor([&] { return textOf(settings()->pane(), "settings.storage.auditCaption").startsWith("Last "); }, kWait));

    const auto backup = outside / "tarq-backup.sqlite";
    panels->answer(backup);
    QTest::mouseClick(find("settings.storage.backup"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("settings.storage.message"); }, kWait));
    EXPECT_EQ(textOf(settings()->pane(), "settings.storage.message"),
              "Backup written to " + QString::fromStdString(PathResolver::shared().display(backup.string())) + ".");
    EXPECT_EQ(panels->questions().back().kind, ui::ScriptedFilePanels::Question::Kind::saveFile);
    EXPECT_TRUE(isSQLiteDatabase(backup));

    auto* verify = find("settings.storage.verify");
    QTest::mouseClick(verify, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("settings.storage.verification"); }, kWait));
    EXPECT_TRUE(textOf(settings()->pane(), "settings.storage.verification").startsWith("The chain is intact: "))
        << textOf(settings()->pane(), "settings.storage.verification").toStdString();
    EXPECT_TRUE(verify->isEnabled());

    const auto exported = outside / "tarq-workflows-and-settings.json";
    panels->answer(exported);
    QTest::mouseClick(find("settings.storage.export"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("settings.storage.summary"); }, kWait));
    EXPECT_TRUE(textOf(settings()->pane(), "settings.storage.summary")
                    .contains("Grants, API keys and run history are never part of an export."));
    EXPECT_TRUE(std::filesystem::exists(exported));
}

TEST_F(SettingsDrive, DiagnosticsCopiesItsReportToTheClipboard) {
    openTab(SettingsTab::diagnostics);
    auto* pane = qobject_cast<features::settings::DiagnosticsPane*>(settings()->pane());
    ASSERT_NE(pane, nullptr);
    auto* copy = find("settings.diagnostics.copy");
    ASSERT_TRUE(QTest::qWaitFor([&] { return copy->isEnabled(); }, kWait)) << "the report is built";
    QApplication::clipboard()->setText("before");
    QTest::mouseClick(copy, Qt::LeftButton);
    ASSERT_TRUE(pane->report().has_value());
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), pane->report()->text());
    EXPECT_TRUE(QApplication::clipboard()->text().contains("Linux: "));
}

TEST_F(SettingsDrive, PrivacyApprovesAWaitingRecordAndDeletesAllAfterTheConfirmation) {
    auto& memory = shell.services->container()->memory();
    memory.save(waitingRecord("waiting", 736257600));
    for (int index = 0; index < 30; ++index) {
        auto record = waitingRecord("kept-" + std::to_string(index), 736257000 + index);
        record.approved = true;
        memory.save(record);
    }
    openTab(SettingsTab::privacy);
    auto* panel = find<features::settings::MemoryPanel>("memory.panel");
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return textOf(panel, "memory.count") == "31 record(s)"; }, kWait));
    auto* pending = panel->findChild<ui::CapsuleLabel*>("memory.pending");
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->text(), "1 waiting for your approval");

    auto* approve = panel->findChild<QAbstractButton*>("memory.approve.waiting");
    ASSERT_NE(approve, nullptr);
    approve->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->findChild<QWidget*>("memory.pending") == nullptr; }, kWait));
    EXPECT_TRUE(memory.all().size() == 31 && std::ranges::all_of(memory.all(), &MemoryRecord::approved));

    // Cancelled, nothing goes; confirmed, everything does.
    fixtures::pressInNextDialog("confirm.cancel");
    panel->findChild<QAbstractButton*>("memory.deleteAll")->click();
    EXPECT_EQ(memory.all().size(), 31U);
    fixtures::pressInNextDialog("confirm.confirm");
    panel->findChild<QAbstractButton*>("memory.deleteAll")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return textOf(panel, "memory.count") == "0 record(s)"; }, kWait));
    EXPECT_TRUE(memory.all().empty());
    EXPECT_TRUE(textOf(panel, "memory.empty").startsWith("Nothing is remembered"));
}

} // namespace
} // namespace tarq::app
