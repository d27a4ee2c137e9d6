// The code editor against a QPlainTextEdit with a trivial QSyntaxHighlighter
// (one format per block): loading about 1 MB of JavaScript and showing it
// coloured, and one keystroke at the top of a 10,000-line file (typed, then
// taken back), each including the colour flush and a repaint of the viewport.
// Aims: loading within 1.5× of the plain editor, a keystroke's main-thread
// time within 2×. Runs off screen unless a display is set.
#include "features/code/editor/CodeEditorContainer.h"

#include <QApplication>
#include <QPlainTextEdit>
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

} // namespace

BENCHMARK_MAIN();
