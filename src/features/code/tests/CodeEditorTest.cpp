#include "features/code/editor/CodeEditor.h"
#include "features/code/editor/CompletionList.h"
#include "features/code/editor/FindBar.h"
#include "features/code/editor/HoverCardView.h"
#include "features/code/tests/CompletionTestSupport.h"
#include "features/code/tests/EditorTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace tarq::features::code {
namespace {

using test::item;
using test::ShownEditor;
using test::WordProvider;
using Severity = EditorDiagnostic::Severity;

CompletionSession session(int count, int selected = 0, const QString& documentation = {},
                          QPoint anchor = {}) {
    CompletionSession made;
    for (int i = 0; i < count; ++i)
        made.items.push_back(item(QStringLiteral("item%1").arg(i), CompletionItem::Kind::tool,
                                  i == selected ? documentation : QString()));
    made.selected = selected;
    made.anchor = anchor;
    return made;
}

TEST(CodeEditorTest, OutsideTextReloadsAndTypedTextDoesNot) {
    ShownEditor shown;
    QSignalSpy changes(shown.editor.get(), &CodeEditor::textChanged);
    shown.editor->setText("a: 1\n");
    QTest::keyClicks(&shown.text(), "b");
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.back().at(0).toString(), "ba: 1\n");
    EXPECT_EQ(shown.editor->text(), "ba: 1\n");
    // The screen hands its text back, as it does on every update: no reload.
    shown.editor->setText("ba: 1\n");
    EXPECT_TRUE(shown.text().document()->isUndoAvailable());
    EXPECT_EQ(shown.text().selectedRange(), (TextRange{1, 0}));

    // A CRLF text loads once; handing it back again keeps caret and undo.
    shown.editor->setText("x: 1\r\ny: 2\r\n");
    EXPECT_EQ(shown.editor->container()->text(), "x: 1\ny: 2\n");
    EXPECT_FALSE(shown.text().document()->isUndoAvailable()) << "an outside change is a new history";
    shown.text().setSelectedRange({3, 0});
    shown.editor->setText("x: 1\r\ny: 2\r\n");
    EXPECT_EQ(shown.text().selectedRange(), (TextRange{3, 0})) << "the same CRLF text does not reload";
    shown.text().setSelectedRange({0, 0});
    QTest::keyClicks(&shown.text(), "z");
    shown.editor->setText(changes.back().at(0).toString());
    shown.editor->setText(changes.back().at(0).toString());
    EXPECT_TRUE(shown.text().document()->isUndoAvailable());
    EXPECT_EQ(shown.text().selectedRange(), (TextRange{1, 0}));
    EXPECT_EQ(changes.count(), 2) << "setText itself tells nothing";
}

TEST(CodeEditorTest, ALanguageChangeRecoloursAndKeepsTextSelectionAndUndo) {
    ShownEditor shown;
    shown.editor->setText("# note\nx = 1\n");
    QTest::keyClicks(&shown.text(), "y");
    shown.text().setSelectedRange({2, 3});
    shown.editor->setLanguage(CodeLanguage::python);
    EXPECT_EQ(shown.editor->language(), CodeLanguage::python);
    EXPECT_EQ(shown.editor->container()->highlighter().language(), CodeLanguage::python);
    EXPECT_EQ(shown.editor->container()->text(), "y# note\nx = 1\n");
    EXPECT_EQ(shown.text().selectedRange(), (TextRange{2, 3}));
    shown.text().undo();
    EXPECT_EQ(shown.editor->container()->text(), "# note\nx = 1\n");
}

TEST(CodeEditorTest, EqualDiagnosticsAndHoversRebuildNothing) {
    ShownEditor shown;
    shown.editor->setText("a: 1\nb: 2\n");
    const std::vector<EditorDiagnostic> diagnostics{{Severity::error, "c", "Bad", 2, 1}};
    shown.editor->setDiagnostics(diagnostics);
    shown.editor->setHovers({{{5, 1}, "hover"}});
    // Typing moves the mark and the hover; the same lists again leave them where they went.
    shown.text().setSelectedRange({0, 0});
    QTest::keyClicks(&shown.text(), "zz");
    shown.editor->setDiagnostics(diagnostics);
    shown.editor->setHovers({{{5, 1}, "hover"}});
    ASSERT_EQ(shown.text().marks().size(), 1u);
    EXPECT_EQ(shown.text().marks()[0].range.location, 7);
    EXPECT_EQ(shown.editor->container()->hovers().at(0).range.location, 7);
    shown.editor->setDiagnostics({});
    EXPECT_TRUE(shown.text().marks().empty());
}

TEST(CodeEditorTest, ThePopupIsAsHighAsItsRowsAndShowsTheHighlightedDocumentation) {
    EXPECT_EQ(CompletionList::height(session(10)), 200);
    EXPECT_EQ(CompletionList::height(session(10, 0, "Reads a file")), 244);
    EXPECT_EQ(CompletionList::height(session(3)), 80);
    EXPECT_EQ(CompletionList::height(session(3, 9, "not highlighted")), 80);

    ShownEditor shown;
    shown.controller->setCompletion(session(10, 0, "Reads a file"));
    CompletionList* list = shown.editor->completionList();
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(list->size(), QSize(430, 244));
    EXPECT_EQ(list->objectName(), "code.completion");
    EXPECT_EQ(list->accessibleName(), "Completions");
    auto* documentation = list->findChild<QLabel*>("code.completion.documentation");
    EXPECT_TRUE(documentation->isVisible());
    EXPECT_EQ(documentation->text(), "Reads a file");
    EXPECT_EQ(list->list()->verticalScrollBar()->value(), 0);

    // The highlight moves out of view: the list scrolls to it; the documentation goes.
    shown.controller->moveCompletion(-1);
    EXPECT_EQ(list->QWidget::height(), 200);
    EXPECT_FALSE(documentation->isVisible());
    EXPECT_GT(list->list()->verticalScrollBar()->value(), 0);
    const QRect last = list->list()->visualRect(list->list()->model()->index(9, 0));
    EXPECT_GE(last.top(), 0);
    EXPECT_LE(last.bottom(), list->list()->viewport()->rect().bottom());
    EXPECT_LE(last.right(), list->list()->viewport()->rect().right()) << "rows fit beside the scroll bar";
    EXPECT_FALSE(list->hasFocus());
    EXPECT_TRUE(shown.text().hasFocus());
}

TEST(CodeEditorTest, TheHoverCardWrapsAndStopsAtTwelveLines) {
    HoverCardView card;
    QStringList many;
    for (int i = 1; i <= 30; ++i)
        many.push_back(QStringLiteral("line %1").arg(i));
    card.setText(many.join(u'\n'));
    ASSERT_EQ(card.lines().size(), 12);
    EXPECT_EQ(card.lines().back(), "line 12…");
    EXPECT_LE(card.width(), 370);

    card.setText(QString(200, u'x') + QStringLiteral("\n\nArguments: path*: string"));
    EXPECT_GT(card.width(), 350) << "a long line wraps at the card's width";
    EXPECT_LE(card.width(), 370);
    EXPECT_GT(card.lines().size(), 3);
    EXPECT_EQ(card.lines().at(card.lines().size() - 2), "") << "the blank line between entries stays";
    EXPECT_EQ(card.lines().join(QString()).count(u'x'), 200) << "nothing of a wrapped line is lost";

    card.setText("short");
    EXPECT_EQ(card.lines(), QStringList{"short"});
    EXPECT_LT(card.width(), 120) << "a short text makes a small card";
}

TEST(CodeEditorTest, OverlaysArePlacedInsideTheEditor) {
    struct Case {
        const char* label;
        QPoint anchor;
        int items;
        QPoint expected;
        QSize editor = {800, 500};
    };
    const Case popups[] = {
        {"below the line", {100, 40}, 3, {100, 44}},
        {"above the line near the bottom", {100, 460}, 3, {100, 460 - 22 - 80}},
        {"exactly fitting below", {100, 416}, 3, {100, 420}},
        {"pushed left at the right edge", {700, 40}, 3, {800 - 438, 44}},
        {"never nearer than 4 to the left", {-20, 40}, 3, {4, 44}},
        {"never nearer than 4 to the top", {100, 120}, 20, {100, 4}, {800, 300}},
        {"a small window: left edge and above", {50, 300}, 8, {4, 300 - 22 - 200}, {400, 320}},
    };
    for (const Case& c : popups)
        EXPECT_EQ(CodeEditor::completionOrigin(session(c.items, 0, "", c.anchor), c.editor),
                  c.expected)
            << c.label;

    // A card of 300 by 180, about twelve lines.
    const QSize card{300, 180};
    const Case cards[] = {
        {"below the anchor", {100, 40}, 0, {100, 44}},
        {"exactly fitting below", {100, 312}, 0, {100, 316}},
        {"above the line near the bottom", {100, 313}, 0, {100, 313 - 22 - 180}},
        {"pushed left at the right edge", {700, 40}, 0, {800 - 300 - 4, 44}},
        {"never nearer than 4 to the left", {-5, 40}, 0, {4, 44}},
        {"a tiny editor", {10, 50}, 0, {4, 4}, {300, 90}},
    };
    for (const Case& c : cards)
        EXPECT_EQ(CodeEditor::hoverOrigin(c.anchor, card, c.editor), c.expected) << c.label;
}

TEST(CodeEditorTest, ThePopupTakesItsKeysAndLetsLettersThrough) {
    struct Case {
        const char* label;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool open;
    };
    const Case cases[] = {
        {"Return accepts", Qt::Key_Return, Qt::NoModifier, "x: readLines", false},
        {"keypad Enter accepts", Qt::Key_Enter, Qt::KeypadModifier, "x: readLines", false},
        {"Tab accepts", Qt::Key_Tab, Qt::NoModifier, "x: readLines", false},
        {"Escape closes", Qt::Key_Escape, Qt::NoModifier, "x: re", false},
        {"a letter goes into the text", Qt::Key_A, Qt::NoModifier, "x: rea", true},
    };
    for (const Case& c : cases) {
        ShownEditor shown;
        WordProvider words{{item("read"), item("readLines")}};
        shown.controller->completionProvider = words.provider();
        shown.load("x: re^");
        shown.controller->triggerCompletion(true);
        shown.controller->moveCompletion(1);
        QTest::keyClick(&shown.text(), c.key, c.modifiers);
        EXPECT_EQ(shown.controller->text(), c.text) << c.label;
        EXPECT_EQ(shown.controller->completion().has_value(), c.open) << c.label;
        EXPECT_EQ(shown.editor->completionList()->isVisible(), c.open) << c.label;
    }

    ShownEditor shown;
    WordProvider words{{item("a"), item("b"), item("c")}};
    shown.controller->completionProvider = words.provider();
    shown.load("^");
    QTest::keyClick(&shown.text(), Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(shown.controller->completion()) << "Ctrl+Space asks explicitly";
    EXPECT_EQ(shown.controller->text(), "") << "and types no space";
    QTest::keyClick(&shown.text(), Qt::Key_Up);
    EXPECT_EQ(shown.controller->completion()->selected, 2);
    QTest::keyClick(&shown.text(), Qt::Key_Down);
    EXPECT_EQ(shown.controller->completion()->selected, 0);
    EXPECT_EQ(shown.text().selectedRange(), (TextRange{0, 0})) << "the arrows never move the caret";
    // A click on a row picks it.
    QListView* list = shown.editor->completionList()->list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(1, 0)).center());
    EXPECT_EQ(shown.controller->text(), "b");

    // Over a selection Ctrl+Space opens nothing.
    shown.text().selectAll();
    QTest::keyClick(&shown.text(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_FALSE(shown.controller->completion());
    EXPECT_EQ(shown.controller->text(), "b");
}

TEST(CodeEditorTest, AltAndCtrlClickReportTheCharacterAndLeaveTheCaret) {
    for (const Qt::KeyboardModifier modifier : {Qt::AltModifier, Qt::ControlModifier}) {
        ShownEditor shown;
        std::vector<Offset> clicked;
        shown.controller->onOptionClick = [&](Offset offset) { clicked.push_back(offset); };
        shown.load("steps:\n  - tool: fs.read^\nend");
        QTest::mouseClick(shown.viewport(), Qt::LeftButton, modifier, shown.pointAt(17));
        EXPECT_EQ(clicked, std::vector<Offset>{17}) << modifier;
        EXPECT_EQ(shown.text().selectedRange(), (TextRange{24, 0})) << modifier;
        // Past the end of a line it is a plain click.
        const QPoint pastEnd = shown.pointAt(6) + QPoint(200, 0);
        QTest::mouseClick(shown.viewport(), Qt::LeftButton, modifier, pastEnd);
        EXPECT_EQ(clicked.size(), 1u) << modifier;
        EXPECT_EQ(shown.text().selectedRange().location, 6) << modifier;
    }
}

TEST(CodeEditorTest, HoverTextsJoinDiagnosticsBeforeHoversAndShowAfterARest) {
    ShownEditor shown;
    shown.editor->setText("steps:\n  - tool: fs.read\n");
    shown.editor->setDiagnostics({{Severity::warning, "c", "Unknown argument", 2, 11},
                                  {Severity::error, "c", "Second", 2, 11}});
    shown.editor->setHovers({{{17, 7}, "fs.read — reads a file"}, {{11, 4}, "The tool to call"}});
    CodeTextView& text = shown.text();
    EXPECT_EQ(text.hoverText(18), "Unknown argument\n\nSecond\n\nfs.read — reads a file");
    EXPECT_EQ(text.hoverText(12), "The tool to call");
    EXPECT_FALSE(text.hoverText(3));

    QTest::mouseMove(shown.viewport(), shown.pointAt(18));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.controller->hover().has_value(); }, 60000));
    EXPECT_EQ(shown.controller->hover()->text, *text.hoverText(18));
    EXPECT_TRUE(shown.editor->hoverCard()->isVisible());
    EXPECT_TRUE(shown.editor->hoverCard()->testAttribute(Qt::WA_TransparentForMouseEvents));

    // An open popup hides the card; closing it brings the card back.
    shown.controller->setCompletion(session(2));
    shown.controller->setHover(HoverCard{"under the popup", {}});
    EXPECT_FALSE(shown.editor->hoverCard()->isVisible());
    shown.controller->setCompletion(std::nullopt);
    EXPECT_TRUE(shown.editor->hoverCard()->isVisible());

    // Plain text closes the card at once, and so does a key.
    QTest::mouseMove(shown.viewport(), shown.pointAt(2));
    EXPECT_FALSE(shown.controller->hover());
    shown.controller->setHover(HoverCard{"x", {}});
    QTest::keyClick(&text, Qt::Key_Right);
    EXPECT_FALSE(shown.controller->hover());
    EXPECT_FALSE(shown.editor->hoverCard()->isVisible());
}

TEST(CodeEditorTest, ScrollingClosesTheCardAndMovesThePopupWithItsText) {
    ShownEditor shown;
    QString lines;
    for (int i = 0; i < 200; ++i)
        lines += QStringLiteral("key%1: value\n").arg(i);
    shown.editor->setText(lines);
    WordProvider words{{item("key1"), item("key10")}};
    shown.controller->completionProvider = words.provider();
    const Offset caret = lines.indexOf("key10:") + 4;
    shown.text().setSelectedRange({caret, 0});
    shown.controller->triggerCompletion(true);
    shown.controller->setHover(HoverCard{"card", {10, 10}});
    ASSERT_TRUE(shown.controller->completion());
    const QPoint before = shown.controller->completion()->anchor;
    const QPoint shownAt = shown.editor->completionList()->pos();
    shown.text().verticalScrollBar()->setValue(5);
    EXPECT_FALSE(shown.controller->hover());
    ASSERT_TRUE(shown.controller->completion()) << "scrolling keeps the popup";
    EXPECT_LT(shown.controller->completion()->anchor.y(), before.y());
    EXPECT_EQ(shown.controller->completion()->anchor, shown.editor->container()->anchor(caret - 4));
    EXPECT_NE(shown.editor->completionList()->pos(), shownAt);
}

TEST(CodeEditorTest, AClickOnAMarkedGutterLineOpensItsCard) {
    ShownEditor shown;
    shown.editor->setText("a: 1\nb: 2\n");
    shown.editor->setDiagnostics({{Severity::error, "c", "Bad value", 2, 4}});
    const auto rows = shown.text().visibleBlocks();
    QTest::mouseClick(shown.editor->container()->gutter(), Qt::LeftButton, {},
                      QPoint(10, static_cast<int>(rows.at(1).rect.center().y())));
    ASSERT_TRUE(shown.controller->hover());
    EXPECT_EQ(shown.controller->hover()->text, "Bad value");
    EXPECT_EQ(shown.text().selectedRange(), (TextRange{5, 0}));
    QTest::mouseClick(shown.editor->container()->gutter(), Qt::LeftButton, {},
                      QPoint(10, static_cast<int>(rows.at(0).rect.center().y())));
    EXPECT_FALSE(shown.controller->hover()) << "an unmarked line has no card";
}

TEST(CodeEditorTest, ShortcutsWorkOnlyWhileTheTextHasFocus) {
    ShownEditor shown;
    shown.editor->setText("alpha beta alpha\n");
    int goToLine = 0;
    QTest::keyClick(&shown.text(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(shown.controller->text(), "alpha beta alpha\n") << "Ctrl+L without a handler types nothing";
    shown.controller->onGoToLineRequest = [&] { ++goToLine; };
    QTest::keyClick(&shown.text(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(goToLine, 1);

    FindBar* bar = shown.editor->container()->findBar();
    QTest::keyClick(&shown.text(), Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->findChild<QWidget*>("code.find.replace")->isVisible());
    bar->setQuery("alpha");
    bar->close();
    shown.text().setSelectedRange({0, 0});
    QTest::keyClick(&shown.text(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(shown.text().selectedRange(), (TextRange{0, 5}));
    QTest::keyClick(&shown.text(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(shown.text().selectedRange(), (TextRange{11, 5}));
    QTest::keyClick(&shown.text(), Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(shown.text().selectedRange(), (TextRange{0, 5}));

    shown.text().setSelectedRange({0, 0});
    QTest::keyClick(&shown.text(), Qt::Key_Slash, Qt::ControlModifier);
    EXPECT_EQ(shown.controller->text(), "# alpha beta alpha\n");

    // Elsewhere in the window the keys are not the editor's.
    QLineEdit other(shown.editor.get());
    other.show();
    other.setFocus();
    QTest::keyClick(&other, Qt::Key_Slash, Qt::ControlModifier);
    QTest::keyClick(&other, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(shown.controller->text(), "# alpha beta alpha\n");
    EXPECT_EQ(goToLine, 1);
}

} // namespace
} // namespace tarq::features::code
