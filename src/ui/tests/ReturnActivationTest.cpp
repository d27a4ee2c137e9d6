#include "ui/ReturnActivation.h"

#include "ui/Buttons.h"
#include "ui/tests/WindowActivation.h"

#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tarq::ui {
namespace {

// A window (or a sheet with a default button "default") and the presses of
// every button in it, by name.
struct Place {
    std::unique_ptr<QWidget> window;
    std::map<std::string, int> presses;

    explicit Place(bool sheet) {
        if (sheet) {
            auto* dialog = new QDialog;
            auto* fallback = new QPushButton("Save", dialog);
            fallback->setDefault(true);
            count(fallback, "default");
            window.reset(dialog);
        } else {
            window = std::make_unique<QWidget>();
        }
        new QVBoxLayout(window.get());
        if (auto* fallback = window->findChild<QPushButton*>())
            window->layout()->addWidget(fallback);
    }
    template <class Button> Button* add(Button* button, const std::string& name) {
        window->layout()->addWidget(button);
        count(button, name);
        return button;
    }
    void count(QAbstractButton* button, const std::string& name) {
        presses[name] = 0;
        QObject::connect(button, &QAbstractButton::clicked, [this, name] { ++presses[name]; });
    }
};

// Takes Return itself, as a row whose button opens its menu on Return does.
class OwnReturn : public QObject {
public:
    int taken = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return) {
            ++taken;
            return true;
        }
        return false;
    }
};

TEST(ReturnActivationTest, ReturnPressesTheFocusedButtonAndKeepsItsMeaningElsewhere) {
    activateButtonsOnReturn();
    struct Row {
        const char* label;
        bool sheet;
        // Builds the place's controls and returns the one with the focus.
        std::function<QWidget*(Place&)> build;
        std::map<std::string, int> presses;
        Qt::Key key = Qt::Key_Return;
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    };
    const std::vector<Row> table{
        {"a tool button in a window", false, [](Place& at) { return at.add(new QToolButton, "tool"); },
         {{"tool", 1}}},
        {"the kit's button in a window", false,
         [](Place& at) { return at.add(new SecondaryButton("Test"), "kit"); }, {{"kit", 1}}},
        {"Enter on the keypad", false, [](Place& at) { return at.add(new QToolButton, "tool"); }, {{"tool", 1}},
         Qt::Key_Enter, Qt::KeypadModifier},
        {"Shift+Return is not Return", false, [](Place& at) { return at.add(new QToolButton, "tool"); },
         {{"tool", 0}}, Qt::Key_Return, Qt::ShiftModifier},
        {"a tool button in a sheet, not the sheet's default", true,
         [](Place& at) { return at.add(new QToolButton, "tool"); }, {{"tool", 1}, {"default", 0}}},
        {"a push button in a sheet, once", true,
         [](Place& at) { return at.add(new QPushButton("Other"), "push"); }, {{"push", 1}, {"default", 0}}},
        {"a field in a sheet: its default", true, [](Place& at) {
             auto* field = new QLineEdit;
             at.window->layout()->addWidget(field);
             return field;
         },
         {{"default", 1}}},
        {"a check box in a sheet: its default, unchanged", true,
         [](Place& at) { return at.add(new QCheckBox("Remember"), "box"); }, {{"box", 0}, {"default", 1}}},
        {"a button under a card's Return shortcut", false, [](Place& at) {
             auto* allow = at.add(new QPushButton("Allow"), "allow");
             auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Return), at.window.get());
             shortcut->setContext(Qt::WidgetWithChildrenShortcut);
             QObject::connect(shortcut, &QShortcut::activated, allow, &QPushButton::click);
             return at.add(new QPushButton("Deny"), "deny");
         },
         {{"deny", 1}, {"allow", 0}}},
    };
    for (const auto& row : table) {
        Place place(row.sheet);
        QWidget* focused = row.build(place);
        place.window->show();
        ASSERT_TRUE(test::activate(*place.window)) << row.label;
        focused->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return focused->hasFocus(); })) << row.label;
        QTest::keyClick(focused, row.key, row.modifiers);
        EXPECT_EQ(place.presses, row.presses) << row.label;
        if (auto* box = qobject_cast<QCheckBox*>(focused)) {
            EXPECT_FALSE(box->isChecked()) << row.label;
        }
    }
}

TEST(ReturnActivationTest, AButtonThatTakesReturnItselfKeepsIt) {
    activateButtonsOnReturn();
    Place place(false);
    auto* button = place.add(new QToolButton, "menu");
    OwnReturn own;
    button->installEventFilter(&own);
    place.window->show();
    ASSERT_TRUE(test::activate(*place.window));
    button->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->hasFocus(); }));
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_EQ(own.taken, 1);
    EXPECT_EQ(place.presses["menu"], 0);
}

} // namespace
} // namespace tarq::ui
