#include "app/CommandPalette.h"
#include "app/RootView.h"
#include "app/tests/ShellFixture.h"

#include "ui/AppModel.h"

#include "services/RunManager.h"
#include "services/TARQServices.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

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
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = openSheet()) != nullptr; }, 60000));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->findChild<QPushButton*>("onboarding.continue")->click();
    EXPECT_NE(sheet->findChild<QWidget*>("onboarding.providerStep"), nullptr)
        << "the provider step over the container's hub";
    EXPECT_NE(sheet->findChild<QWidget*>("onboarding.step.workspace"), nullptr);

    sheet->findChild<QPushButton*>("onboarding.skip")->click();
    EXPECT_FALSE(model.showOnboarding());
    ASSERT_TRUE(QTest::qWaitFor([] { return openSheet() == nullptr; }, 60000));
    EXPECT_TRUE(model.settings().onboardingCompleted);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shell.services->container()->runs().settings().onboardingCompleted; }, 60000));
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = openSheet()) != nullptr; }, 60000))
            << row.window.width();
        EXPECT_EQ(sheet->size(), row.sheet) << row.window.width();
        model.setShowOnboarding(false);
        ASSERT_TRUE(QTest::qWaitFor([] { return openSheet() == nullptr; }, 60000))
            << row.window.width();
    }
}

// However the wizard closes, and with a palette asked for while it was open,
// the requests are left as a fresh window has them: the next Ctrl+K opens the
// palette, again and again, and the guide opened from the palette and
// dismissed does not take its place.
TEST(OnboardingSheetTest, EveryWayTheWizardClosesLeavesThePaletteOpening) {
    struct Row {
        const char* label;
        std::function<void(QDialog&)> close;
    };
    const Row rows[] = {
        {"Escape", [](QDialog& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); }},
        {"the title bar", [](QDialog& sheet) { sheet.close(); }},
        {"Skip setup", [](QDialog& sheet) { sheet.findChild<QPushButton*>("onboarding.skip")->click(); }},
    };
    for (const Row& row : rows) {
        fixtures::BootedShell shell;
        ui::AppModel& model = *shell.model;
        RootView root(model, shell.services.get(), {}, SidebarMemory{});
        root.resize(1200, 800);
        root.show();
        const auto palette = [&root] { return qobject_cast<CommandPalette*>(root.palette()); };
        const auto paletteShown = [&] { return palette() && palette()->isVisible(); };
        const auto wizardGone = [&] { return openSheet() == nullptr && !model.showOnboarding(); };
        const auto closePalette = [&] {
            QTest::keyClick(palette(), Qt::Key_Escape);
            return QTest::qWaitFor([&] { return !paletteShown() && !model.showCommandPalette(); });
        };

        model.setShowOnboarding(true);
        QDialog* sheet = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = openSheet()) != nullptr; })) << row.label;
        model.setShowCommandPalette(true);
        row.close(*sheet);
        ASSERT_TRUE(QTest::qWaitFor(wizardGone)) << row.label << ": the wizard and its request end";
        EXPECT_FALSE(model.showCommandPalette()) << row.label << ": no palette waits for later";
        EXPECT_FALSE(paletteShown()) << row.label;

        for (int press = 0; press < 2; ++press) {
            model.setShowCommandPalette(true);
            ASSERT_TRUE(QTest::qWaitFor(paletteShown)) << row.label << ", Ctrl+K " << press;
            EXPECT_EQ(openSheet(), nullptr) << row.label << ": the palette, not the wizard";
            ASSERT_TRUE(closePalette()) << row.label << ", Ctrl+K " << press;
        }

        // The palette's "Show the welcome guide", dismissed with Escape.
        model.setShowCommandPalette(true);
        ASSERT_TRUE(QTest::qWaitFor(paletteShown)) << row.label;
        QTest::keyClicks(palette()->findChild<QLineEdit*>("palette.search"), "welcome guide");
        ASSERT_TRUE(QTest::qWaitFor([&] { return palette()->list()->model()->rowCount() > 0; })) << row.label;
        QTest::keyClick(palette()->findChild<QLineEdit*>("palette.search"), Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = openSheet()) != nullptr; })) << row.label;
        QTest::keyClick(sheet, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor(wizardGone)) << row.label;
        model.setShowCommandPalette(true);
        ASSERT_TRUE(QTest::qWaitFor(paletteShown)) << row.label << ": Ctrl+K after the guide";
        ASSERT_TRUE(closePalette()) << row.label;
    }
}

} // namespace
} // namespace tarq::app
