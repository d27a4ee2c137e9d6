#include "ui/KeyboardScroll.h"

#include "ui/tests/WindowActivation.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarq::ui {
namespace {

// A window with a button, then a page of `lines` lines of text (and a
// button in it when `withButton`), 120 high.
struct Page {
    QWidget window;
    QPushButton* before = new QPushButton("Before", &window);
    QScrollArea* area = new QScrollArea(&window);
    QVBoxLayout* lines;

    Page(int count, bool withButton) {
        auto* column = new QVBoxLayout(&window);
        column->addWidget(before);
        column->addWidget(area);
        area->setObjectName("page");
        area->setWidgetResizable(true);
        auto* content = new QWidget;
        lines = new QVBoxLayout(content);
        add(count);
        if (withButton)
            lines->addWidget(new QPushButton("Inside", content));
        area->setWidget(content);
        scrollByKeyboard(area, "Outcome");
        area->setFixedHeight(120);
        window.resize(300, 200);
        window.show();
    }
    void add(int count) {
        for (int i = 0; i < count; ++i)
            lines->addWidget(new QLabel(QString("Line %1").arg(lines->count() + 1)));
    }
    bool stops() { return QTest::qWaitFor([&] { return area->focusPolicy() == Qt::StrongFocus; }, 5000); }
    bool noStop() { return QTest::qWaitFor([&] { return area->focusPolicy() == Qt::NoFocus; }, 5000); }
};

// Only a page of text taller than the area is a stop: with a control
// inside, the control takes the focus; with all of it shown, nothing scrolls.
TEST(KeyboardScrollTest, OnlyAnOverflowingPageOfTextIsAStop) {
    const struct {
        int lines;
        bool withButton;
        bool stops;
    } cases[] = {{40, false, true}, {40, true, false}, {2, false, false}};
    for (const auto& each : cases) {
        Page page(each.lines, each.withButton);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.window));
        const std::string label = std::to_string(each.lines) + (each.withButton ? " lines and a button" : " lines");
        EXPECT_TRUE(each.stops ? page.stops() : page.noStop()) << label;
        EXPECT_EQ(page.area->accessibleName(), "Outcome") << label;
    }
    // A page that grows past its area becomes one.
    Page growing(2, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&growing.window));
    ASSERT_TRUE(growing.noStop());
    growing.add(40);
    EXPECT_TRUE(growing.stops());
}

// Tab reaches the page, its focus is marked, and the keys scroll it.
TEST(KeyboardScrollTest, TabReachesThePageAndTheKeysScrollIt) {
    Page page(60, false);
    ASSERT_TRUE(test::activate(page.window));
    ASSERT_TRUE(page.stops());
    page.before->setFocus();
    QTest::keyClick(page.before, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), page.area);
    auto* mark = page.area->findChild<QWidget*>("focusMark");
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->isVisible());
    EXPECT_EQ(mark->geometry(), page.area->rect()) << "the ring goes round the whole page";
    QScrollBar* bar = page.area->verticalScrollBar();
    QTest::keyClick(page.area, Qt::Key_Down);
    const int afterDown = bar->value();
    EXPECT_GT(afterDown, 0);
    QTest::keyClick(page.area, Qt::Key_PageDown);
    EXPECT_GT(bar->value(), afterDown);
}

} // namespace
} // namespace tarq::ui
