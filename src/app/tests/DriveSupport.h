#pragma once

// What the drives of the management sections share: the main window's content
// over a booted shell with scripted file pickers, opened at one section, and
// answering the modal confirmations a click opens.

#include "app/RootView.h"
#include "app/tests/ShellFixture.h"

#include "ui/Background.h"
#include "ui/ConfirmDialog.h"
#include "ui/manage/FilePanels.h"
#include "ui/tests/WidgetDrive.h"

#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarq::app::fixtures {

inline constexpr int kDriveWait = 30000;

// The text of the label named `name` under `root`, or of the labels inside it.
inline QString labelText(const QWidget* root, const QString& name) {
    return root ? ui::test::textOf(*root, name) : QString();
}

using ui::test::pressInNextDialog;

// Answers the visible confirmation named `name` (for dialogs opened with
// open()); false when none came up.
inline bool answerConfirmation(const QString& name, bool confirm) {
    ui::ConfirmDialog* dialog = nullptr;
    const bool up = QTest::qWaitFor(
        [&] {
            for (auto* widget : QApplication::topLevelWidgets()) {
                auto* found = widget->objectName() == name ? qobject_cast<ui::ConfirmDialog*>(widget)
                                                           : widget->findChild<ui::ConfirmDialog*>(name);
                if (found && found->isVisible()) {
                    dialog = found;
                    return true;
                }
            }
            return false;
        },
        5000);
    if (!up)
        return false;
    QTest::mouseClick(confirm ? dialog->confirmButton() : dialog->cancelButton(), Qt::LeftButton);
    return true;
}

// The window's content at its usual size, showing `section`, with file
// pickers that answer what the test scripts.
struct SectionDrive : testing::Test {
    BootedShell shell;
    std::shared_ptr<ui::ScriptedFilePanels> panels = std::make_shared<ui::ScriptedFilePanels>();
    tarq::test::TempDir outside;
    std::unique_ptr<RootView> root;

    void open(ui::AppSection section) {
        ASSERT_NE(shell.services->container(), nullptr);
        // Started, as the running application's state is: revisions reach the screens.
        shell.model->start();
        root = std::make_unique<RootView>(*shell.model, shell.services.get(), BackgroundAgentControl{},
                                          SidebarMemory{}, nullptr, panels);
        root->resize(1320, 840);
        root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        shell.model->setSection(section);
        ASSERT_NE(root->screen(), nullptr);
    }
    void TearDown() override {
        root.reset();
        ui::backgroundPool().waitForDone();
    }
};

} // namespace tarq::app::fixtures
