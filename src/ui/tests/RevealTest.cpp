#include "ui/Reveal.h"

#include "ui/tests/WindowActivation.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarq::ui {
namespace {

// A page whose field lies below a block that grows once the page "fills in".
struct Page {
    QWidget window;
    QScrollArea* area = new QScrollArea(&window);
    QWidget* above = nullptr;
    QLineEdit* field = nullptr;

    Page() {
        auto* column = new QVBoxLayout(&window);
        column->addWidget(area);
        area->setWidgetResizable(true);
        auto* content = new QWidget;
        auto* rows = new QVBoxLayout(content);
        above = new QWidget(content);
        above->setFixedHeight(600);
        rows->addWidget(above);
        field = new QLineEdit(content);
        field->setObjectName("field");
        rows->addWidget(field);
        rows->addStretch(1);
        area->setWidget(content);
        window.resize(300, 200);
        window.show();
    }
    QScrollBar* bar() const { return area->verticalScrollBar(); }
};

// The revealed field stays in view while the page grows above it, until the
// person scrolls: with the wheel, or with the scroll bar itself.
TEST(RevealTest, TheRevealedControlStaysInViewUntilThePersonScrolls) {
    Page page;
    ASSERT_TRUE(test::activate(page.window));
    revealWhenShown(page.field);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.field->hasFocus(); }, 5000));
    ASSERT_GT(page.bar()->value(), 0);

    page.above->setFixedHeight(1200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.bar()->value() > 600; }, 5000))
        << "the field was left out of view as the page grew: " << page.bar()->value() << " of "
        << page.bar()->maximum() << ", field at " << page.field->y();

    // Dragged to the top by the person: the page grows on, and stays where they put it.
    page.bar()->triggerAction(QAbstractSlider::SliderToMinimum);
    ASSERT_EQ(page.bar()->value(), 0);
    page.above->setFixedHeight(1800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.bar()->maximum() > 1200; }, 5000));
    QApplication::processEvents();
    EXPECT_EQ(page.bar()->value(), 0) << "the view jumped back to the field after the person scrolled";
    EXPECT_TRUE(page.field->hasFocus());
}

} // namespace
} // namespace tarq::ui
