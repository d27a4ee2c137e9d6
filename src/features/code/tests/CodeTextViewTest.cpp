#include "features/code/tests/EditorTestSupport.h"

#include <QInputMethodEvent>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <vector>

namespace tarq::features::code {
namespace {

using test::EditorFixture;

struct KeyCase {
    const char* label;
    CodeLanguage language;
    QString before;
    QString keys; // typed characters
    QString after;
};

// One undo restores `original` and leaves nothing more to undo.
void expectOneUndoStep(const EditorFixture& fixture, const QString& original, const char* label) {
    fixture.text().undo();
    EXPECT_EQ(fixture.text().text(), original) << label;
    EXPECT_EQ(fixture.text().document()->availableUndoSteps(), 0) << label;
}

// Types each character as a key press, then checks text, caret and that the
// whole key made exactly one undo step that restores the text before it.
void runTypingCases(const std::vector<KeyCase>& cases) {
    for (const KeyCase& c : cases) {
        EditorFixture fixture(c.language);
        fixture.setState(c.before);
        const QString original = fixture.text().text();
        for (const QChar key : c.keys) {
            if (key == u'\n')
                QTest::keyClick(&fixture.text(), Qt::Key_Return);
            else
                QTest::keyClicks(&fixture.text(), QString(key));
        }
        EXPECT_EQ(fixture.state(), c.after) << c.label;
        if (c.keys.size() == 1 && fixture.text().text() != original)
            expectOneUndoStep(fixture, original, c.label);
    }
}

TEST(CodeTextViewTest, PairsBracketsAndQuotesWhereAUserExpectsIt) {
    using L = CodeLanguage;
    runTypingCases({
        {"( before a letter", L::yaml, "^a", "(", "(^a"},
        {"( before a space", L::yaml, "^ a", "(", "(^) a"},
        {"( before a comma", L::yaml, "^,", "(", "(^),"},
        {"( before a colon", L::yaml, "^:", "(", "(^):"},
        {"( before a closer", L::yaml, "^]", "(", "(^)]"},
        {"( at the end", L::yaml, "x ^", "(", "x (^)"},
        {"{ at the end", L::javascript, "^", "{", "{^}"},
        {") types over", L::yaml, "(^)", ")", "()^"},
        {") before a letter", L::yaml, "^a", ")", ")^a"},
        {"( wraps a selection", L::yaml, "x [word] y", "(", "x ([word]) y"},
        {"quote wraps a selection", L::yaml, "[word]", "\"", "\"[word]\""},
        {"quote pairs at the start", L::yaml, "^", "\"", "\"^\""},
        {"quote types over", L::yaml, "\"^\"", "\"", "\"\"^"},
        {"quote after a letter", L::yaml, "a^", "'", "a'^"},
        {"quote after a digit", L::yaml, "1^", "'", "1'^"},
        {"quote after underscore", L::yaml, "_^", "'", "_'^"},
        {"quote after non-ASCII", L::yaml, "é^", "'", "é'^"},
        {"quote after the same quote", L::yaml, "x '^", "'", "x ''^"},
        {"quote before a letter", L::yaml, "^a", "\"", "\"^a"},
        {"backtick pairs in JavaScript", L::javascript, "^", "`", "`^`"},
        {"backtick pairs in Bash", L::bash, "x ^", "`", "x `^`"},
        {"backtick types over in Bash", L::bash, "`^`", "`", "``^"},
        {"backtick is plain in Python", L::python, "^", "`", "`^"},
        {"a typed pair then its closer", L::python, "f^", "()", "f()^"},
    });
}

TEST(CodeTextViewTest, ReturnKeepsAndExtendsIndentation) {
    using L = CodeLanguage;
    runTypingCases({
        {"splits a brace pair", L::javascript, "  {^}", "\n", "  {\n      ^\n  }"},
        {"YAML list item key", L::yaml, "  - key:^", "\n", "  - key:\n      ^"},
        {"YAML block scalar", L::yaml, "key: |^", "\n", "key: |\n  ^"},
        {"Bash then", L::bash, "if x; then^", "\n", "if x; then\n    ^"},
        {"Bash do", L::bash, "  for a in b; do^", "\n", "  for a in b; do\n      ^"},
        {"Python colon", L::python, "def f():^", "\n", "def f():\n    ^"},
        {"colon means nothing in Bash", L::bash, "echo a:^", "\n", "echo a:\n^"},
        {"keeps indentation", L::yaml, "  foo^", "\n", "  foo\n  ^"},
        {"keeps tabs as tabs", L::python, "\tfoo^", "\n", "\tfoo\n\t^"},
        {"spaces only", L::yaml, "    ^", "\n", "    \n    ^"},
        {"replaces the selection, splits on what follows it", L::javascript, "{[abc]}", "\n",
         "{\n    ^\n}"},
    });
}

TEST(CodeTextViewTest, DeleteRemovesPairsAndGoesBackToIndentationStops) {
    struct Case {
        const char* label;
        CodeLanguage language;
        QString before;
        QString after;
    };
    using L = CodeLanguage;
    const std::vector<Case> cases{
        {"empty brackets", L::yaml, "x(^)", "x^"},
        {"empty quotes", L::yaml, "\"^\"", "^"},
        {"bracket before a letter", L::yaml, "(^a", "^a"},
        {"backticks in JavaScript", L::javascript, "`^`", "^"},
        {"backticks in Python are plain", L::python, "`^`", "^`"},
        {"six spaces to four", L::python, "      ^", "    ^"},
        {"four spaces to none", L::python, "    ^", "^"},
        {"one space, plain deletion", L::python, " ^", "^"},
        {"a tab goes alone", L::python, "\t^", "^"},
        {"text before the spaces", L::python, "a     ^", "a    ^"},
        {"YAML unit is two", L::yaml, "   ^", "  ^"},
        {"a selection is deleted as usual", L::python, "    [ab]", "    ^"},
    };
    for (const Case& c : cases) {
        EditorFixture fixture(c.language);
        fixture.setState(c.before);
        QTest::keyClick(&fixture.text(), Qt::Key_Backspace);
        EXPECT_EQ(fixture.state(), c.after) << c.label;
    }
}

TEST(CodeTextViewTest, TabAndBacktabWorkInIndentationUnits) {
    struct Case {
        const char* label;
        CodeLanguage language;
        QString before;
        Qt::Key key;
        QString after;
    };
    using L = CodeLanguage;
    const std::vector<Case> cases{
        {"column 3 gets one space", L::python, "abc^", Qt::Key_Tab, "abc ^"},
        {"column 4 gets four", L::python, "abcd^", Qt::Key_Tab, "abcd    ^"},
        {"YAML unit", L::yaml, "a^", Qt::Key_Tab, "a ^"},
        {"a selection within a line is replaced", L::python, "a[bc]d", Qt::Key_Tab, "a   ^d"},
        {"two lines are indented and selected", L::python, "a[b\nc]d", Qt::Key_Tab,
         "[    ab\n    cd]"},
        {"empty lines stay empty", L::yaml, "[a\n\nb]", Qt::Key_Tab, "[  a\n\n  b]"},
        {"backtab removes one space", L::python, " a^", Qt::Key_Backtab, "[a]"},
        {"backtab removes up to a unit", L::python, "      a^", Qt::Key_Backtab, "[  a]"},
    };
    for (const Case& c : cases) {
        EditorFixture fixture(c.language);
        fixture.setState(c.before);
        const QString original = fixture.text().text();
        QTest::keyClick(&fixture.text(), c.key, c.key == Qt::Key_Backtab ? Qt::ShiftModifier
                                                                           : Qt::NoModifier);
        EXPECT_EQ(fixture.state(), c.after) << c.label;
        expectOneUndoStep(fixture, original, c.label);
    }
}

TEST(CodeTextViewTest, WholeLineRewriteThatChangesNothingMakesNoEdit) {
    EditorFixture fixture(CodeLanguage::python);
    fixture.setState("\ta^");
    QTest::keyClick(&fixture.text(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(fixture.state(), "\ta^");
    EXPECT_EQ(fixture.text().document()->availableUndoSteps(), 0);
    // The final line break of a selection is not part of the rewrite.
    fixture.setState("[a\n]b");
    fixture.text().shiftSelectedLines(true);
    EXPECT_EQ(fixture.state(), "[    a]\nb");
}

TEST(CodeTextViewTest, TogglesLineCommentsAndBack) {
    struct Case {
        const char* label;
        CodeLanguage language;
        QString before;
        QString after;
    };
    using L = CodeLanguage;
    const std::vector<Case> cases{
        {"comments at the smallest indentation", L::python, "[a\n\n  b]", "[# a\n\n#   b]"},
        {"indented block", L::yaml, "[  a\n    b]", "[  # a\n  #   b]"},
        {"JavaScript prefix", L::javascript, "x^", "[// x]"},
        {"AppleScript prefix", L::applescript, "x^", "[-- x]"},
        {"uncomments", L::python, "[# a\n\n#   b]", "[a\n\n  b]"},
        {"prefix without a space", L::python, "#x^", "[x]"},
        {"one space removed of two", L::python, "#  x^", "[ x]"},
        {"all blank stays", L::python, "[  \n]", "[  \n]"},
    };
    for (const Case& c : cases) {
        EditorFixture fixture(c.language);
        fixture.setState(c.before);
        QTest::keyClick(&fixture.text(), Qt::Key_Slash, Qt::ControlModifier);
        EXPECT_EQ(fixture.state(), c.after) << c.label;
    }
    // Twice is the identity.
    EditorFixture fixture(CodeLanguage::python);
    fixture.setState("[a\n\n  b]");
    fixture.text().toggleComment();
    fixture.text().toggleComment();
    EXPECT_EQ(fixture.state(), "[a\n\n  b]");
}

TEST(CodeTextViewTest, JSONHasNoCommentsAndNothingChanges) {
    EditorFixture fixture(CodeLanguage::json);
    fixture.setState("[{\"a\": 1}]");
    fixture.text().toggleComment();
    EXPECT_EQ(fixture.state(), "[{\"a\": 1}]");
    EXPECT_EQ(fixture.text().document()->availableUndoSteps(), 0);
}

TEST(CodeTextViewTest, NoRuleAppliesWhileAnInputMethodComposes) {
    EditorFixture fixture(CodeLanguage::yaml);
    fixture.setState("^");
    QInputMethodEvent compose(QStringLiteral("ka"), {});
    QApplication::sendEvent(&fixture.text(), &compose);
    ASSERT_TRUE(fixture.text().hasPreedit());
    QTest::keyClick(&fixture.text(), '(');
    EXPECT_EQ(fixture.text().text(), QStringLiteral("("));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("か"));
    QApplication::sendEvent(&fixture.text(), &commit);
    EXPECT_FALSE(fixture.text().hasPreedit());
    QTest::keyClick(&fixture.text(), '(');
    EXPECT_EQ(fixture.state(), QStringLiteral("(か(^)"));
}

TEST(CodeTextViewTest, PerformEditIsOneUndoStepAndRefusedWhenReadOnly) {
    EditorFixture fixture(CodeLanguage::yaml);
    fixture.setState("name: old^");
    fixture.text().performEdit({6, 3}, QStringLiteral("new\nnext: 1"), TextRange{0, 4});
    EXPECT_EQ(fixture.state(), "[name]: new\nnext: 1");
    expectOneUndoStep(fixture, "name: old", "performEdit");

    fixture.text().setReadOnly(true);
    fixture.text().setSelectedRange({0, 0});
    fixture.text().performEdit({0, 4}, QStringLiteral("x"), TextRange{1, 0});
    QTest::keyClicks(&fixture.text(), "(");
    QTest::keyClick(&fixture.text(), Qt::Key_Return);
    fixture.text().toggleComment();
    EXPECT_EQ(fixture.state(), "^name: old");
}

} // namespace
} // namespace tarq::features::code
