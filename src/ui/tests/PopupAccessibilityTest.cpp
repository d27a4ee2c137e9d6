#include "ui/PopupAccessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tarq::ui {
namespace {

// The windows an assistive technology finds under the application.
std::vector<QObject*> applicationChildren() {
    std::vector<QObject*> children;
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    for (int i = 0; application && i < application->childCount(); ++i)
        if (QAccessibleInterface* child = application->child(i)) {
            children.push_back(child->object());
            EXPECT_EQ(application->indexOfChild(child), i);
        }
    return children;
}

bool lists(QObject* window) {
    const auto children = applicationChildren();
    return std::ranges::find(children, window) != children.end();
}

TEST(PopupAccessibilityTest, ShownPopupsAreAmongTheApplicationsWindows) {
    listPopupsInAccessibilityTree();
    QWidget window;
    auto* more = new QToolButton(&window);
    more->setText("More actions");
    more->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(more);
    menu->addAction("Go to line");
    more->setMenu(menu);
    auto* filters = new QFrame(&window, Qt::Popup);
    filters->resize(200, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(lists(&window));
    EXPECT_FALSE(lists(menu)) << "a closed menu is no window";

    menu->popup(window.mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
    EXPECT_TRUE(lists(menu));
    EXPECT_TRUE(lists(&window)) << "the other windows stay";
    menu->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }));
    EXPECT_FALSE(lists(menu));

    filters->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return filters->isVisible(); }));
    EXPECT_TRUE(lists(filters));
    filters->close();
}

} // namespace
} // namespace tarq::ui
