#include "ui/Headers.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QRadioButton>
#include <QSpinBox>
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

// A window in the light appearance under a style sheet, as the screens'
// cards and headers have one, with a column to fill; the appearance it found
// comes back after.
struct SheetedWindow {
    AppearanceState& appearance = AppearanceState::shared();
    const Appearance before = appearance.appearance();
    QWidget window;
    QVBoxLayout* column;
    explicit SheetedWindow(const char* sheet = "QLabel { color: red; }") {
        appearance.setAppearance(Appearance::light);
        window.setStyleSheet(sheet);
        column = new QVBoxLayout(&window);
    }
    ~SheetedWindow() { appearance.setAppearance(before); }
};

TEST(AppearanceSwitchTest, ScrollBarsUnderAStyleSheetFollowALiveSwitch) {
    SheetedWindow sheeted;
    auto& [appearance, before, window, column] = sheeted;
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
}

// The controls a screen leaves to the palette (a check box's and a radio
// button's words, a field's text) under a screen's style sheet take the new
// appearance's colours at a live switch, as a person switching to dark with a
// screen open sees them, and back again.
TEST(AppearanceSwitchTest, ControlsUnderAStyleSheetTakeTheNewTextColours) {
    SheetedWindow sheeted;
    auto& [appearance, before, window, column] = sheeted;
    const struct {
        const char* label;
        QWidget* control;
        QPalette::ColorRole role;
    } controls[] = {
        {"check box", new QCheckBox("Required", &window), QPalette::WindowText},
        {"radio button", new QRadioButton("Daily", &window), QPalette::WindowText},
        {"field", new QLineEdit("text", &window), QPalette::Text},
        {"spin box", new QSpinBox(&window), QPalette::Text},
        {"combo box", new QComboBox(&window), QPalette::ButtonText},
    };
    for (const auto& c : controls)
        column->addWidget(c.control);
    window.show();
    QApplication::processEvents();
    for (const Appearance look : {Appearance::dark, Appearance::light}) {
        appearance.setAppearance(look);
        QApplication::processEvents();
        for (const auto& c : controls)
            EXPECT_EQ(c.control->palette().color(c.role), Theme::text().current())
                << c.label << (look == Appearance::dark ? " in dark" : " in light");
    }
}

// The kit's titles under a style sheet (every screen is under the window's),
// built in light and switched to dark before they first show, as a window a
// start in dark builds, take dark's text colours, and follow live switches
// after. A style sheet gives a widget back at its next polish the palette it
// had when it was polished, so one polished ahead of its first polish came
// back in light.
TEST(AppearanceSwitchTest, TitlesBuiltBeforeASwitchAndShownAfterTakeTheNewTextColours) {
    SheetedWindow sheeted("QScrollArea { background: transparent; }");
    auto& [appearance, before, window, column] = sheeted;
    auto* page = new PageHeader("Agents", QString("Reusable agents."), nullptr, &window);
    auto* section = new SectionHeader("Identity", QString("Who the agent is."), nullptr, &window);
    auto* empty = new EmptyState("puzzlepiece.extension", "No skills installed", "Write one.", std::nullopt, nullptr, &window);
    const struct {
        const char* label;
        QWidget* header;
        const char* name;
        const ThemeColor& color;
    } titles[] = {
        {"page title", page, "header.title", Theme::text()},
        {"page subtitle", page, "header.subtitle", Theme::textSecondary()},
        {"section title", section, "header.title", Theme::text()},
        {"empty state title", empty, "empty.title", Theme::text()},
    };
    for (QWidget* header : {static_cast<QWidget*>(page), static_cast<QWidget*>(section), static_cast<QWidget*>(empty)})
        column->addWidget(header);
    const auto expectColours = [&](const char* when) {
        for (const auto& t : titles) {
            auto* label = t.header->findChild<QLabel*>(t.name);
            ASSERT_NE(label, nullptr) << t.label;
            EXPECT_EQ(label->palette().color(label->foregroundRole()).name().toStdString(),
                      t.color.current().name().toStdString())
                << t.label << ", " << when;
        }
    };
    appearance.setAppearance(Appearance::dark);
    window.show();
    QApplication::processEvents();
    expectColours("switched to dark before it showed");
    appearance.setAppearance(Appearance::light);
    QApplication::processEvents();
    expectColours("switched live to light");
    appearance.setAppearance(Appearance::dark);
    QApplication::processEvents();
    expectColours("switched live to dark");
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
