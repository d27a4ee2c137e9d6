// A person's first hour with the application: the first start on an empty
// data folder, the welcome wizard, the agent's first answer, then every
// section and every settings pane as they meet it. Each screen is pictured in
// light and in dark, at the usual size and at the window's minimum size (the
// pictures go to the shots folder), with the room each screen asks for at the
// minimum size recorded beside them. Nothing is faked but the vendor (a
// loopback server) and the folder picker.
#include "app/RootView.h"
#include "app/tests/MinimumWidth.h"
#include "app/tests/StartedApp.h"

#include "features/code/studio/CodeStudioModel.h"
#include "features/code/studio/CodeStudioView.h"
#include "features/settings/SettingsTab.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Badges.h"
#include "ui/SegmentedControl.h"
#include "ui/Theme.h"
#include "ui/tests/Shots.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/PrivateKeyring.h"

#include "persistence/TARQStore.h"

#include "core/UUID.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tarq::app {
namespace {

using fixtures::child;
using fixtures::eventually;
using fixtures::settle;
using fixtures::shownDialog;

using fixtures::kMinimumContent;

QDialog* shownWizard() {
    return fixtures::shownDialog("onboarding");
}

// The window switched live to light and to dark.
void shoot(QWidget& window, const std::string& name) {
    fixtures::shootLive(window, "walk-" + name);
}

// Pictures the window at the usual size and at the minimum, and records how
// much room the screen asks for there.
void shootBothSizes(RootView& root, const std::string& name) {
    shoot(root, name);
    const QSize usual = root.size();
    root.resize(kMinimumContent);
    settle();
    const QSize wanted = root.minimumSizeHint();
    ::testing::Test::RecordProperty("minimum-" + name,
                                    std::to_string(wanted.width()) + "x" + std::to_string(wanted.height()));
    shoot(root, name + "-minimum");
    root.resize(usual);
    settle();
}

TEST(WalkThroughTest, AFirstStartMeetsEveryScreen) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        GTEST_SKIP() << "no Secret Service can be started here";
    tarq::test::PrivateKeyring keyring;
    tarq::test::TempDir temp;
    const services::TARQPaths paths{temp / "data"};
    const auto workspace = temp / "projects";
    std::filesystem::create_directories(workspace);
    tarq::test::LoopbackHTTPServer vendor;
    fixtures::serveFirstRunVendor(vendor, R"({"data":[{"id":"gpt-walk"}]})", "Listed the folder.");
    auto panels = std::make_shared<ui::ScriptedFilePanels>();
    fixtures::Start app(paths, "tarq-walk-" + randomUUIDString(), vendor.url("/v1"), panels, {1280, 800});
    RootView& root = *app.root;

    // The wizard, step by step.
    QDialog* wizard = nullptr;
    ASSERT_TRUE(eventually([&] { return (wizard = shownWizard()) != nullptr; })) << "a fresh data folder";
    settle();
    shoot(*wizard, "wizard-welcome");
    child<QAbstractButton>(wizard, "onboarding.continue")->click();
    auto* providers = child<ui::SegmentedControl>(wizard, "onboarding.provider");
    ASSERT_NE(providers, nullptr);
    providers->button(1)->click(); // OpenAI
    settle();
    shoot(*wizard, "wizard-key");
    child<QLineEdit>(wizard, "onboarding.keyField")->setText("sk-walk-0123456789abcdef");
    child<QAbstractButton>(wizard, "onboarding.saveKey")->click();
    auto* test = child<QAbstractButton>(wizard, "onboarding.test");
    ASSERT_TRUE(eventually([&] { return test->isEnabled(); }));
    test->click();
    auto* picker = child<QComboBox>(wizard, "onboarding.model");
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(eventually([&] { return picker->findData("gpt-walk") >= 0; }));
    picker->setCurrentIndex(picker->findData("gpt-walk"));
    settle();
    shoot(*wizard, "wizard-model");
    child<QAbstractButton>(wizard, "onboarding.continue")->click();
    panels->answer(workspace);
    child<QAbstractButton>(wizard, "onboarding.workspace")->click();
    settle();
    shoot(*wizard, "wizard-workspace");
    child<QAbstractButton>(wizard, "onboarding.mode.guided")->click();
    auto* next = child<QAbstractButton>(wizard, "onboarding.continue");
    for (int step = 0; step < 5 && next->isVisible(); ++step) {
        settle();
        shoot(*wizard, "wizard-step-" + std::to_string(step));
        next->click();
    }
    settle();
    shoot(*wizard, "wizard-finish");
    child<QAbstractButton>(wizard, "onboarding.finish")->click();
    ASSERT_TRUE(eventually([] { return shownWizard() == nullptr; }));
    ASSERT_TRUE(eventually([&] { return app.container->runs().settings().onboardingCompleted; }));

    // The dashboard as a newcomer finds it: the starters.
    ASSERT_EQ(app.model->section(), ui::AppSection::dashboard);
    ASSERT_NE(child<QWidget>(root.screen(), "dashboard.starters"), nullptr);
    settle();
    shootBothSizes(root, "dashboard-first-run");

    // The agent answers one request.
    child<QAbstractButton>(&root, "sidebar.chat")->click();
    ASSERT_EQ(root.screen()->objectName(), "chat.screen");
    auto* composer = child<QPlainTextEdit>(root.screen(), "chat.composer");
    ASSERT_NE(composer, nullptr);
    composer->setFocus();
    QTest::keyClicks(composer, "What is in my projects folder?");
    QTest::keyClick(composer, Qt::Key_Return, Qt::ControlModifier);
    ui::StatusBadge* outcome = nullptr;
    ASSERT_TRUE(eventually(
        [&] { return (outcome = root.findChild<ui::StatusBadge*>("chat.outcome.status")) != nullptr; }, 60000));
    EXPECT_EQ(outcome->text(), "Succeeded");
    settle();
    shootBothSizes(root, "chat-answered");

    // Every section from the sidebar, as it first shows itself.
    for (const ui::AppSection section : ui::kAllSections) {
        const std::string raw(ui::rawValue(section));
        auto* row = child<QAbstractButton>(&root, QString::fromStdString("sidebar." + raw));
        ASSERT_NE(row, nullptr) << raw;
        row->click();
        EXPECT_EQ(app.model->section(), section);
        settle();
        shootBothSizes(root, "section-" + raw);
    }

    // The code studio beside its assistant, on both tabs: the narrowest
    // place the editor toolbars have to fit.
    child<QAbstractButton>(&root, "sidebar.code")->click();
    settle();
    auto* assistant = child<QAbstractButton>(root.screen(), "code.assistant.toggle");
    ASSERT_NE(assistant, nullptr);
    assistant->click();
    for (const auto tab : {features::code::CodeStudioModel::Tab::workflows,
                           features::code::CodeStudioModel::Tab::scripts}) {
        features::code::codeStudioModelFor(*app.model).setTab(tab);
        settle();
        shootBothSizes(root, tab == features::code::CodeStudioModel::Tab::scripts ? "code-assistant-scripts"
                                                                                   : "code-assistant-workflows");
    }
    assistant->click();
    settle();

    // The run the agent made, in each of its views.
    const auto made = app.container->store().runs(1, 0);
    ASSERT_EQ(made.size(), 1u);
    app.model->open({ui::NavigationTarget::Run{made.front().id}});
    for (const char* view : {"timeline", "receipt", "usage", "console"}) {
        auto* tab = child<QAbstractButton>(root.screen(), QString("runs.detail.tab.") + view);
        ASSERT_NE(tab, nullptr) << view;
        tab->click();
        settle();
        shootBothSizes(root, std::string("runs-") + view);
    }

    // Each settings pane.
    child<QAbstractButton>(&root, "sidebar.settings")->click();
    for (const auto tab : features::settings::kAllSettingsTabs) {
        const std::string raw(features::settings::rawValue(tab));
        auto* row = child<QAbstractButton>(root.screen(), QString::fromStdString("settings.tab." + raw));
        ASSERT_NE(row, nullptr) << raw;
        row->click();
        settle();
        shootBothSizes(root, "settings-" + raw);
    }
}

} // namespace
} // namespace tarq::app
