#include "ui/TypedText.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarq::ui {
namespace {

// A field whose text went out of view is held, and still counts once it
// shows again, also where its screen puts the same text back from a model
// that keeps it (a panel built anew, the assistant's prompt).
TEST(TypedTextTest, TextHeldOutOfViewCountsAgainWhenItsFieldShowsIt) {
    typed::follow();
    QWidget window;
    window.setObjectName("window");
    auto* column = new QVBoxLayout(&window);
    auto* plain = new QPlainTextEdit(&window);
    plain->setObjectName("prompt");
    auto* line = new QLineEdit(&window);
    line->setObjectName("name");
    column->addWidget(plain);
    column->addWidget(line);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    struct Case {
        QWidget* field;
        std::function<void()> putBack; // what the screen does as it shows the field again
    };
    const Case cases[] = {
        {plain, [plain] { plain->setPlainText("typed words"); }},
        {line, [line] { line->setText("typed words"); }},
        {plain, [] {}},
        {line, [] {}},
    };
    for (const auto& c : cases) {
        const std::string name = c.field->objectName().toStdString();
        c.field->setFocus();
        QTest::keyClicks(c.field, "typed words");
        ASSERT_TRUE(typed::holdsTypedText(c.field)) << name;
        c.field->hide();
        ASSERT_EQ(typed::held().size(), 1u) << name << ": held as it went";
        c.putBack();
        c.field->show();
        EXPECT_TRUE(typed::held().empty()) << name << ": given back";
        EXPECT_TRUE(typed::holdsTypedText(c.field)) << name << ": the text is still not taken";
        // Taken by the screen: the field shows stored text and counts no more.
        if (auto* edit = qobject_cast<QLineEdit*>(c.field))
            edit->clear();
        else
            static_cast<QPlainTextEdit*>(c.field)->clear();
        ASSERT_FALSE(typed::holdsTypedText(c.field)) << name;
    }
    typed::dropHeld();
}

} // namespace
} // namespace tarq::ui
