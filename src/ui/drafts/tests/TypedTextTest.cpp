#include "ui/drafts/TypedText.h"
#include "ui/WholeText.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <limits>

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

// Text held for one document goes back only to that document's field: the
// same field of another schedule, agent or provider stays empty.
TEST(TypedTextTest, HeldTextGoesBackOnlyToTheFieldOfItsOwner) {
    typed::follow();
    QWidget window;
    window.setObjectName("window");
    auto* column = new QVBoxLayout(&window);
    const auto editor = [&](const QString& owner) {
        auto* sheet = new QWidget(&window);
        sheet->setObjectName("scheduler.editor");
        typed::own(sheet, owner);
        auto* name = wholeTextLine(sheet);
        name->setObjectName("scheduler.editor.name");
        column->addWidget(sheet);
        return std::pair{sheet, name};
    };
    auto [first, firstName] = editor("schedule:first");
    auto [other, otherName] = editor("schedule:other");
    other->hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    firstName->setFocus();
    QTest::keyClicks(firstName, "Nightly tidy");
    first->hide();
    ASSERT_EQ(typed::held().size(), 1u);
    EXPECT_EQ(typed::held().front().owner, "schedule:first");
    other->show();
    EXPECT_EQ(otherName->text(), QString()) << "typed into another schedule's editor";
    EXPECT_EQ(typed::held().size(), 1u);
    first->show();
    EXPECT_EQ(firstName->text(), "Nightly tidy");
    EXPECT_TRUE(typed::held().empty());
    window.hide();
    typed::dropHeld();
}

// A sheet answered by the person (Save, Cancel) lets its text go; one that
// goes with its screen (destroyed while open) holds it. A spin box's typed
// amount and an editable combo box's line are typed text too.
TEST(TypedTextTest, ASheetDestroyedWithItsScreenHoldsWhatItHad) {
    typed::follow();
    QWidget screen;
    screen.setObjectName("screen");
    struct Case {
        const char* label;
        bool answered;
    };
    for (const Case c : {Case{"answered", true}, Case{"destroyed with its screen", false}}) {
        SCOPED_TRACE(c.label);
        QPointer<QDialog> sheet = new QDialog(&screen);
        sheet->setObjectName("sheet");
        auto* column = new QVBoxLayout(sheet);
        auto* line = wholeTextLine(sheet);
        line->setObjectName("name");
        auto* amount = new QSpinBox(sheet);
        amount->setObjectName("amount");
        amount->setRange(0, 1000);
        auto* choice = new QComboBox(sheet);
        choice->setObjectName("choice");
        choice->setEditable(true);
        column->addWidget(line);
        column->addWidget(amount);
        column->addWidget(choice);
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        for (QWidget* field : {static_cast<QWidget*>(line), static_cast<QWidget*>(amount->findChild<QLineEdit*>()),
                               static_cast<QWidget*>(choice->lineEdit())}) {
            field->setFocus();
            QTest::keyClicks(field, "42");
            EXPECT_TRUE(typed::holdsTypedText(field)) << field->parentWidget()->objectName().toStdString();
        }
        if (c.answered)
            sheet->reject();
        delete sheet.data();
        EXPECT_EQ(typed::held().size(), c.answered ? 0u : 3u);
        typed::dropHeld();
    }
}

// A screen that sets a field's text again on each edit (the same text, or
// its normalised form) clears the field's modified flag; what the person
// typed still counts. Return, which ends the edit and lets the screen take
// the text, and a screen's own later set are left alone.
TEST(TypedTextTest, AFieldItsScreenSetsAgainOnEachEditStillCountsAsTyped) {
    typed::follow();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* same = new QLineEdit(&window);
    auto* normalised = new QLineEdit(&window);
    // As the product's lines do: a person's text is never cut at Qt's default length.
    for (auto* line : {same, normalised})
        line->setMaxLength(std::numeric_limits<int>::max());
    auto* lines = new QPlainTextEdit(&window);
    for (auto* field : std::initializer_list<QWidget*>{same, normalised, lines})
        column->addWidget(field);
    QObject::connect(same, &QLineEdit::textEdited, same, [same](const QString& text) { same->setText(text); });
    QObject::connect(normalised, &QLineEdit::textEdited, normalised,
                     [normalised](const QString& text) { normalised->setText(text.toLower()); });
    QObject::connect(lines, &QPlainTextEdit::textChanged, lines, [lines] {
        const QSignalBlocker quiet(lines);
        const int at = lines->textCursor().position();
        lines->setPlainText(lines->toPlainText());
        auto cursor = lines->textCursor();
        cursor.setPosition(at);
        lines->setTextCursor(cursor);
    });
    // Return takes the text: the screen stores it and shows it trimmed.
    QObject::connect(normalised, &QLineEdit::returnPressed, normalised,
                     [normalised] { normalised->setText(normalised->text().trimmed()); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (auto* field : std::initializer_list<QWidget*>{same, normalised, lines}) {
        field->setFocus();
        QTest::keyClicks(field, "Typed Words ");
        QCoreApplication::processEvents();
        EXPECT_TRUE(typed::holdsTypedText(field)) << typed::textOf(field).toStdString();
    }
    EXPECT_EQ(normalised->text(), "typed words ");
    QTest::keyClick(normalised, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(typed::holdsTypedText(normalised)) << "taken by Return";
    // The screen shows a stored value later: not typed.
    same->setText("stored");
    QCoreApplication::processEvents();
    EXPECT_FALSE(typed::holdsTypedText(same));
    window.hide();
    typed::dropHeld();
}

} // namespace
} // namespace tarq::ui
