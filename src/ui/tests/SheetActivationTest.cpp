#include "ui/SheetActivation.h"

#include "ui/tests/WindowActivation.h"

#include <QDialog>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tarq::ui {
namespace {

// The display of these tests has no window manager to hand the activation
// back, as some desktops do not.
TEST(SheetActivationTest, AClosedSheetGivesItsWindowBackTheActivation) {
    returnActivationFromSheets();
    QWidget window;
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.open();
    ASSERT_TRUE(test::activate(sheet));
    sheet.reject();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
}

} // namespace
} // namespace tarq::ui
