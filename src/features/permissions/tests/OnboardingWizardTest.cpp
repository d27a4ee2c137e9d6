#include "features/permissions/OnboardingWizard.h"
#include "features/permissions/tests/PermissionsFixture.h"

#include "ui/manage/FilePanels.h"

#include "ui/AppModel.h"
#include "ui/tests/Shots.h"
#include "ui/tests/WindowActivation.h"

#include "services/RunManager.h"

#include "core/PathResolver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace tarq::features::permissions {
namespace {

class OnboardingWizardTest : public test::PermissionsFixture {
protected:
    OnboardingWizardTest() : app(ui::PreviewEnvironment::make(container, false)) {}

    OnboardingServices wizardServices() {
        return {probesOf(answers), panels, nullptr};
    }
    std::unique_ptr<OnboardingWizard> wizard(int step = 0, std::function<void()> onFinish = nullptr) {
        auto made = std::make_unique<OnboardingWizard>(*app, wizardServices(), step, std::move(onFinish));
        return made;
    }
    bool shown(OnboardingWizard& dialog, const char* name) {
        auto* widget = dialog.findChild<QWidget*>(name);
        return widget && !widget->isHidden();
    }
    // The settings as stored, once every save has landed.
    services::AppSettings storedSettings() {
        EXPECT_TRUE(QTest::qWaitFor(
            [this] { return container->runs().settings() == app->settings(); }, 60000));
        return container->runs().settings();
    }

    std::unique_ptr<ui::AppModel> app;
    std::shared_ptr<ui::ScriptedFilePanels> panels = std::make_shared<ui::ScriptedFilePanels>();
};

TEST_F(OnboardingWizardTest, StepsAreClampedAndTheFooterFollowsTheStep) {
    EXPECT_EQ(OnboardingWizard::clampStep(-3), 0);
    EXPECT_EQ(OnboardingWizard::clampStep(9), 4);
    struct Case {
        int step;
        QString progress;
        bool back;
        bool next;
        bool finish;
    };
    const std::vector<Case> cases = {
        {0, "Step 1 of 5", false, true, false}, {1, "Step 2 of 5", true, true, false},
        {2, "Step 3 of 5", true, true, false},  {3, "Step 4 of 5", true, true, false},
        {4, "Step 5 of 5", true, false, true},
    };
    for (const auto& row : cases) {
        auto dialog = wizard(row.step);
        EXPECT_EQ(dialog->step(), row.step);
        EXPECT_EQ(dialog->findChild<QLabel*>("onboarding.progress")->text(), row.progress);
        EXPECT_EQ(dialog->findChild<QWidget*>("onboarding.capsules")->accessibleName(), row.progress);
        EXPECT_EQ(shown(*dialog, "onboarding.back"), row.back) << row.step;
        EXPECT_EQ(shown(*dialog, "onboarding.continue"), row.next) << row.step;
        EXPECT_EQ(shown(*dialog, "onboarding.finish"), row.finish) << row.step;
        EXPECT_TRUE(shown(*dialog, "onboarding.skip")) << row.step;
        auto* main = dialog->findChild<QPushButton*>(row.finish ? "onboarding.finish" : "onboarding.continue");
        EXPECT_TRUE(main->isDefault()) << row.step;
    }
    auto dialog = wizard(9);
    EXPECT_EQ(dialog->step(), 4);
    dialog->findChild<QPushButton*>("onboarding.back")->click();
    EXPECT_EQ(dialog->step(), 3);
    dialog->findChild<QPushButton*>("onboarding.continue")->click();
    EXPECT_EQ(dialog->step(), 4);
    EXPECT_FALSE(app->settings().onboardingCompleted) << "moving between steps stores nothing";
}

// At its smallest the welcome and permissions steps overflow: their scroll bar
// is up as soon as the step is shown, so it is painted with the step and not
// once more when a queued layout brings it up. The step stays first in the Tab
// order, before the footer's buttons.
TEST_F(OnboardingWizardTest, AStepsScrollBarIsShownWithTheStepAndTheTabOrderStays) {
    auto dialog = wizard();
    dialog->resize(dialog->minimumSize());
    dialog->show();
    auto* welcome = dialog->findChild<QScrollArea*>("onboarding.step.welcome");
    EXPECT_TRUE(welcome->verticalScrollBar()->isVisible()) << "shown before any event is handled";
    std::vector<QString> chain;
    for (QWidget* next = dialog->nextInFocusChain(); next != dialog.get(); next = next->nextInFocusChain())
        if (next->isVisible() && next->focusPolicy() & Qt::TabFocus)
            chain.push_back(next->objectName());
    EXPECT_EQ(chain, (std::vector<QString>{"onboarding.step.welcome", "onboarding.skip", "onboarding.continue"}));

    dialog->setStep(3);
    auto* permissions = dialog->findChild<QScrollArea*>("onboarding.step.permissions");
    EXPECT_TRUE(permissions->verticalScrollBar()->isVisible()) << "shown with the step it belongs to";
}

TEST_F(OnboardingWizardTest, SkipFinishAndEachStarterCompleteOnboarding) {
    struct Case {
        const char* button;
        int step;
        std::optional<ui::AppSection> opened;
    };
    const std::vector<Case> cases = {
        {"onboarding.skip", 0, std::nullopt},
        {"onboarding.finish", 4, std::nullopt},
        {"onboarding.starter.agent", 4, ui::AppSection::chat},
        {"onboarding.starter.templates", 4, ui::AppSection::workflows},
    };
    for (const auto& row : cases) {
        app->editSettings([](services::AppSettings& settings) { settings.onboardingCompleted = false; });
        app->saveSettings();
        app->setSection(ui::AppSection::dashboard);
        app->setShowOnboarding(true);
        int finished = 0;
        auto dialog = wizard(row.step, [&finished] { ++finished; });
        dialog->show();
        auto* button = dialog->findChild<QAbstractButton*>(row.button);
        ASSERT_NE(button, nullptr) << row.button;
        button->click();
        EXPECT_EQ(finished, 1) << row.button;
        EXPECT_FALSE(app->showOnboarding()) << row.button;
        EXPECT_FALSE(dialog->isVisible()) << row.button;
        EXPECT_EQ(app->section(), row.opened.value_or(ui::AppSection::dashboard)) << row.button;
        EXPECT_TRUE(storedSettings().onboardingCompleted) << row.button;
    }
}

// Through the steps with Return alone: on the last step the focus is on
// Finish, the default, so Return finishes and opens no starter.
TEST_F(OnboardingWizardTest, ReturnOnTheLastStepFinishes) {
    app->setSection(ui::AppSection::dashboard);
    int finished = 0;
    auto dialog = wizard(3, [&finished] { ++finished; });
    dialog->show();
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    auto* next = dialog->findChild<QPushButton*>("onboarding.continue");
    next->setFocus();
    QTest::keyClick(next, Qt::Key_Return);
    ASSERT_EQ(dialog->step(), 4);
    auto* finish = dialog->findChild<QPushButton*>("onboarding.finish");
    EXPECT_TRUE(finish->isDefault());
    EXPECT_EQ(QApplication::focusWidget(), finish);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(app->section(), ui::AppSection::dashboard) << "no starter was started";
    EXPECT_TRUE(storedSettings().onboardingCompleted);

    // Opened on the last step, Finish has the focus at once.
    auto reopened = wizard(4);
    reopened->show();
    reopened->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(reopened.get()));
    EXPECT_EQ(QApplication::focusWidget(), reopened->findChild<QPushButton*>("onboarding.finish"));
}

TEST_F(OnboardingWizardTest, TheLastStepSaysWhatIsRemovedDailyAndThatCountsAsSeen) {
    auto early = wizard(3);
    early->show();
    EXPECT_FALSE(app->settings().retentionNoticeSeen) << "not said before the last step";
    auto dialog = wizard(4);
    dialog->show();
    auto* check = dialog->findChild<QWidget*>("onboarding.done.retention");
    ASSERT_NE(check, nullptr);
    QStringList texts;
    for (auto* label : check->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.join('|').contains("Runs older than 90 days are removed every day.")) << texts.join('|').toStdString();
    EXPECT_TRUE(app->settings().retentionNoticeSeen);
}

TEST_F(OnboardingWizardTest, WorkspaceRefusesProtectedFoldersAndStoresTheChosenPath) {
    const auto home = std::filesystem::path(PathResolver::shared().home());
    std::filesystem::create_directories(folder / "projects");
    std::filesystem::create_symlink(home / ".ssh", folder / "keys");
    std::filesystem::create_symlink(folder / "projects", folder / "projects-link");

    auto dialog = wizard(2);
    auto* path = dialog->findChild<QLabel*>("onboarding.workspace.path");
    // The label elides a long path (the temporary folder's may be); its tip holds it whole.
    EXPECT_EQ(path->toolTip().toStdString(), PathResolver::shared().display(app->defaultWorkspace()));
    EXPECT_TRUE(shown(*dialog, "onboarding.workspace.note"));

    struct Case {
        const char* label;
        std::filesystem::path chosen;
        std::optional<QString> refusal;
    };
    const std::vector<Case> cases = {
        {"a link into ~/.ssh", folder / "keys",
         "That folder is a protected location and cannot be a workspace."},
        {"the whole disk", "/", "The whole disk cannot be granted. Choose a folder."},
        {"a link to a folder, stored as chosen", folder / "projects-link", std::nullopt},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(OnboardingWizard::workspaceRefusal(row.chosen), row.refusal) << row.label;
        const auto before = app->settings().defaultWorkspace;
        app->setBanner(std::nullopt);
        panels->answer(row.chosen);
        dialog->findChild<QPushButton*>("onboarding.workspace")->click();
        if (row.refusal) {
            EXPECT_EQ(app->settings().defaultWorkspace, before) << row.label;
            ASSERT_TRUE(app->banner()) << row.label;
            EXPECT_EQ(app->banner()->text, *row.refusal) << row.label;
            EXPECT_EQ(app->banner()->kind, ui::BannerKind::error) << row.label;
        } else {
            EXPECT_EQ(app->settings().defaultWorkspace, row.chosen.string()) << row.label;
        }
    }
    EXPECT_EQ(storedSettings().defaultWorkspace, (folder / "projects-link").string());
    EXPECT_FALSE(shown(*dialog, "onboarding.workspace.note"));
    EXPECT_EQ(panels->questions().back().message, "Choose the default workspace folder");

    // A cancelled panel changes nothing.
    dialog->findChild<QPushButton*>("onboarding.workspace")->click();
    EXPECT_EQ(app->settings().defaultWorkspace, (folder / "projects-link").string());

    // Modes: four rows, Guided selected by default, a click stores the mode.
    auto* guided = dialog->findChild<QAbstractButton*>("onboarding.mode.guided");
    ASSERT_NE(guided, nullptr);
    EXPECT_TRUE(guided->isChecked());
    EXPECT_EQ(dialog->findChild<QAbstractButton*>("onboarding.mode.scheduled"), nullptr);
    dialog->findChild<QAbstractButton*>("onboarding.mode.review")->click();
    EXPECT_EQ(storedSettings().defaultMode, ExecutionMode::review);
    EXPECT_FALSE(guided->isChecked());
}

// A permission's button where its row offers it, else null.
QPushButton* offered(const QWidget& dialog, const QString& name) {
    auto* button = dialog.findChild<QPushButton*>(name);
    return button && !button->isHidden() ? button : nullptr;
}

TEST_F(OnboardingWizardTest, RequestButtonsFollowTheStatusesAndOneRequestRunsAtATime) {
    answers->x11 = false;    // screen recording unknown
    answers->appBundle = true;
    auto dialog = wizard(3);
    dialog->show();
    // Before the first read every status is unknown.
    EXPECT_NE(offered(*dialog, "onboarding.permission.accessibility.request"), nullptr);
    // QtTest's QTRY_ macros report to a log this GoogleTest run never reads.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->snapshot().empty(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return offered(*dialog, "onboarding.permission.notifications.request"); }, 60000));
    // Asking changes nothing for these: screen capture follows the session type.
    for (const char* never : {"screenRecording", "appleEvents", "fullDiskAccess"}) {
        EXPECT_EQ(offered(*dialog, QString("onboarding.permission.%1.request").arg(never)), nullptr) << never;
    }
    for (const char* any : {"accessibility", "fullDiskAccess", "notifications"}) {
        EXPECT_NE(offered(*dialog, QString("onboarding.permission.%1.settings").arg(any)), nullptr) << any;
    }
    // No settings panel turns these on.
    for (const char* none : {"screenRecording", "appleEvents"}) {
        EXPECT_EQ(offered(*dialog, QString("onboarding.permission.%1.settings").arg(none)), nullptr) << none;
    }
    // The rows change in place: a keyboard user on another row keeps the focus.
    ASSERT_TRUE(ui::test::activate(*dialog));
    auto* settings = offered(*dialog, "onboarding.permission.notifications.settings");
    ASSERT_NE(settings, nullptr);
    settings->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(settings->hasFocus());
    auto* request = offered(*dialog, "onboarding.permission.accessibility.request");
    ASSERT_NE(request, nullptr);
    request->click();
    EXPECT_EQ(dialog->requesting(), DesktopPermission::accessibility);
    // Offered and disabled while the other request runs; offered and enabled after it.
    const auto notificationsRequest = [&](bool enabled) {
        const QPushButton* button = offered(*dialog, "onboarding.permission.notifications.request");
        return button && button->isEnabled() == enabled;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return notificationsRequest(false); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->requesting(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return offered(*dialog, "onboarding.permission.accessibility.request") == nullptr; },
        60000));
    EXPECT_EQ(answers->requests.load(), 1);
    EXPECT_TRUE(notificationsRequest(true));
    EXPECT_EQ(QApplication::focusWidget(), settings) << "the focus stays where it was";
}

// Qt's raster engine paints on the global pool and waits for it: the probe of
// a slow notification server must not hold one of its threads.
TEST_F(OnboardingWizardTest, ASlowProbeLeavesQtsGlobalPoolToPainting) {
    answers->held = true;
    auto dialog = wizard(3);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers->notificationProbes.load() > 0; }, 60000));
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 60000))
        << "the waiting probe holds a thread of Qt's global pool";
    EXPECT_TRUE(dialog->snapshot().empty()) << "nothing has answered yet";
    answers->held = false;
    answers->held.notify_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->snapshot().empty(); }, 60000));
}

TEST_F(OnboardingWizardTest, Pictures) {
    answers->notifications = true;
    const QSize size(760, 640);
    for (const auto& [step, name] : std::vector<std::pair<int, std::string>>{
             {0, "onboarding-welcome"},
             {1, "onboarding-provider-bare"},
             {2, "onboarding-workspace"},
             {3, "onboarding-permissions"},
             {4, "onboarding-done-nomodel"}}) {
        ui::test::renderBoth(name, size, [&, step = step] {
            auto* dialog = new OnboardingWizard(*app, wizardServices(), step);
            dialog->setFixedSize(size);
            // A mixed snapshot: some granted, some not, one that cannot be told.
            dialog->refreshSnapshot();
            EXPECT_TRUE(QTest::qWaitFor([dialog] { return !dialog->snapshot().empty(); }, 60000));
            QCoreApplication::processEvents();
            return dialog;
        });
    }
    app->editSettings([](services::AppSettings& settings) {
        settings.defaultModel = ModelRef{ProviderID::anthropic(), "claude-sonnet-4-5"};
    });
    ui::test::renderBoth("onboarding-done", size, [&] {
        auto* dialog = new OnboardingWizard(*app, wizardServices(), 4);
        dialog->setFixedSize(size);
        return dialog;
    });
}

} // namespace
} // namespace tarq::features::permissions
