#include "ui/manage/SettingBinding.h"
#include "ui/manage/BudgetEditor.h"

#include "ui/SegmentedControl.h"
#include "ui/SwitchToggle.h"
#include "ui/tests/FakeAppServices.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tarq::ui {
namespace {

struct Fixture {
    std::shared_ptr<test::FakeAppServices> services = std::make_shared<test::FakeAppServices>();
    AppModel model{services, std::make_unique<test::ManualTimer>(
                                 std::make_shared<test::ManualTimer::State>())};
    QSignalSpy saves{&model, &AppModel::settingsSaved};

    // The saves stored once `expected` have finished. Saves land in the order
    // they were asked for, so a later write is the barrier that shows any
    // unwanted save before it.
    std::vector<services::AppSettings> saved(std::size_t expected) {
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return saves.count() >= static_cast<int>(expected); }, 60000));
        std::lock_guard lock(services->mutex);
        return services->saved;
    }
};

TEST(SettingBindingTest, EveryWriteSavesTheWholeRecordOnce) {
    Fixture f;
    auto retention = setting(f.model, &services::AppSettings::retentionDays);
    auto notifications = setting(f.model, &services::AppSettings::notificationsEnabled);
    QSignalSpy changed(&f.model, &AppModel::settingsChanged);

    retention.set(30);
    notifications.set(true); // the value it has: saved all the same
    retention.set(31);
    EXPECT_EQ(changed.count(), 3);
    const auto saved = f.saved(3);
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0].retentionDays, 30);
    EXPECT_EQ(saved[1].retentionDays, 30) << "the second save carries the first change";
    EXPECT_TRUE(saved[1].notificationsEnabled);
    EXPECT_EQ(saved[2].retentionDays, 31) << "one save per write, no more";

    // A binding reads the settings as they are now, whoever changed them.
    auto edited = f.model.settings();
    edited.retentionDays = 7;
    f.model.setSettings(edited);
    EXPECT_EQ(retention.get(), 7);
}

TEST(SettingBindingTest, ShowingStoredValuesSavesNothingAndUserEditsSaveOnce) {
    Fixture f;
    services::AppSettings stored;
    stored.backgroundAgentEnabled = true;
    stored.retentionDays = 45;
    stored.defaultMode = ExecutionMode::autonomous;
    stored.defaultBudget.maxTurns = 0; // out of bounds, as an old file may hold
    f.model.setSettings(stored);

    SwitchToggle toggle("Background agent");
    QSpinBox retention;
    retention.setRange(1, 3650);
    QLineEdit workspace;
    SegmentedControl mode(
        {{"Quick", "mode.quick"}, {"Guided", "mode.guided"}, {"Autonomous", "mode.autonomous"}});
    BudgetEditor budget("budget");
    bindSetting(toggle, f.model, setting(f.model, &services::AppSettings::backgroundAgentEnabled));
    bindSetting(retention, f.model, setting(f.model, &services::AppSettings::retentionDays));
    bindSetting(mode, f.model,
                choiceOf(setting(f.model, &services::AppSettings::defaultMode),
                         std::vector{ExecutionMode::quick, ExecutionMode::guided,
                                     ExecutionMode::autonomous}));
    bindSetting(budget, f.model, setting(f.model, &services::AppSettings::defaultBudget));
    Binding<std::string> folder{[&f] { return f.model.settings().defaultWorkspace.value_or(""); },
                                [&f](const std::string& text) {
                                    f.model.editSettings(
                                        [&](auto& settings) { settings.defaultWorkspace = text; });
                                    f.model.saveSettings();
                                }};
    bindSetting(workspace, f.model, folder);
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_EQ(retention.value(), 45);
    EXPECT_EQ(mode.currentIndex(), 2);
    EXPECT_EQ(budget.budget().maxTurns, 0);

    // Stored values pushed in from elsewhere: shown, not saved.
    stored.retentionDays = 60;
    stored.backgroundAgentEnabled = false;
    stored.defaultMode = ExecutionMode::quick;
    stored.defaultWorkspace = "/home/ada/work";
    f.model.setSettings(stored);
    EXPECT_EQ(retention.value(), 60);
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(mode.currentIndex(), 0);
    EXPECT_EQ(workspace.text(), "/home/ada/work");

    // The user's edits: one save each, and none before them.
    QTest::mouseClick(&toggle, Qt::LeftButton);
    QTest::mouseClick(mode.findChild<QToolButton*>("mode.guided"), Qt::LeftButton);
    workspace.setFocus();
    workspace.end(false);
    QTest::keyClicks(&workspace, "/x");
    const auto saved = f.saved(4);
    ASSERT_EQ(saved.size(), 4u);
    EXPECT_TRUE(saved[0].backgroundAgentEnabled);
    EXPECT_EQ(saved[0].retentionDays, 60) << "showing stored values saved nothing";
    EXPECT_EQ(saved[1].defaultMode, ExecutionMode::guided);
    EXPECT_EQ(saved[3].defaultWorkspace, "/home/ada/work/x");
    EXPECT_EQ(workspace.cursorPosition(), workspace.text().size()) << "the caret stays";
    EXPECT_EQ(saved[3].defaultBudget.maxTurns, 0) << "an unedited budget stays as stored";
}

} // namespace
} // namespace tarq::ui
