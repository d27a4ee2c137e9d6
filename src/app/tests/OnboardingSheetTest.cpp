#include "app/RootView.h"
#include "app/tests/ShellFixture.h"

#include "ui/AppModel.h"

#include "services/RunManager.h"
#include "services/TARQServices.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tarq::app {
namespace {

QDialog* openSheet() {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget);
            dialog && dialog->objectName() == "onboarding" && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

TEST(OnboardingSheetTest, TheWizardOpensOverTheWindowAndSkipEndsItForGood) {
    fixtures::BootedShell shell;
    ui::AppModel& model = *shell.model;
    RootView root(model, shell.services.get(), {}, SidebarMemory{});
    root.resize(1200, 800);
    root.show();
    EXPECT_FALSE(model.settings().onboardingCompleted) << "a fresh data folder";
    model.setShowOnboarding(true);
    QDialog* sheet = nullptr;
    QTRY_VERIFY((sheet = openSheet()) != nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->findChild<QPushButton*>("onboarding.continue")->click();
    EXPECT_NE(sheet->findChild<QWidget*>("onboarding.providerStep"), nullptr)
        << "the provider step over the container's hub";
    EXPECT_NE(sheet->findChild<QWidget*>("onboarding.step.workspace"), nullptr);

    sheet->findChild<QPushButton*>("onboarding.skip")->click();
    EXPECT_FALSE(model.showOnboarding());
    QTRY_VERIFY(openSheet() == nullptr);
    EXPECT_TRUE(model.settings().onboardingCompleted);
    QTRY_VERIFY(shell.services->container()->runs().settings().onboardingCompleted);
}

// The sheet keeps to a window at its smallest instead of hanging over its edges.
TEST(OnboardingSheetTest, TheSheetKeepsToTheWindow) {
    struct Row {
        QSize window;
        QSize sheet;
    };
    for (const Row& row : {Row{{1200, 800}, {760, 640}}, Row{{980, 620}, {760, 580}}}) {
        fixtures::BootedShell shell;
        ui::AppModel& model = *shell.model;
        RootView root(model, shell.services.get(), {}, SidebarMemory{});
        root.resize(row.window);
        root.show();
        model.setShowOnboarding(true);
        QDialog* sheet = nullptr;
        QTRY_VERIFY((sheet = openSheet()) != nullptr);
        EXPECT_EQ(sheet->size(), row.sheet) << row.window.width();
        model.setShowOnboarding(false);
        QTRY_VERIFY(openSheet() == nullptr);
    }
}

} // namespace
} // namespace tarq::app
