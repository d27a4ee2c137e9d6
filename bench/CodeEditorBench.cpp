// The code editor against a QPlainTextEdit with a trivial QSyntaxHighlighter
// (one format per block): loading about 1 MB of JavaScript and showing it
// coloured, and one keystroke at the top of a 10,000-line file (typed, then
// taken back), each including the colour flush and a repaint of the viewport.
// Aims: loading within 1.5× of the plain editor, a keystroke's main-thread
// time within 2×. Also a letter typed after "tool: fs." in the middle of a
// 5,000-line workflow and taken back, with the popup opened by a provider of
// 300 tool ids and shown, beside the same keys without a provider (aim: under
// 3 ms added on the main thread). Runs off screen unless a display is set.
#include "features/code/editor/CodeEditor.h"
#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/editor/CompletionList.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCursor>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace tarq::features::code;

QApplication& application() {
    static int argc = 1;
    static char name[] = "CodeEditorBench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* app = new QApplication(argc, argv);
    return *app;
}

const char* const kBlock = "function total(rows, limit = 10) {\n"
                           "  // Sums every row that has a value.\n"
                           "  const values = rows.filter((r) => r.value != null).map((r) => r.value);\n"
                           "  return `${values.reduce((a, b) => a + b, 0)} of ${limit}`;\n"
                           "}\n";

QString codeOfLines(int lines) {
    QString text;
    while (text.count(u'\n') < lines)
        text += QString::fromUtf8(kBlock);
    return text;
}

QString codeOfBytes(qsizetype bytes) {
    QString text;
    while (text.size() < bytes)
        text += QString::fromUtf8(kBlock);
    return text;
}

class TrivialHighlighter : public QSyntaxHighlighter {
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

protected:
    void highlightBlock(const QString& text) override {
        QTextCharFormat format;
        format.setForeground(Qt::darkBlue);
        setFormat(0, static_cast<int>(text.size()), format);
    }
};

void EditorLoad(benchmark::State& state) {
    application();
    const QString text = codeOfBytes(1 << 20);
    CodeEditorContainer editor(CodeLanguage::javascript);
    editor.resize(900, 700);
    editor.show();
    for (auto _ : state) {
        editor.loadText(text);
        editor.textView()->viewport()->repaint();
    }
}
BENCHMARK(EditorLoad)->Unit(benchmark::kMillisecond);

void PlainLoad(benchmark::State& state) {
    application();
    const QString text = codeOfBytes(1 << 20);
    QPlainTextEdit editor;
    editor.setLineWrapMode(QPlainTextEdit::NoWrap);
    TrivialHighlighter highlighter(editor.document());
    editor.resize(900, 700);
    editor.show();
    for (auto _ : state) {
        editor.setPlainText(text);
        editor.viewport()->repaint();
    }
}
BENCHMARK(PlainLoad)->Unit(benchmark::kMillisecond);

void EditorKeystroke(benchmark::State& state) {
    application();
    CodeEditorContainer editor(CodeLanguage::javascript);
    editor.resize(900, 700);
    editor.show();
    editor.loadText(codeOfLines(10000));
    bool typed = false;
    for (auto _ : state) {
        editor.textView()->performEdit({0, typed ? 1 : 0}, typed ? QString() : QStringLiteral("x"));
        editor.flushColors();
        editor.textView()->viewport()->repaint();
        typed = !typed;
    }
}
BENCHMARK(EditorKeystroke)->Unit(benchmark::kMicrosecond);

void PlainKeystroke(benchmark::State& state) {
    application();
    QPlainTextEdit editor;
    editor.setLineWrapMode(QPlainTextEdit::NoWrap);
    TrivialHighlighter highlighter(editor.document());
    editor.resize(900, 700);
    editor.show();
    editor.setPlainText(codeOfLines(10000));
    bool typed = false;
    for (auto _ : state) {
        QTextCursor cursor(editor.document());
        if (typed)
            cursor.deleteChar();
        else
            cursor.insertText(QStringLiteral("x"));
        editor.viewport()->repaint();
        typed = !typed;
    }
}
BENCHMARK(PlainKeystroke)->Unit(benchmark::kMicrosecond);

QString workflowOfLines(int lines) {
    QString text = QStringLiteral("apiVersion: tarqsys/v1\nkind: Automation\nspec:\n  steps:\n");
    for (int i = 0; text.count(u'\n') < lines; ++i)
        text += QStringLiteral("    - id: step%1\n      tool: fs.read\n      with:\n        path: ~/f%1\n")
                    .arg(i);
    return text;
}

// Tool ids after "tool:" on the caret's line, filtered by what is typed.
CompletionProvider toolProvider() {
    std::vector<CompletionItem> tools;
    for (int i = 0; i < 300; ++i)
        tools.push_back({QStringLiteral("fs.tool%1").arg(i).toStdU16String(), std::nullopt,
                         u"read-only", u"Reads something", CompletionItem::Kind::tool});
    return [tools](const QString& text, Offset cursor, bool) -> std::optional<CompletionResult> {
        static const QRegularExpression tool(QStringLiteral("tool:\\s*([\\w.]*)$"));
        const Offset lineStart = text.lastIndexOf(u'\n', cursor - 1) + 1;
        const auto match = tool.match(text.mid(lineStart, cursor - lineStart));
        if (!match.hasMatch())
            return std::nullopt;
        CompletionResult result{{}, {lineStart + match.capturedStart(1), match.capturedLength(1)}};
        const std::u16string typed = match.captured(1).toStdU16String();
        for (const CompletionItem& item : tools)
            if (item.label.starts_with(typed))
                result.items.push_back(item);
        return result;
    };
}

void typeAndTakeBack(benchmark::State& state, bool withProvider) {
    application();
    CodeEditorController controller;
    if (withProvider)
        controller.completionProvider = toolProvider();
    CodeEditor editor(&controller, CodeLanguage::yaml);
    editor.resize(900, 700);
    editor.show();
    QString text = workflowOfLines(5000);
    const qsizetype middle = text.indexOf(QStringLiteral("tool: fs.read"), text.size() / 2);
    text.replace(middle, 13, QStringLiteral("tool: fs."));
    editor.setText(text);
    CodeTextView* view = editor.container()->textView();
    view->setSelectedRange({middle + 9, 0});
    view->setFocus();
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_T, Qt::NoModifier, QStringLiteral("t"));
        QApplication::sendEvent(view, &press);
        editor.container()->flushColors();
        editor.repaint();
        QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(view, &back);
        editor.container()->flushColors();
        editor.repaint();
    }
    if (withProvider && !editor.completionList()->isVisible())
        state.SkipWithError("the popup did not open");
}

void KeystrokeWithCompletion(benchmark::State& state) { typeAndTakeBack(state, true); }
BENCHMARK(KeystrokeWithCompletion)->Unit(benchmark::kMicrosecond);

void KeystrokeWithoutCompletion(benchmark::State& state) { typeAndTakeBack(state, false); }
BENCHMARK(KeystrokeWithoutCompletion)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
