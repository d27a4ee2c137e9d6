// Driven as a user would, on the test executable's own X display.

#include "features/code/editor/CompletionList.h"
#include "features/code/editor/FindBar.h"
#include "features/code/editor/HoverCardView.h"
#include "features/code/tests/CompletionTestSupport.h"

#include <QCursor>
#include <QLineEdit>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tarq::features::code {
namespace {

using test::item;
using test::ShownEditor;
using Kind = CompletionItem::Kind;

// Tool ids after "tool:", as the workflow editor offers them: typing offers
// them once part of an id is there, Ctrl+Space at once.
CompletionProvider toolProvider() {
    return [](const QString& text, Offset cursor, bool isExplicit) -> std::optional<CompletionResult> {
        static const QRegularExpression tool(QStringLiteral("tool:\\s*([\\w.]*)$"));
        const Offset lineStart = text.lastIndexOf(u'\n', cursor - 1) + 1;
        const auto match = tool.match(text.mid(lineStart, cursor - lineStart));
        if (!match.hasMatch() || (!isExplicit && match.capturedLength(1) == 0))
            return std::nullopt;
        CompletionResult result;
        result.replaceRange = {lineStart + match.capturedStart(1), match.capturedLength(1)};
        for (const char* id : {"fs.read", "fs.readLines", "fs.write", "shell.run"})
            if (QString::fromLatin1(id).startsWith(match.captured(1)))
                result.items.push_back(item(QString::fromLatin1(id), Kind::tool, "Reads or writes files"));
        return result;
    };
}

TEST(CodeDrivenTest, CompleteAToolIdRestOnItsSquiggleFindAndCtrlClick) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the test executable's X display";
    ShownEditor shown(CodeLanguage::yaml, {720, 420});
    shown.controller->completionProvider = toolProvider();
    std::vector<Offset> clicked;
    shown.controller->onOptionClick = [&](Offset offset) { clicked.push_back(offset); };
    shown.load("steps:\n^");
    CodeTextView& text = shown.text();

    QTest::keyClicks(&text, "  - tool: fs.");
    CompletionList* popup = shown.editor->completionList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, 60000)) << "opens by itself";
    EXPECT_EQ(shown.controller->completion()->items.size(), 3u);
    QTest::keyClick(&text, Qt::Key_Down);
    QTest::keyClick(&text, Qt::Key_Return);
    EXPECT_EQ(shown.editor->text(), "steps:\n  - tool: fs.readLines");
    EXPECT_FALSE(popup->isVisible());

    // The screen's validation marks the id; the pointer comes to rest on it.
    shown.editor->setDiagnostics({{EditorDiagnostic::Severity::error, "unknown-tool",
                                   "Unknown tool 'fs.readLines'", 2, 11}});
    const Offset onId = shown.editor->text().indexOf("readLines");
    QCursor::setPos(shown.viewport()->mapToGlobal(shown.pointAt(onId) + QPoint(0, 40)));
    QCursor::setPos(shown.viewport()->mapToGlobal(shown.pointAt(onId)));
    HoverCardView* card = shown.editor->hoverCard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->isVisible(); }, 60000));
    EXPECT_EQ(card->text(), "Unknown tool 'fs.readLines'");
    QTest::keyClicks(&text, "X");
    EXPECT_FALSE(card->isVisible()) << "typing closes the card";

    QTest::keyClick(&text, Qt::Key_F, Qt::ControlModifier);
    FindBar* bar = shown.editor->container()->findBar();
    ASSERT_TRUE(bar->isVisible());
    auto* search = bar->findChild<QLineEdit*>("code.find.search");
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->hasFocus(); }, 60000));
    QTest::keyClicks(search, "tool");
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(text.selectedRange(), (TextRange{11, 4}));
    QTest::keyClick(search, Qt::Key_Escape);
    ASSERT_TRUE(text.hasFocus());

    const TextRange before = text.selectedRange();
    QTest::mouseClick(shown.viewport(), Qt::LeftButton, Qt::ControlModifier, shown.pointAt(2));
    EXPECT_EQ(clicked, std::vector<Offset>{2});
    EXPECT_EQ(text.selectedRange(), before);
}

} // namespace
} // namespace tarq::features::code
