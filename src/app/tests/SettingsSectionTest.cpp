// The Settings section driven in the running application: a key for the
// loopback vendor stored, tested and its models browsed, a model role and the
// spending limit chosen; General's mode, workspace and appearance; Storage's
// backup, verification and export through the shell's file pickers,
// Diagnostics' copy, and the memory panel in Privacy approving a record and
// deleting them all.

#include "app/tests/DriveSupport.h"
#include "app/tests/StartedApp.h"

#include "features/code/scripts/ScriptWorkbenchModel.h"
#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/scripts/ScriptsTab.h"
#include "features/code/scripts/ScriptsView.h"
#include "features/code/studio/CodeStudioView.h"
#include "features/settings/DiagnosticsPane.h"
#include "features/settings/MemoryPanel.h"
#include "features/settings/ModelList.h"
#include "features/settings/ProviderCard.h"
#include "features/settings/ProvidersPane.h"
#include "features/settings/SettingsView.h"
#include "features/settings/StorageModel.h"
#include "features/settings/StoragePane.h"

#include "ui/Badges.h"
#include "ui/SegmentedControl.h"
#include "ui/tests/WidgetDrive.h"
#include "ui/manage/NumberFields.h"

#include "services/RunManager.h"
#include "services/TARQServices.h"

#include "security/KeyringStore.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/PrivateKeyring.h"

#include "core/PathResolver.h"
#include "core/UUID.h"

#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>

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

// The started application over the loopback vendor and a private keyring,
// opened at Settings by its sidebar row.
struct ProvidersDrive : testing::Test {
    std::optional<tarq::test::PrivateKeyring> keyring;
    tarq::test::TempDir temp;
    tarq::test::LoopbackHTTPServer vendor;
    std::shared_ptr<ui::ScriptedFilePanels> panels = std::make_shared<ui::ScriptedFilePanels>();
    std::unique_ptr<fixtures::Start> started;

    void SetUp() override {
        if (!tarq::test::PrivateKeyring::isAvailable())
            GTEST_SKIP() << "no Secret Service can be started here";
        keyring.emplace();
        vendor.serveRoutes({
            {"/v1/models",
             [](const auto&) {
                 return tarq::test::ScriptedResponse::json(200, R"({"data":[{"id":"gpt-answering"},{"id":"gpt-other"}]})");
             }},
            {"/v1/chat/completions",
             [](const auto&) {
                 return tarq::test::ScriptedResponse::eventStream(
                     {tarq::test::sse({tarq::test::textChunk("ok"), tarq::test::finishChunk("stop"), "[DONE]"})});
             }},
        });
        started = std::make_unique<fixtures::Start>(services::TARQPaths{temp / "data"}, "tarq-settings-" + randomUUIDString(),
                                                vendor.url("/v1"), panels);
        started->model->setShowOnboarding(false);
        auto* row = started->root->findChild<QWidget*>("sidebar.settings");
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        ASSERT_EQ(started->model->section(), ui::AppSection::settings);
        ASSERT_NE(settings(), nullptr);
    }
    void TearDown() override { started.reset(); }

    SettingsView* settings() const {
        auto* shown = qobject_cast<SettingsView*>(started->root->screen());
        return shown ? shown : started->root->screen()->findChild<SettingsView*>();
    }
    QWidget* pane() const { return settings()->pane(); }
    template <class T = QAbstractButton> T* find(const QString& name) const {
        auto* found = pane()->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    services::AppSettings stored() const { return started->container->runs().settings(); }
};

TEST_F(ProvidersDrive, StoresTestsAndBrowsesAKeyThenChoosesAModelRoleAndALimit) {
    ASSERT_EQ(settings()->tab(), SettingsTab::providers);
    auto* field = find<QLineEdit>("settings.providers.openai.keyField");
    ASSERT_NE(field, nullptr);
    const std::string key = "sk-settings-drive-0123456789";
    field->setFocus();
    QTest::keyClicks(field, QString::fromStdString(key));
    QTest::mouseClick(find("settings.providers.openai.saveKey"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started->container->keychain().get("provider.openai") == key; }, kWait));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* masked = pane()->findChild<QLabel*>("settings.providers.masked");
            return masked && masked->text().toStdString() == security::KeyringStore::masked(key);
        },
        kWait));
    const auto pills = pane()->findChildren<ui::CapsuleLabel*>();
    EXPECT_TRUE(std::ranges::any_of(pills, [](auto* pill) { return pill->text() == "Key stored"; }));
    EXPECT_TRUE(field->text().isEmpty());

    QTest::mouseClick(find("settings.providers.openai.test"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->findChild<QWidget*>("settings.providers.openai.testResult"); }, kWait));
    const QString answer = textOf(pane(), "settings.providers.openai.testResult");
    EXPECT_TRUE(answer.contains(" answered in ") && answer.endsWith(" ms.")) << answer.toStdString();

    // The catalogue, opened and searched.
    auto* disclosure = find<QToolButton>("settings.providers.openai.catalog");
    ASSERT_NE(disclosure, nullptr);
    if (!disclosure->isChecked())
        QTest::mouseClick(disclosure, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return textOf(pane(), "settings.providers.openai.count") == "2"; }, kWait));
    features::settings::ProviderCard* card = nullptr;
    for (auto* each : qobject_cast<features::settings::ProvidersPane*>(pane())->cards())
        if (each->provider() == ProviderID::openai())
            card = each;
    ASSERT_NE(card, nullptr);
    auto* list = card->modelList();
    auto* search = find<QLineEdit>("settings.providers.openai.search");
    search->setFocus();
    QTest::keyClicks(search, "other");
    ASSERT_EQ(list->models().size(), 1u);
    EXPECT_EQ(list->models()[0].id, "gpt-other");
    EXPECT_EQ(textOf(pane(), "settings.providers.openai.count"), "2") << "the heading keeps the full count";

    // Use as → Planner: the pill moves and the settings document holds it.
    QTest::mouseClick(list->row(0)->useAs(), Qt::LeftButton);
    auto* menu = pane()->findChild<QMenu*>("settings.providers.model.gpt-other.useAs");
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction*>("planner")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().plannerModel == ModelRef{ProviderID::openai(), "gpt-other"}; }, kWait));
    EXPECT_EQ(textOf(pane(), "settings.providers.roleValue.planner"), "gpt-other");

    // The daily spending limit, typed.
    auto* limit = find<ui::DoubleField>("settings.providers.dailyLimit");
    ASSERT_NE(limit, nullptr);
    limit->setFocus();
    limit->selectAll();
    QTest::keyClicks(limit, "12");
    QTest::keyClick(limit, Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().dailySpendLimitUSD == 12.0; }, kWait))
        << stored().dailySpendLimitUSD;
}

TEST_F(ProvidersDrive, GeneralStoresTheModeRefusesAProtectedWorkspaceAndSwitchesTheAppearance) {
    QTest::mouseClick(settings()->findChild<QAbstractButton*>("settings.tab.general"), Qt::LeftButton);
    ASSERT_EQ(settings()->tab(), SettingsTab::general);
    QTest::mouseClick(find("settings.mode.review"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().defaultMode == ExecutionMode::review; }, kWait));
    EXPECT_TRUE(find("settings.mode.review")->isChecked());

    // A protected folder: the banner, nothing stored; then an ordinary one.
    panels->answer(std::filesystem::path(PathResolver::shared().home() + "/.ssh"));
    QTest::mouseClick(find("settings.workspace.choose"), Qt::LeftButton);
    ASSERT_TRUE(started->model->banner().has_value());
    EXPECT_EQ(started->model->banner()->text, "That folder is a protected location and cannot be a workspace.");
    EXPECT_EQ(started->model->settings().defaultWorkspace, std::nullopt);
    const auto projects = temp / "projects";
    std::filesystem::create_directories(projects);
    panels->answer(projects);
    QTest::mouseClick(find("settings.workspace.choose"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().defaultWorkspace == projects.string(); }, kWait));
    // The label elides a long path (the temporary folder's may be); its tip holds it whole.
    EXPECT_EQ(find<QWidget>("settings.workspace.path")->toolTip().toStdString(),
              PathResolver::shared().display(projects.string()));

    QTest::mouseClick(find("settings.appearance.dark"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().appearance == "dark"; }, kWait));
    QTest::mouseClick(find("settings.appearance.system"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().appearance == "system"; }, kWait));
}

bool isSQLiteDatabase(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string header(16, '\0');
    file.read(header.data(), 16);
    return file && header == std::string("SQLite format 3\0", 16);
}

TEST_F(SettingsDrive, StorageBacksUpVerifiesAndExports) {
    openTab(SettingsTab::storage);
    auto* storage = qobject_cast<features::settings::StoragePane*>(settings()->pane());
    ASSERT_NE(storage, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return storage->storage().auditCount().has_value(); }, kWait));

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

// Export; then a script stored from Code Studio's Scripts tab and Light
// chosen; then the export imported after its question: the Scripts tab and
// the General pane show what the store now holds, not what they showed.
TEST_F(SettingsDrive, AnImportReachesTheScriptsTabAndTheGeneralPane) {
    auto& container = *shell.services->container();
    auto& workbench = features::code::scriptWorkbenchFor(features::code::codeStudioModelFor(*shell.model));
    container.store().put(JSONValue::object({{"language", "python"},
                                             {"buffers", JSONValue::object({{"python", "print('exported')"}})},
                                             {"access", "read"}}),
                          features::code::ScriptWorkbenchModel::kCollection,
                          features::code::ScriptWorkbenchModel::kDocumentID);
    QSignalSpy saved(shell.model.get(), &ui::AppModel::settingsSaved);
    shell.model->saveSettings(); // the settings as the file will hold them
    ASSERT_TRUE(saved.wait(kWait));
    openTab(SettingsTab::storage);
    const auto exported = outside / "tarq-workflows-and-settings.json";
    panels->answer(exported);
    QTest::mouseClick(find("settings.storage.export"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("settings.storage.summary"); }, kWait));

    const auto scriptsTab = [&]() -> features::code::ScriptsView* {
        shell.model->setSection(ui::AppSection::code);
        auto* tabs = root->screen()->findChild<ui::SegmentedControl*>("code.tab");
        EXPECT_NE(tabs, nullptr);
        if (!tabs)
            return nullptr;
        QTest::mouseClick(tabs->button(1), Qt::LeftButton);
        features::code::ScriptsView* scripts = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (scripts = root->screen()->findChild<features::code::ScriptsView*>()); }, kWait));
        return scripts;
    };
    auto* scripts = scriptsTab();
    ASSERT_NE(scripts, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scripts->editor()->text() == "print('exported')"; }, kWait));
    workbench.apply(features::code::WorkbenchLanguage::python, "print('typed and stored')");
    QSignalSpy persisted(&workbench, &features::code::ScriptWorkbenchModel::persisted);
    shell.model->setSection(ui::AppSection::settings); // leaving the studio stores the buffers
    ASSERT_TRUE(persisted.size() > 0 || persisted.wait(kWait));

    openTab(SettingsTab::general);
    QTest::mouseClick(find<ui::SegmentedControl>("settings.appearance")->button(1), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return container.runs().settings().appearance == "light"; }, kWait));

    openTab(SettingsTab::storage);
    auto* storage = qobject_cast<features::settings::StoragePane*>(settings()->pane());
    ASSERT_NE(storage, nullptr);
    panels->answer(exported);
    ui::test::pressInNextDialog("confirm.confirm");
    QTest::mouseClick(find("settings.storage.import"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return storage->storage().lastSummary() && storage->storage().lastSummary()->imported;
    }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.model->settings().appearance == "system"; }, kWait))
        << textOf(settings()->pane(), "settings.storage.summary").toStdString() << " / stored "
        << container.runs().settings().appearance;

    openTab(SettingsTab::general);
    EXPECT_EQ(find<ui::SegmentedControl>("settings.appearance")->currentIndex(), 0) << "System";
    scripts = scriptsTab();
    ASSERT_NE(scripts, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return scripts->editor()->text() == "print('exported')"; }, kWait))
        << scripts->editor()->text().toStdString();
    EXPECT_TRUE(workbench.unsavedLanguages().empty());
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return textOf(panel, "memory.count") == "31 records"; }, kWait));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return textOf(panel, "memory.count") == "0 records"; }, kWait));
    EXPECT_TRUE(memory.all().empty());
    EXPECT_TRUE(textOf(panel, "memory.empty").startsWith("Nothing is remembered"));
}

} // namespace
} // namespace tarq::app
