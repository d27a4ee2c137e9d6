#include "features/code/editor/EditorStyle.h"
#include "features/code/editor/FindBar.h"
#include "features/code/tests/EditorTestSupport.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <random>

namespace tarq::features::code {
namespace {

using test::EditorFixture;
using Severity = EditorDiagnostic::Severity;

std::u16string_view view(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

EditorDiagnostic diagnostic(Severity severity, int line, int column, const char* message) {
    return {severity, "code", message, line, column};
}

// "line1: 1" through "lineN: N", one per line.
QString numberedLines(int count) {
    QString text;
    for (int i = 1; i <= count; ++i)
        text += QStringLiteral("line%1: %1\n").arg(i);
    return text;
}

TEST(CodeEditorContainerTest, LoadTextLeavesNothingToUndoAndMarksStoredDiagnostics) {
    EditorFixture fixture(CodeLanguage::yaml);
    fixture.editor->setDiagnostics({diagnostic(Severity::error, 2, 8, "Unknown key")});
    fixture.setState("name: a^");
    QTest::keyClicks(&fixture.text(), "bc");
    fixture.editor->loadText(QStringLiteral("name: x\nsteps: []\n"));
    EXPECT_FALSE(fixture.text().document()->isUndoAvailable());
    fixture.text().undo();
    EXPECT_EQ(fixture.state(), "^name: x\nsteps: []\n");
    EXPECT_FALSE(fixture.editor->pendingColors());
    ASSERT_EQ(fixture.text().marks().size(), 1u);
    EXPECT_EQ(fixture.text().marks()[0].range.location, 15);
    EXPECT_EQ(fixture.text().marks()[0].line, 1);
}

TEST(CodeEditorContainerTest, TextComesInWithLineFeedsAndKeepsNoBreakSpaces) {
    EditorFixture fixture(CodeLanguage::yaml);
    fixture.editor->loadText(QStringLiteral("a: 1\r\nb: 2\rc:\u00A0\u2029d"));
    EXPECT_EQ(fixture.editor->text(), QStringLiteral("a: 1\nb: 2\nc:\u00A0\nd"));
    EXPECT_EQ(fixture.editor->highlighter().lineCount(), 4);
    // Pasted text is read back the same way.
    fixture.text().setSelectedRange({fixture.text().textLength(), 0});
    fixture.text().insertPlainText(QStringLiteral("\r\ne"));
    EXPECT_EQ(fixture.editor->text(), QStringLiteral("a: 1\nb: 2\nc:\u00A0\nd\ne"));
}

TEST(CodeEditorContainerTest, MarksMoveWithTheTextAndGoWhenEditedInside) {
    struct Case {
        const char* label;
        TextRange edit;
        const char* inserted;
        std::optional<TextRange> mark; // where the mark on "bad" (10…13) ends up
        int line;
    };
    // "key: ok\n  bad: 1": the mark covers "bad".
    const std::vector<Case> cases{
        {"typing inside removes it", {11, 0}, "x", std::nullopt, 0},
        {"typing before moves it", {0, 0}, "a", TextRange{11, 3}, 1},
        {"a new line before moves its line", {0, 0}, "top: 1\n", TextRange{17, 3}, 2},
        {"insert at its end keeps it", {13, 0}, "d", TextRange{10, 3}, 1},
        {"replacing up to its start moves it", {8, 2}, "", TextRange{8, 3}, 1},
    };
    for (const Case& c : cases) {
        EditorFixture fixture(CodeLanguage::yaml);
        fixture.editor->loadText(QStringLiteral("key: ok\n  bad: 1"));
        fixture.editor->setDiagnostics({diagnostic(Severity::warning, 2, 3, "Unknown key")});
        ASSERT_EQ(fixture.text().marks().size(), 1u);
        ASSERT_EQ(fixture.text().marks()[0].range, (TextRange{10, 3}));
        fixture.text().performEdit(c.edit, QString::fromUtf8(c.inserted));
        if (!c.mark) {
            EXPECT_TRUE(fixture.text().marks().empty()) << c.label;
            EXPECT_TRUE(fixture.editor->gutter()->markers().empty()) << c.label;
            continue;
        }
        ASSERT_EQ(fixture.text().marks().size(), 1u) << c.label;
        EXPECT_EQ(fixture.text().marks()[0].range, *c.mark) << c.label;
        EXPECT_EQ(fixture.text().marks()[0].line, c.line) << c.label;
        EXPECT_EQ(fixture.editor->gutter()->markers().count(c.line), 1u) << c.label;
    }
}

TEST(CodeEditorContainerTest, TheSameDiagnosticsAfterAnEditAreMarkedAgain) {
    EditorFixture fixture(CodeLanguage::yaml);
    fixture.editor->loadText(QStringLiteral("key: ok\n  bad: 1"));
    const std::vector<EditorDiagnostic> found{diagnostic(Severity::warning, 2, 3, "Unknown key")};
    fixture.editor->setDiagnostics(found);
    fixture.text().performEdit({11, 0}, QStringLiteral("x"));
    ASSERT_TRUE(fixture.text().marks().empty()) << "typing inside the mark removes it";
    fixture.editor->setDiagnostics(found);
    ASSERT_EQ(fixture.text().marks().size(), 1u);
    EXPECT_EQ(fixture.text().marks()[0].range.location, 10);
    EXPECT_EQ(fixture.editor->gutter()->markers().count(1), 1u);
}

TEST(CodeEditorContainerTest, OneGutterMarkerPerLineWithTheWorstSeverity) {
    EditorFixture fixture(CodeLanguage::yaml);
    fixture.editor->loadText(QStringLiteral("a: 1\nb: 2\n"));
    fixture.editor->setDiagnostics({diagnostic(Severity::warning, 2, 1, "Looks odd"),
                                    diagnostic(Severity::error, 2, 4, "Wrong type"),
                                    diagnostic(Severity::info, 1, 1, "Note"),
                                    diagnostic(Severity::error, 0, 1, "No line"),
                                    diagnostic(Severity::error, 4, 1, "Past the end")});
    const auto& markers = fixture.editor->gutter()->markers();
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers.at(1).first, Severity::error);
    EXPECT_EQ(markers.at(1).second, QStringLiteral("Looks odd\nWrong type"));
    EXPECT_EQ(markers.at(0).first, Severity::info);
    EXPECT_EQ(fixture.text().marks().size(), 3u);
}

TEST(CodeEditorContainerTest, GutterHasRoomForThreeDigitsAndGrowsByOneDigit) {
    const int one = GutterView::widthForLines(1);
    EXPECT_EQ(GutterView::widthForLines(99), one);
    EXPECT_EQ(GutterView::widthForLines(999), one);
    const int digit = GutterView::widthForLines(1000) - one;
    EXPECT_GT(digit, 3);
    EXPECT_NEAR(GutterView::widthForLines(10000) - GutterView::widthForLines(1000), digit, 1);
}

TEST(CodeEditorContainerTest, OffsetsCountScalarsAndClamp) {
    EditorFixture fixture(CodeLanguage::yaml);
    fixture.editor->loadText(QStringLiteral("a\U0001F600b: x\nsecond"));
    struct Case {
        int line;
        int column;
        Offset offset;
    };
    const std::vector<Case> cases{{0, 0, 0},  {1, 2, 1},  {1, 3, 3},  {1, 99, 7},
                                  {2, 1, 8},  {9, 2, 9},  {2, 99, 14}};
    for (const Case& c : cases)
        EXPECT_EQ(fixture.editor->offset(c.line, c.column), c.offset)
            << "line " << c.line << " column " << c.column;
    // The caret lands on "b", after the emoji, never inside it.
    fixture.editor->goTo(1, 3);
    EXPECT_EQ(fixture.text().selectedRange(), (TextRange{3, 0}));
    EXPECT_TRUE(fixture.text().findIndicator());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fixture.text().findIndicator(); }, 60000));
}

// The formats the highlighter gives a block's line, as layout format ranges.
QList<QTextLayout::FormatRange> expectedFormats(const SyntaxHighlighter& fresh, const QString& text,
                                                const QTextBlock& block) {
    QList<QTextLayout::FormatRange> ranges;
    const Offset line = block.blockNumber();
    const Offset start = block.position();
    const Offset end = start + block.length() - 1;
    for (const SyntaxToken& token : fresh.tokens(view(text), {line, line})) {
        const Offset to = std::min(token.range.end(), end);
        if (to <= token.range.location)
            continue;
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(token.range.location - start);
        range.length = static_cast<int>(to - token.range.location);
        range.format.setForeground(currentColor(SyntaxTheme::color(token.kind)));
        ranges.push_back(range);
    }
    return ranges;
}

TEST(CodeEditorContainerTest, ColoursAfterRandomEditsEqualAFreshHighlighting) {
    EditorFixture fixture(CodeLanguage::yaml, {700, 900});
    fixture.editor->loadText(QStringLiteral(
        "name: Demo\n# comment\nsteps:\n  - id: one\n    run: \"echo 'hi'\"\n    script: |\n"
        "      line one\n      line two\n  - id: two\n    when: ${{ inputs.flag }}\n"));
    std::mt19937 random(7);
    const QStringList pieces{"\"", "#", "|\n", "  - id: x\n", "key: 'v'", "\n", "{", "}", "${{ a }}"};
    for (int round = 0; round < 60; ++round) {
        const Offset length = fixture.text().textLength();
        const Offset at = std::uniform_int_distribution<Offset>(0, length)(random);
        const Offset removed = std::uniform_int_distribution<Offset>(0, std::min<Offset>(4, length - at))(random);
        const QString piece = pieces[std::uniform_int_distribution<int>(0, pieces.size() - 1)(random)];
        fixture.text().performEdit({at, removed}, round % 3 == 0 ? QString() : piece);
        if (round % 4 == 0)
            QApplication::processEvents(); // some edits share one flush
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fixture.editor->pendingColors(); }, 60000));
    fixture.text().viewport()->repaint();
    SyntaxHighlighter fresh(CodeLanguage::yaml);
    const QString text = fixture.editor->text();
    fresh.reset(view(text));
    for (QTextBlock block = fixture.text().document()->begin(); block.isValid(); block = block.next())
        EXPECT_EQ(block.layout()->formats(), expectedFormats(fresh, text, block))
            << "line " << block.blockNumber() << ": " << block.text().toStdString();
}

// Every block's painted formats, each page scrolled into view, against the
// final text highlighted from scratch.
void expectFreshColours(const EditorFixture& fixture, const std::string& label) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fixture.editor->pendingColors(); }, 60000)) << label;
    QScrollBar* bar = fixture.text().verticalScrollBar();
    for (int value = 0;; value += std::max(1, bar->pageStep())) {
        bar->setValue(std::min(value, bar->maximum()));
        fixture.text().viewport()->repaint();
        if (value >= bar->maximum())
            break;
    }
    const QString text = fixture.text().text();
    SyntaxHighlighter fresh(fixture.editor->language());
    fresh.reset(view(text));
    for (QTextBlock block = fixture.text().document()->begin(); block.isValid(); block = block.next())
        EXPECT_EQ(block.layout()->formats(), expectedFormats(fresh, text, block))
            << label << ", line " << block.blockNumber() << ": " << block.text().toStdString();
}

TEST(CodeEditorContainerTest, EditsThatOpenOrCloseMultiLineStateRecolourTheLinesAfter) {
    // An edit at the first occurrence of `at` (no `at`: the end): `removed`
    // units there give way to `inserted`.
    struct Edit {
        const char* at;
        Offset removed;
        const char* inserted;
    };
    struct Case {
        const char* label;
        CodeLanguage language;
        const char* text;
        std::vector<Edit> edits;
        int repeat = 1; // the text this many times
    };
    const Case cases[] = {
        {"block comment opened at the top, closed lower, opener removed", CodeLanguage::javascript,
         "const a = 1;\nfunction f() {\n  return a + 2;\n}\nlet s = 'x';\nconst b = 3;\n",
         {{"const a", 0, "/* "}, {"let s", 0, "*/ "}, {"/* ", 3, ""}}},
        {"template string across lines", CodeLanguage::javascript,
         "let a = 1;\nlet b = \"two\";\n// note\nlet c = 3;\n",
         {{"let b", 0, "`"}, {"let c", 0, "` + "}, {"`", 1, ""}}},
        {"lines joined and split inside a comment", CodeLanguage::javascript,
         "/* a\nb */\nc = 1;\nd = 'x';\n",
         {{"\nb */", 1, " "}, {"c = 1", 0, "x\n/*\ny\n"}, {"/*\ny", 2, "//"}}},
        {"triple-quoted string opened, closed and reopened", CodeLanguage::python,
         "x = 1\ndef f():\n    return 2\ny = 'a'\n# done\n",
         {{"x = 1", 0, "\"\"\""}, {"y = 'a'", 0, "\"\"\"\n"}, {"\"\"\"x", 3, ""}, {"def", 0, "'''"}}},
        {"here-document announced, its terminator renamed, then taken back", CodeLanguage::bash,
         "echo start\nname=1\nif true; then\n  echo $name\nfi\nEOF\necho end\n",
         {{"name=1", 0, "cat <<EOF\n"}, {"EOF\necho", 3, "EOX"}, {"cat <<EOF\n", 10, ""}}},
        {"block scalar begun and ended by its indicator", CodeLanguage::yaml,
         "steps:\n  - id: a\n    run: echo\n      key: 'v'\n    with: 1\n  - id: b\n",
         {{"echo", 4, "|"}, {"      key", 0, "  # x\n"}, {"|", 1, "echo"}}},
        {"nested block comments deepened and closed", CodeLanguage::swift,
         "let a = 1\n/* outer\nlet b = 2\n*/\nlet c = 3\n",
         {{"let b", 0, "/* inner "}, {"let c", 0, "*/ "}, {"/* inner ", 9, ""}}},
        {"comment over lines painted only when scrolled to", CodeLanguage::javascript,
         "let a = 'x'; // one\n",
         {{"let", 0, "/* "}, {nullptr, 0, "*/ done\n"}, {"/* ", 3, ""}},
         300},
    };
    for (const Case& c : cases) {
        for (const bool flushEach : {true, false}) {
            const std::string label = std::string(c.label) + (flushEach ? "" : ", one flush");
            EditorFixture fixture(c.language, {700, 900});
            fixture.editor->loadText(QString::fromUtf8(c.text).repeated(c.repeat));
            for (const Edit& edit : c.edits) {
                const QString text = fixture.text().text();
                const Offset at = edit.at ? text.indexOf(QString::fromUtf8(edit.at)) : text.size();
                ASSERT_GE(at, 0) << label << ": " << (edit.at ? edit.at : "");
                fixture.text().performEdit({at, edit.removed}, QString::fromUtf8(edit.inserted));
                if (flushEach)
                    expectFreshColours(fixture, label + " after \"" + edit.inserted + "\"");
            }
            expectFreshColours(fixture, label);
        }
    }
}

TEST(CodeEditorContainerTest, ColoursMakeNoUndoStepsAndEditsShareOneFlush) {
    EditorFixture fixture(CodeLanguage::yaml);
    fixture.editor->loadText(QStringLiteral("a: 1\nb: 2\nc: 3\nd: 4\n"));
    fixture.text().performEdit({0, 0}, QStringLiteral("# "));
    fixture.text().performEdit({15, 0}, QStringLiteral("x\n"));
    ASSERT_TRUE(fixture.editor->pendingColors());
    EXPECT_EQ(fixture.editor->pendingColors()->first, 0);
    EXPECT_GE(fixture.editor->pendingColors()->last, 3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fixture.editor->pendingColors(); }, 60000));
    fixture.text().undo();
    fixture.text().undo();
    EXPECT_EQ(fixture.editor->text(), QStringLiteral("a: 1\nb: 2\nc: 3\nd: 4\n"));
    EXPECT_FALSE(fixture.text().document()->isUndoAvailable());
}

TEST(CodeEditorContainerTest, ReplaceAllIsOneUndoStep) {
    EditorFixture fixture(CodeLanguage::yaml);
    const QString original = QStringLiteral("steps:\n  - id: fetch\n    run: fetch now\n");
    fixture.editor->loadText(original);
    fixture.editor->showFind(true);
    auto* bar = fixture.editor->findBar();
    ASSERT_TRUE(bar->isVisible());
    bar->findChild<QLineEdit*>(QStringLiteral("code.find.search"))->setText("FETCH");
    bar->findChild<QLineEdit*>(QStringLiteral("code.find.replace"))->setText("load");
    QTest::mouseClick(bar->findChild<QPushButton*>(QStringLiteral("code.find.replaceAll")),
                      Qt::LeftButton);
    EXPECT_EQ(fixture.editor->text(), QStringLiteral("steps:\n  - id: load\n    run: load now\n"));
    fixture.text().setFocus();
    QTest::keyClick(&fixture.text(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(fixture.editor->text(), original);
}

TEST(CodeEditorContainerTest, FindSelectsTheNextMatchAndWraps) {
    EditorFixture fixture(CodeLanguage::yaml);
    fixture.editor->loadText(QStringLiteral("a: x\nb: x\n"));
    auto* bar = fixture.editor->findBar();
    bar->setQuery(QStringLiteral("x"));
    EXPECT_TRUE(bar->findNext());
    EXPECT_EQ(fixture.text().selectedRange(), (TextRange{3, 1}));
    EXPECT_TRUE(bar->findNext());
    EXPECT_EQ(fixture.text().selectedRange(), (TextRange{8, 1}));
    EXPECT_TRUE(bar->findNext());
    EXPECT_EQ(fixture.text().selectedRange(), (TextRange{3, 1}));
    EXPECT_TRUE(bar->findNext(true));
    EXPECT_EQ(fixture.text().selectedRange(), (TextRange{8, 1}));
    bar->setQuery(QStringLiteral("zzz"));
    EXPECT_FALSE(bar->findNext());
}

TEST(CodeEditorContainerTest, GutterClickPutsTheCaretOnThatLine) {
    EditorFixture fixture(CodeLanguage::yaml);
    fixture.editor->loadText(numberedLines(20));
    GutterView* gutter = fixture.editor->gutter();
    const QTextBlock twelfth = fixture.text().document()->findBlockByNumber(11);
    int y = -1;
    for (const auto& visible : fixture.text().visibleBlocks())
        if (visible.block == twelfth)
            y = static_cast<int>(visible.rect.center().y());
    ASSERT_GE(y, 0);
    QTest::mouseClick(gutter, Qt::LeftButton, {}, QPoint(gutter->width() / 2, y));
    EXPECT_EQ(fixture.text().selectedRange(), (TextRange{twelfth.position(), 0}));
    EXPECT_FALSE(gutter->lineAt(fixture.text().viewport()->height() - 1).value_or(-1) == 11);
}

TEST(CodeEditorContainerTest, VisibleRowsAreWhereTheViewDrawsTheirBlocks) {
    EditorFixture fixture(CodeLanguage::yaml);
    fixture.editor->loadText(numberedLines(200));
    fixture.text().verticalScrollBar()->setValue(120);
    QApplication::processEvents();
    const auto rows = fixture.text().visibleBlocks();
    ASSERT_GE(rows.size(), 10u);
    EXPECT_EQ(rows.front().block.blockNumber(), 120);
    EXPECT_LE(rows.front().rect.top(), 0);
    EXPECT_GT(rows.back().rect.bottom(), fixture.text().viewport()->height());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QPoint middle(10, static_cast<int>(rows[i].rect.center().y()));
        EXPECT_EQ(fixture.text().cursorForPosition(middle).block(), rows[i].block) << "row " << i;
        if (i > 0) {
            EXPECT_EQ(rows[i].rect.top(), rows[i - 1].rect.bottom()) << "row " << i;
        }
    }
}

// Adds up the regions a watched widget paints.
struct PaintSpy : QObject {
    QRegion* region;
    explicit PaintSpy(QRegion* into) : region(into) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            *region += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

TEST(CodeEditorContainerTest, ACaretMoveRepaintsTheRowsTheBandLeavesAndEnters) {
    EditorFixture fixture(CodeLanguage::yaml);
    fixture.editor->loadText(numberedLines(60));
    const auto rows = fixture.text().visibleBlocks();
    ASSERT_GE(rows.size(), 20u);
    fixture.text().setSelectedRange({rows[2].block.position(), 0});
    QApplication::processEvents(); // the paints the load asked for
    QRegion painted;
    PaintSpy spy(&painted);
    fixture.text().viewport()->installEventFilter(&spy);
    fixture.text().setSelectedRange({rows[6].block.position(), 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !painted.isEmpty(); }, 60000));
    const auto middle = [](const QRectF& row) { return row.center().toPoint(); };
    EXPECT_TRUE(painted.contains(middle(rows[2].rect))) << "the row the band leaves";
    EXPECT_TRUE(painted.contains(middle(rows[6].rect))) << "the row the band enters";
    EXPECT_FALSE(painted.contains(middle(rows[18].rect))) << "a row the band never touched";
}

TEST(CodeEditorContainerTest, ATypedLineIsMeasuredWithItsNewColoursAndRepaintsOnlyItsRow) {
    EditorFixture fixture(CodeLanguage::yaml);
    fixture.editor->loadText(numberedLines(60));
    const auto rows = fixture.text().visibleBlocks();
    ASSERT_GE(rows.size(), 20u);
    const QTextBlock typed = rows[4].block;
    fixture.text().setSelectedRange({typed.position(), 0});
    QApplication::processEvents(); // the paints the load asked for
    QRegion painted;
    PaintSpy spy(&painted);
    fixture.text().viewport()->installEventFilter(&spy);
    fixture.text().performEdit({typed.position(), 0}, QStringLiteral("# "));
    // Measured before the queued flush, the line is laid out with its new colours.
    ASSERT_TRUE(fixture.editor->pendingColors());
    EXPECT_FALSE(fixture.text().cursorRect().isEmpty());
    ASSERT_GT(typed.layout()->lineCount(), 0);
    const QString text = fixture.text().text();
    SyntaxHighlighter fresh(CodeLanguage::yaml);
    fresh.reset(view(text));
    EXPECT_EQ(typed.layout()->formats(), expectedFormats(fresh, text, typed));
    const auto middle = [](const QRectF& row) { return row.center().toPoint(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return painted.contains(middle(rows[4].rect)); }, 60000))
        << "the typed row";
    EXPECT_FALSE(painted.contains(middle(rows[18].rect))) << "a row the edit never touched";
}

TEST(CodeEditorContainerTest, GutterTooltipShowsTheMarkedLinesMessages) {
    EditorFixture fixture(CodeLanguage::yaml);
    fixture.editor->loadText(QStringLiteral("a: 1\nb: 2\n"));
    fixture.editor->setDiagnostics({diagnostic(Severity::warning, 2, 1, "Looks odd"),
                                    diagnostic(Severity::error, 2, 4, "Wrong type")});
    GutterView* gutter = fixture.editor->gutter();
    const auto rows = fixture.text().visibleBlocks();
    ASSERT_GE(rows.size(), 2u);
    const auto hover = [&](const QRectF& row) {
        const QPointF at(8, row.center().y());
        QMouseEvent move(QEvent::MouseMove, at, gutter->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(gutter, &move);
        return gutter->toolTip();
    };
    EXPECT_EQ(hover(rows[1].rect), QStringLiteral("Looks odd\nWrong type"));
    EXPECT_EQ(hover(rows[0].rect), QString());
}

TEST(CodeEditorContainerTest, AnotherLanguageRecoloursTheWholeText) {
    EditorFixture fixture(CodeLanguage::yaml);
    fixture.editor->loadText(QStringLiteral("# note\n"));
    fixture.text().viewport()->repaint();
    const auto yamlFormats = fixture.text().document()->begin().layout()->formats();
    ASSERT_FALSE(yamlFormats.isEmpty());
    fixture.editor->setLanguage(CodeLanguage::javascript);
    fixture.text().viewport()->repaint();
    EXPECT_EQ(fixture.text().language(), CodeLanguage::javascript);
    EXPECT_NE(fixture.text().document()->begin().layout()->formats(), yamlFormats);
}

} // namespace
} // namespace tarq::features::code
