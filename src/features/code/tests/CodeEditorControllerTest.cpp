#include "features/code/editor/CodeEditorController.h"
#include "features/code/tests/CompletionTestSupport.h"
#include "features/code/tests/EditorTestSupport.h"

#include <QSignalSpy>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace tarq::features::code {
namespace {

using test::item;
using test::ShownEditor;
using test::WordProvider;
using Kind = CompletionItem::Kind;

QStringList labels(const CompletionSession& session) {
    QStringList shown;
    for (const CompletionItem& entry : session.items)
        shown.push_back(QString::fromStdU16String(entry.label));
    return shown;
}

TEST(CodeEditorControllerTest, StartsNeutralAndDoesNothingBeforeAnEditorIsAttached) {
    CodeEditorController controller;
    EXPECT_EQ(controller.cursorLine(), 1);
    EXPECT_EQ(controller.cursorColumn(), 1);
    EXPECT_EQ(controller.selectionLength(), 0);
    EXPECT_FALSE(controller.completion());
    EXPECT_FALSE(controller.hover());
    EXPECT_FALSE(controller.isAttached());
    controller.replaceAll("x");
    controller.insertSnippet("y");
    controller.triggerCompletion(true);
    EXPECT_EQ(controller.text(), "");
    EXPECT_EQ(controller.selectedRange(), (TextRange{0, 0}));
    EXPECT_FALSE(controller.completion());
}

TEST(CodeEditorControllerTest, ReportsTheCaretInLinesColumnsAndUTF16Units) {
    ShownEditor shown;
    QSignalSpy lines(shown.controller.get(), &CodeEditorController::cursorLineChanged);
    shown.load("name: x\nsteps: 😀a\n");
    shown.text().setSelectedRange({15, 3});
    EXPECT_EQ(shown.controller->cursorLine(), 2);
    EXPECT_EQ(shown.controller->cursorColumn(), 8);
    EXPECT_EQ(shown.controller->selectionLength(), 3);
    EXPECT_EQ(shown.controller->selectedText(), "😀a");
    // Only changes are told.
    shown.text().setSelectedRange({18, 0});
    EXPECT_EQ(lines.count(), 1);
}

TEST(CodeEditorControllerTest, HighlightWrapsAndCarriesOverToTheSameItem) {
    ShownEditor shown;
    WordProvider words{{item("read"), item("readLines"), item("remove"), item("rename")}};
    shown.controller->completionProvider = words.provider();
    shown.load("^");
    QTest::keyClicks(&shown.text(), "r");
    ASSERT_TRUE(shown.controller->completion());
    EXPECT_EQ(labels(*shown.controller->completion()),
              (QStringList{"read", "readLines", "remove", "rename"}));
    EXPECT_EQ(shown.controller->completion()->replaceRange, (TextRange{0, 1}));

    shown.controller->moveCompletion(-1);
    EXPECT_EQ(shown.controller->completion()->selected, 3) << "Up from the first goes to the last";
    shown.controller->moveCompletion(1);
    EXPECT_EQ(shown.controller->completion()->selected, 0) << "Down from the last goes to the first";

    // "readLines" is still offered after "e": it stays highlighted at its new index.
    shown.controller->moveCompletion(1);
    QTest::keyClicks(&shown.text(), "e");
    ASSERT_TRUE(shown.controller->completion());
    EXPECT_EQ(shown.controller->completion()->items[shown.controller->completion()->selected].label,
              u"readLines");
    // "rename" is not offered after "rea": the first item is highlighted.
    shown.controller->moveCompletion(2);
    QTest::keyClicks(&shown.text(), "a");
    EXPECT_EQ(shown.controller->completion()->selected, 0);
    EXPECT_EQ(labels(*shown.controller->completion()), (QStringList{"read", "readLines"}));
    // An answer without items closes the popup.
    QTest::keyClicks(&shown.text(), "z");
    EXPECT_FALSE(shown.controller->completion());
}

TEST(CodeEditorControllerTest, NothingIsOfferedOverASelection) {
    ShownEditor shown;
    WordProvider words{{item("read")}};
    shown.controller->completionProvider = words.provider();
    shown.load("re^");
    shown.controller->triggerCompletion(true);
    ASSERT_TRUE(shown.controller->completion());
    shown.text().setSelectedRange({0, 2});
    EXPECT_FALSE(shown.controller->completion()) << "a selection closes the popup";
    const int asked = words.calls;
    shown.controller->triggerCompletion(true);
    EXPECT_FALSE(shown.controller->completion());
    EXPECT_EQ(words.calls, asked) << "the provider is not asked over a selection";
}

TEST(CodeEditorControllerTest, CaretBeforeTheCompletedTextClosesThePopup) {
    ShownEditor shown;
    WordProvider words{{item("readLines")}};
    shown.controller->completionProvider = words.provider();
    shown.load("x: re^ad");
    shown.controller->triggerCompletion(true);
    ASSERT_TRUE(shown.controller->completion());
    shown.text().setSelectedRange({6, 0});
    EXPECT_TRUE(shown.controller->completion()) << "moving forward keeps it";
    shown.text().setSelectedRange({2, 0});
    EXPECT_FALSE(shown.controller->completion());

    shown.text().setSelectedRange({5, 0});
    shown.controller->triggerCompletion(true);
    ASSERT_TRUE(shown.controller->completion());
    shown.editor->setText("other: text");
    EXPECT_FALSE(shown.controller->completion()) << "a loaded text closes it";
}

TEST(CodeEditorControllerTest, AcceptingReplacesTheRangeAndGoesOnAfterADot) {
    ShownEditor shown;
    WordProvider words{{item("steps", Kind::variable, "", "steps."), item("inputs")}};
    shown.controller->completionProvider = words.provider();
    shown.load("v: ${{ st^ }}");
    shown.controller->triggerCompletion(false);
    ASSERT_TRUE(shown.controller->completion());
    shown.controller->acceptCompletion(7);
    EXPECT_EQ(shown.editor->text(), "v: ${{ st }}") << "an index outside the items does nothing";

    shown.controller->acceptCompletion();
    EXPECT_EQ(shown.editor->text(), "v: ${{ steps. }}");
    EXPECT_EQ(shown.text().selectedRange(), (TextRange{13, 0}));
    ASSERT_TRUE(shown.controller->completion()) << "asked again at once after a dot";
    EXPECT_EQ(labels(*shown.controller->completion()), (QStringList{"fetch", "report"}));

    shown.controller->acceptCompletion(1);
    EXPECT_EQ(shown.editor->text(), "v: ${{ steps.report }}");
    EXPECT_FALSE(shown.controller->completion());
    shown.controller->undo();
    EXPECT_EQ(shown.editor->text(), "v: ${{ steps. }}") << "each accepted item is one undo step";
}

TEST(CodeEditorControllerTest, ReadOnlyEditorsTakeNoCompletionOrSnippet) {
    ShownEditor shown;
    WordProvider words{{item("read")}};
    shown.controller->completionProvider = words.provider();
    shown.load("re^");
    shown.editor->setEditable(false);
    shown.controller->triggerCompletion(true);
    shown.controller->acceptCompletion();
    shown.controller->insertSnippet("x");
    shown.controller->replaceAll("y");
    QTest::keyClicks(&shown.text(), "z");
    EXPECT_EQ(shown.controller->text(), "re");
}

TEST(CodeEditorControllerTest, SnippetsTakeTheIndentationOfTheirLine) {
    struct Case {
        const char* label;
        QString text;
        Offset location;
        QString snippet;
        QString expected;
    };
    const QString snippet = QStringLiteral("- id: a\n  tool: x\n\n  with: {}");
    const Case cases[] = {
        {"after text: a new line at the same indentation", "    key: v", 10, snippet,
         "\n    - id: a\n      tool: x\n\n      with: {}"},
        {"on a blank line: in place, later lines indented", "  steps:\n    ", 13, snippet,
         "- id: a\n      tool: x\n\n      with: {}"},
        {"tabs end the run of spaces", "  \tx", 4, "a\nb", "\n  a\n  b"},
        {"spaces then a tab is still blank", "  \t", 3, "a\nb", "a\n  b"},
        {"a location past the end is the end", "  k", 99, "a", "\n  a"},
        {"a CR ends a line too", "zz\r    k", 8, "a\nb", "\n    a\n    b"},
        {"a line separator ends a line too", QStringLiteral("zz\u2028  "), 5, "a\nb", "a\n  b"},
        {"one-line snippet on an empty line", "", 0, "steps:", "steps:"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeEditorController::indented(c.snippet, c.location, c.text), c.expected) << c.label;
}

TEST(CodeEditorControllerTest, InsertSnippetReplacesTheSelectionInOneStep) {
    ShownEditor shown;
    shown.load("steps:\n  [old]");
    shown.text().setSelectedRange({9, 5});
    shown.controller->insertSnippet("- id: a\n  tool: x");
    EXPECT_EQ(shown.editor->text(), "steps:\n  - id: a\n    tool: x");
    EXPECT_EQ(shown.text().selectedRange().location, shown.text().textLength());
    EXPECT_TRUE(shown.text().hasFocus());
    shown.controller->undo();
    EXPECT_EQ(shown.editor->text(), "steps:\n  [old]");
}

TEST(CodeEditorControllerTest, ReplaceAllIsOneUndoWithTheCaretAtTheStart) {
    ShownEditor shown;
    QSignalSpy edits(shown.editor.get(), &CodeEditor::textChanged);
    shown.load("a: 1\nb: 2^");
    shown.controller->replaceAll("c: 3\n");
    EXPECT_EQ(shown.editor->text(), "c: 3\n") << "the edit reaches the screen's text";
    EXPECT_EQ(edits.count(), 1);
    EXPECT_EQ(shown.text().selectedRange(), (TextRange{0, 0}));
    shown.controller->undo();
    EXPECT_EQ(shown.controller->text(), "a: 1\nb: 2");
    shown.controller->redo();
    EXPECT_EQ(shown.controller->text(), "c: 3\n");

    shown.controller->replace({0, 1}, "name");
    EXPECT_EQ(shown.controller->text(), "name: 3\n");
    EXPECT_EQ(shown.text().selectedRange(), (TextRange{4, 0}));
    shown.controller->replace({7, 2}, "x");
    EXPECT_EQ(shown.controller->text(), "name: 3\n") << "a range past the end changes nothing";
}

TEST(CodeEditorControllerTest, AReplacementWhileDetachedIsUndoneAfterReattaching) {
    CodeEditorController controller;
    QSignalSpy edits(&controller, &CodeEditorController::textEdited);
    {
        CodeEditor editor(&controller, CodeLanguage::yaml);
        editor.setText("name: before\n");
        EXPECT_TRUE(controller.isAttached());
    }
    EXPECT_FALSE(controller.isAttached());
    controller.replaceAll("name: after\n");
    EXPECT_EQ(controller.text(), "name: after\n");
    ASSERT_EQ(edits.count(), 1) << "the screen hears of the edit to keep its text";
    EXPECT_EQ(edits.back().at(0).toString(), "name: after\n");
    // Undone and redone while detached, each heard of like an edit.
    controller.undo();
    ASSERT_EQ(edits.count(), 2);
    EXPECT_EQ(edits.back().at(0).toString(), "name: before\n");
    controller.redo();
    ASSERT_EQ(edits.count(), 3);
    EXPECT_EQ(edits.back().at(0).toString(), "name: after\n");

    CodeEditor again(&controller, CodeLanguage::yaml);
    again.setText(edits.back().at(0).toString());
    EXPECT_EQ(again.container()->text(), "name: after\n");
    EXPECT_EQ(again.container()->highlighter().lineCount(), 2);
    controller.undo();
    EXPECT_EQ(again.container()->text(), "name: before\n");
    EXPECT_EQ(again.text(), "name: before\n") << "the undo reaches the screen's text";
}

TEST(CodeEditorControllerTest, FollowsTheEditorItIsLastGivenTo) {
    CodeEditorController controller;
    CodeEditor first(&controller, CodeLanguage::yaml);
    first.setText("shared: 1\n");
    QTest::keyClicks(first.container()->textView(), "x");
    CodeEditor second(&controller, CodeLanguage::yaml);
    EXPECT_EQ(controller.container(), second.container());
    EXPECT_EQ(second.container()->text(), "xshared: 1\n") << "the buffer's document moves along";
    EXPECT_EQ(first.container()->text(), "xshared: 1\n") << "the editor left behind keeps a copy";
    controller.undo();
    EXPECT_EQ(second.container()->text(), "shared: 1\n");
    EXPECT_EQ(first.container()->text(), "xshared: 1\n");
    EXPECT_EQ(first.controller(), &controller);
    // The controller may go first: the editor keeps working on its own text.
    auto transient = std::make_unique<CodeEditorController>();
    CodeEditor third(transient.get(), CodeLanguage::yaml);
    third.setText("kept\n");
    transient.reset();
    QTest::keyClicks(third.container()->textView(), "y");
    EXPECT_EQ(third.container()->text(), "ykept\n");
}

TEST(CodeEditorControllerTest, ToggleCommentBeepsForJSONAndLeavesItAlone) {
    ShownEditor shown(CodeLanguage::json);
    shown.load("{\"a\": 1}^");
    shown.controller->toggleComment();
    EXPECT_EQ(shown.controller->text(), "{\"a\": 1}");
    shown.editor->setLanguage(CodeLanguage::python);
    shown.controller->toggleComment();
    EXPECT_EQ(shown.controller->text(), "# {\"a\": 1}");
}

} // namespace
} // namespace tarq::features::code
