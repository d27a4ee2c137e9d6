// Driven as a user would, on the test executable's own X display.

#include "features/code/console/ConsoleView.h"
#include "features/code/editor/DiffView.h"
#include "features/code/editor/FindBar.h"
#include "features/code/tests/EditorTestSupport.h"
#include "tools/ProcessRunner.h"
#include "ui/Background.h"
#include "ui/SegmentedControl.h"

#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarq::features::code {
namespace {

using test::EditorFixture;

void type(QWidget* widget, const QString& keys) {
    for (const QChar key : keys) {
        if (key == u'\n')
            QTest::keyClick(widget, Qt::Key_Return);
        else if (key == u'\b')
            QTest::keyClick(widget, Qt::Key_Backspace);
        else
            QTest::keyClicks(widget, QString(key));
    }
}

TEST(CodeDrivenTest, TypeAWorkflowReplaceAllUndoAndClickTheGutter) {
    EditorFixture fixture(CodeLanguage::yaml);
    fixture.editor->loadText(QString());
    QWidget* text = &fixture.text();
    // Indentation follows the keys: "- " and ":" indent, Backspace steps back a unit.
    type(text, "name: Tidy\nsteps:\n- id: move\ntool: files.move\n\b- id: report\n");
    type(text, "with: {path: \"~/Downloads\"");
    EXPECT_EQ(fixture.editor->text(),
              "name: Tidy\nsteps:\n  - id: move\n    tool: files.move\n  - id: report\n"
              "    with: {path: \"~/Downloads\"}");
    const QString typed = fixture.editor->text();

    QTest::keyClick(text, Qt::Key_H, Qt::ControlModifier);
    FindBar* bar = fixture.editor->findBar();
    ASSERT_TRUE(bar->isVisible());
    auto* search = bar->findChild<QLineEdit*>("code.find.search");
    EXPECT_TRUE(search->hasFocus());
    QTest::keyClicks(search, "id:");
    QTest::keyClicks(bar->findChild<QLineEdit*>("code.find.replace"), "key:");
    QTest::mouseClick(bar->findChild<QPushButton*>("code.find.replaceAll"), Qt::LeftButton);
    EXPECT_EQ(fixture.editor->text().count("key:"), 2);
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(text->hasFocus());
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(fixture.editor->text(), typed);

    const QTextBlock third = fixture.text().document()->findBlockByNumber(2);
    for (const auto& visible : fixture.text().visibleBlocks())
        if (visible.block == third)
            QTest::mouseClick(fixture.editor->gutter(), Qt::LeftButton, {},
                              QPoint(10, static_cast<int>(visible.rect.center().y())));
    EXPECT_EQ(fixture.text().selectedRange(), (TextRange{third.position(), 0}));
}

QString workflowOfLines(int lines, int changeEvery) {
    QString text = QStringLiteral("name: Large\nsteps:\n");
    for (int i = 0; text.count(u'\n') < lines; ++i) {
        text += QStringLiteral("  - id: step%1\n    tool: shell.run\n").arg(i);
        text += i % changeEvery == 0 ? QStringLiteral("    with: {command: \"echo new %1\"}\n").arg(i)
                                     : QStringLiteral("    with: {command: \"echo %1\"}\n").arg(i);
    }
    return text;
}

TEST(CodeDrivenTest, LargeDiffSwitchesLayoutScrollsAndCopies) {
    const QString before = workflowOfLines(2000, 1000000);
    const QString after = workflowOfLines(2000, 97);
    DiffView view(before, after, "Saved", "Draft", {}, DiffMode::sideBySide);
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.diff().has_value(); }, 60000));
    auto* content = view.findChild<QStackedWidget*>();
    const int computations = view.computations();
    QTest::mouseClick(view.findChild<ui::SegmentedControl*>("code.diff.mode")->button(1),
                      Qt::LeftButton);
    EXPECT_NE(content->currentWidget()->objectName(), "code.diff.loading");
    EXPECT_EQ(view.computations(), computations);

    DiffTable* table = view.table();
    table->scrollToBottom();
    QApplication::processEvents();
    EXPECT_EQ(table->verticalScrollBar()->value(), table->verticalScrollBar()->maximum());
    int last = table->model()->rowCount() - 1;
    while (last > 0 && table->model()->index(last, 0).data().toString().isEmpty())
        --last; // a collapsed gap copies nothing
    const QModelIndex index = table->model()->index(last, 0);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), index.data().toString());
    EXPECT_FALSE(QApplication::clipboard()->text().isEmpty());
    ui::backgroundPool().waitForDone();
}

TEST(CodeDrivenTest, ABashChildPrintsIntoTheConsole) {
    ConsoleBuffer buffer;
    ConsoleView view(buffer, true);
    view.resize(700, 200);
    view.show();
    const std::string script =
        "printf '\\033[32mok\\033[0m step one\\n';"
        "printf '10%%\\r20%%\\r30%%\\n';"
        "echo 'ERROR: disk is full' >&2;"
        "for i in $(seq 1 60); do echo \"line $i\"; done;"
        "printf '\\033[1;31mfailed\\033[0m at the end\\n'";
    tools::ProcessSpec spec;
    spec.executable = "/bin/bash";
    spec.arguments = {"-c", script};
    spec.timeoutSeconds = 30;
    spec.workingDirectory = QDir::tempPath().toStdString();
    QObject guard;
    spec.onOutput = [&guard, &buffer](tools::ProcessOutputStream stream, const std::string& chunk) {
        ui::postToMainThread(&guard, [&buffer, stream, chunk] {
            buffer.append(chunk, stream == tools::ProcessOutputStream::stdout ? ConsoleStream::stdout
                                                                              : ConsoleStream::stderr);
        });
    };
    std::atomic<bool> done = false;
    std::jthread child([&] {
        tools::ProcessRunner::shared().run(spec, {});
        done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 30000));
    child.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return buffer.lines().size() >= 64; }, 60000));
    buffer.flush();

    const auto& lines = buffer.lines();
    const auto find = [&](const QString& text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const ConsoleLine& line) { return line.text == text; });
    };
    ASSERT_NE(find("ok step one"), lines.end());
    EXPECT_EQ(find("ok step one")->spans.front().color, 2);
    EXPECT_NE(find("30%"), lines.end());
    EXPECT_EQ(find("10%"), lines.end());
    ASSERT_NE(find("ERROR: disk is full"), lines.end());
    EXPECT_EQ(find("ERROR: disk is full")->stream, ConsoleStream::stderr);

    // Follow holds the tail.
    QScrollBar* bar = view.textView()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());

    auto* search = view.findChild<QLineEdit*>("code.console.search");
    QTest::keyClicks(search, "ERR");
    EXPECT_EQ(view.shownCount(), 1); // the text matches; no "err" tag does
    QTest::mouseClick(view.findChild<QToolButton*>("code.console.copy"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "ERROR: disk is full");
    search->clear();

    // A scroll up lets go of the tail; new output then stays out of the way.
    ASSERT_TRUE(view.autoScroll());
    bar->setValue(bar->maximum());
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_FALSE(view.autoScroll());
    const int held = bar->value();
    buffer.append(QStringLiteral("later\n"), ConsoleStream::stdout);
    EXPECT_EQ(bar->value(), held);

    QTest::mouseClick(view.findChild<QToolButton*>("code.console.clear"), Qt::LeftButton);
    EXPECT_TRUE(buffer.lines().empty());
    EXPECT_EQ(view.textView()->document()->toPlainText(), QString());
}

} // namespace
} // namespace tarq::features::code
