#include "ui/SheetFit.h"

#include <QDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarq::ui {
namespace {

// A sheet of `buttons` buttons, each 40 high, over `window`.
QDialog* sheetOf(int buttons, QWidget& window) {
    auto* sheet = new QDialog(&window);
    sheet->setObjectName("sheet");
    auto* column = new QVBoxLayout(sheet);
    for (int i = 0; i < buttons; ++i) {
        auto* button = new QPushButton(QString("Choice %1").arg(i + 1), sheet);
        button->setObjectName(QString("choice.%1").arg(i + 1));
        button->setMinimumHeight(40);
        column->addWidget(button);
    }
    return sheet;
}

// A sheet too tall for its window is cut to the window and scrolls, its
// controls whole; one that fits keeps its size and its own layout.
TEST(SheetFitTest, ASheetTallerThanItsWindowScrollsInsideIt) {
    fitSheetsToTheirWindow();
    QWidget window;
    window.resize(500, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const struct {
        int buttons;
        bool scrolls;
    } cases[] = {{12, true}, {3, false}};
    for (const auto& each : cases) {
        QDialog* sheet = sheetOf(each.buttons, window);
        QLayout* own = sheet->layout();
        sheet->setMinimumSize(420, 200);
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        const std::string label = std::to_string(each.buttons) + " buttons";
        EXPECT_LE(sheet->height(), window.height()) << label;
        EXPECT_LE(sheet->width(), window.width()) << label;
        EXPECT_EQ(sheet->findChild<QScrollArea*>("sheet.scroll") != nullptr, each.scrolls) << label;
        EXPECT_EQ(sheet->layout() == own, !each.scrolls) << label;
        for (const auto* button : sheet->findChildren<QPushButton*>())
            EXPECT_GE(button->height(), 40) << label << " " << button->objectName().toStdString();
        delete sheet;
    }
}

} // namespace
} // namespace tarq::ui
