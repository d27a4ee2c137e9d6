#include "features/code/console/ConsoleView.h"
#include "features/code/editor/DiffView.h"
#include "features/code/editor/FindBar.h"
#include "features/code/tests/EditorTestSupport.h"
#include "ui/Background.h"
#include "ui/tests/Shots.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarq::features::code {
namespace {

using Severity = EditorDiagnostic::Severity;

// Renders at exactly `size`, as a screen lays it out.
void shot(const std::string& name, QSize size, const std::function<QWidget*()>& make) {
    ui::test::renderBoth(name, size, [&] {
        QWidget* view = make();
        view->setMinimumSize(size);
        return view;
    });
}

// `content` inside a padded surface, as a screen would hold it.
QWidget* padded(QWidget* content) {
    auto* host = new QWidget();
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(content);
    return host;
}

CodeEditorContainer* editor(CodeLanguage language, const QString& text,
                            std::vector<EditorDiagnostic> diagnostics = {}) {
    auto* container = new CodeEditorContainer(language);
    container->loadText(text);
    container->setDiagnostics(std::move(diagnostics));
    return container;
}

const QString kWorkflow = QStringLiteral(
    "apiVersion: tarq/v1\nkind: Workflow\nname: Morning digest\n# Runs before work starts\n"
    "steps:\n  - id: fetch\n    tool: http.get\n    with:\n      url: \"https://example.com/feed\"\n"
    "      retries: 3\n  - id: summarise\n    agent: writer\n    prompt: |\n"
    "      Summarise ${{ steps.fetch.output }} in five bullets.\n");

TEST(CodeShotsTest, RendersTheEditor) {
    const QSize size(720, 380);
    shot("code-editor-yaml", size, [] {
        return editor(CodeLanguage::yaml, kWorkflow,
                      {{Severity::error, "unknown-tool", "Unknown tool 'http.get'", 7, 11},
                       {Severity::warning, "style", "Prefer a named connection", 7, 5},
                       {Severity::info, "hint", "Three retries at most", 10, 16}});
    });
    shot("code-editor-javascript", size, [] {
        return editor(CodeLanguage::javascript,
                      "// Counts the words of every line\nconst lines = input.split(\"\\n\");\n"
                      "function count(line) {\n  return line.trim().split(/\\s+/).length;\n}\n"
                      "const total = lines.map(count).reduce((a, b) => a + b, 0);\n"
                      "console.log(`${total} words`);\n");
    });
    shot("code-editor-bash", size, [] {
        return editor(CodeLanguage::bash,
                      "#!/bin/bash\nset -euo pipefail\nfor file in \"$HOME\"/Downloads/*.pdf; do\n"
                      "  if [[ -s \"$file\" ]]; then\n    echo \"Moving ${file##*/}\"\n"
                      "    mv \"$file\" ~/Documents/\n  fi\ndone\n");
    });
    shot("code-editor-python", size, [] {
        auto* container = editor(CodeLanguage::python,
                                 "import json\n\n\ndef total(items: list[dict]) -> float:\n"
                                 "    \"\"\"Adds the prices.\"\"\"\n    return sum(i[\"price\"] for i in items)\n\n"
                                 "print(json.dumps({\"total\": total([])}))\n");
        container->textView()->setSelectedRange({12, 40});
        return container;
    });
    shot("code-editor-find", size, [] {
        auto* container = editor(CodeLanguage::yaml, kWorkflow);
        container->showFind(true);
        container->findBar()->setQuery("fetch");
        container->findBar()->setReplacement("load");
        container->findBar()->findNext();
        return container;
    });
    shot("code-editor-readonly", size, [] {
        auto* container = editor(CodeLanguage::yaml, kWorkflow);
        container->textView()->setReadOnly(true);
        return container;
    });
}

TEST(CodeShotsTest, RendersTheDiffView) {
    const QSize size(820, 460);
    const auto diff = [](QString oldText, QString newText, DiffMode mode,
                         std::vector<workflow::WorkflowChange> changes = {}, bool wait = true) {
        auto* view = new DiffView(oldText, newText, "Saved version", "Your draft",
                                  std::move(changes), mode);
        if (wait) {
            EXPECT_TRUE(QTest::qWaitFor([view] { return view->diff().has_value(); }, 60000));
        }
        return padded(view);
    };
    shot("code-diff-identical", size,
                         [&] { return diff(kWorkflow, kWorkflow, DiffMode::sideBySide); });
    const QString before = QStringLiteral("name: Demo\nsteps:\n  - id: one\n  - id: two\n  - id: three\n"
                                          "keep: 1\nkeep: 2\n");
    const QString after = QStringLiteral("name: Demo\nsteps:\n  - id: uno\n  - id: dos\n  - id: tres\n"
                                         "  - id: cuatro\n  - id: a rather long line that wraps "
                                         "over the width of its half of the table to show wrapping\n"
                                         "keep: 1\nkeep: 2\n");
    shot("code-diff-side-by-side", size,
                         [&] { return diff(before, after, DiffMode::sideBySide); });
    shot("code-diff-unified-gap", size, [&] {
        return diff("a: 1\nb: 2\nc: 3\nd: 4\ne: 5\n", "a: 1\nb: 2\nc: 3\nd: 4\ne: five\n",
                    DiffMode::unified);
    });
    shot("code-diff-permissions", size, [&] {
        return diff(before, after, DiffMode::unified,
                    {workflow::WorkflowChange(workflow::WorkflowChange::StepAdded{"cuatro"}),
                     workflow::WorkflowChange(workflow::WorkflowChange::PermissionsChanged{
                         {"network: api.example.com"}, {}})});
    });
    // Texts that differ everywhere keep the worker busy while the picture is taken.
    QString slowOld;
    QString slowNew;
    for (int i = 0; i < 50000; ++i) {
        slowOld += QStringLiteral("old %1\n").arg(i);
        slowNew += QStringLiteral("new %1\n").arg(i);
    }
    shot("code-diff-loading", size,
         [&] { return diff(slowOld, slowNew, DiffMode::sideBySide, {}, false); });
    ui::backgroundPool().waitForDone();
}

TEST(CodeShotsTest, RendersTheConsole) {
    const QSize size(720, 340);
    ConsoleBuffer buffer;
    const auto console = [&](bool policy, const QString& query = {}) {
        auto* view = new ConsoleView(buffer, policy);
        if (!query.isEmpty())
            view->findChild<QLineEdit*>("code.console.search")->setText(query);
        return padded(view);
    };
    shot("code-console-empty", size, [&] { return console(true); });
    buffer.note(QStringLiteral("Running tidy.sh"), ConsoleStream::status);
    buffer.append(QStringLiteral("Scanning \x1b[1m~/Downloads\x1b[0m\n"
                                 "\x1b[32m✓\x1b[0m invoice.pdf moved\n"
                                 "\x1b[33m!\x1b[0m notes.txt kept: \x1b[36mrecent\x1b[0m\n"
                                 "Progress 100%\n"),
                  ConsoleStream::stdout);
    buffer.append(QStringLiteral("mv: cannot move 'a.tmp': Permission denied\n"), ConsoleStream::stderr);
    buffer.note(QStringLiteral("Exit status 1 after 0.4 s"), ConsoleStream::info);
    shot("code-console-lines", size, [&] { return console(true); });
    shot("code-console-no-policy", size, [&] { return console(false, "moved"); });
    shot("code-console-no-match", size, [&] { return console(false, "zebra"); });
    QString many;
    for (int i = 0; i <= ConsoleBuffer::kCapacity; ++i)
        many += QStringLiteral("line %1\n").arg(i);
    buffer.append(many, ConsoleStream::stdout);
    shot("code-console-dropped", size, [&] { return console(true); });
}

} // namespace
} // namespace tarq::features::code
