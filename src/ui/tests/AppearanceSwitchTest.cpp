#include "ui/Theme.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarq::ui {
namespace {

// The colour in the middle of a vertical scroll bar's track, near its end.
QColor trackColour(QWidget& window, QScrollBar& bar) {
    const QPoint point = bar.mapTo(&window, QPoint(bar.width() / 2, bar.height() - 12));
    return window.grab().toImage().pixelColor(point);
}

TEST(AppearanceSwitchTest, ScrollBarsUnderAStyleSheetFollowALiveSwitch) {
    auto& appearance = AppearanceState::shared();
    const Appearance before = appearance.appearance();
    appearance.setAppearance(Appearance::light);
    QWidget window;
    // Any sheet above the bar, as the screens' cards and headers have.
    window.setStyleSheet("QLabel { color: red; }");
    auto* column = new QVBoxLayout(&window);
    auto* scroll = new QScrollArea(&window);
    auto* content = new QWidget;
    content->setMinimumHeight(2000);
    scroll->setWidget(content);
    column->addWidget(scroll);
    window.resize(240, 240);
    window.show();
    QApplication::processEvents();
    EXPECT_GT(trackColour(window, *scroll->verticalScrollBar()).lightness(), 160);

    appearance.setAppearance(Appearance::dark);
    QApplication::processEvents();
    EXPECT_LT(trackColour(window, *scroll->verticalScrollBar()).lightness(), 90);

    appearance.setAppearance(Appearance::light);
    QApplication::processEvents();
    EXPECT_GT(trackColour(window, *scroll->verticalScrollBar()).lightness(), 160);
    appearance.setAppearance(before);
}

} // namespace
} // namespace tarq::ui
