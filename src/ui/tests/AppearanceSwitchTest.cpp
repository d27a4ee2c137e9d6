#include "ui/Theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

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

// A dark appearance found at first use, as on a desktop that prefers dark, once
// made the palette ask for the state it was building, and the start hung. The
// check runs in a fresh process so that this use is the first.
TEST(AppearanceSwitchTest, ADarkAppearanceAtFirstUseStartsAndSetsTheApplicationsPalette) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(60); // a hang fails the check rather than the run
            qputenv("TARQAppearance", "dark");
            const bool dark = AppearanceState::shared().isDark();
            const bool paletteDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 90;
            std::_Exit(dark && paletteDark ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tarq::ui
