#include "features/code/editor/CodeEditor.h"
#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/tests/CompletionTestSupport.h"
#include "ui/tests/Shots.h"

#include <QLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarq::features::code {
namespace {

using test::item;
using Kind = CompletionItem::Kind;
using Severity = EditorDiagnostic::Severity;

const QString kWorkflow = QStringLiteral(
    "apiVersion: tarqsys/v1\nkind: Automation\nmetadata:\n  name: Tidy downloads\nspec:\n"
    "  steps:\n    - id: list\n      tool: fs.list\n      with:\n        path: ~/Downloads\n"
    "    - id: move\n      tool: fs.\n");

std::vector<CompletionItem> toolItems(bool documented) {
    const std::pair<const char*, const char*> tools[] = {
        {"fs.read", "read-only"},        {"fs.readLines", "read-only"}, {"fs.write", "writes"},
        {"fs.list", "read-only"},        {"fs.move", "writes"},         {"fs.copy", "writes"},
        {"fs.delete", "destructive"},    {"fs.stat", "read-only"},      {"fs.search", "read-only"},
        {"fs.watch", "read-only"},
    };
    std::vector<CompletionItem> items;
    for (const auto& [id, tier] : tools)
        items.push_back({QString::fromLatin1(id).toStdU16String(), std::nullopt,
                         QString::fromLatin1(tier).toStdU16String(),
                         documented ? u"Reads a text file and returns its content, at most "
                                      u"10 MB; binary files are refused with an error."
                                    : u"",
                         Kind::tool});
    items.push_back(item("a", Kind::argument));
    return items;
}

// A CodeEditor with its controller inside a padded surface, laid out at
// `size` before `prepare` runs, so anchors are where the picture shows them.
QWidget* editorShot(QSize size, const QString& text, std::vector<EditorDiagnostic> diagnostics,
                    const std::function<void(CodeEditor&, CodeEditorController&)>& prepare) {
    auto* host = new QWidget();
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(16, 16, 16, 16);
    auto* controller = new CodeEditorController();
    auto* editor = new CodeEditor(controller, CodeLanguage::yaml);
    controller->setParent(editor);
    column->addWidget(editor);
    editor->setText(text);
    editor->setDiagnostics(std::move(diagnostics));
    host->setMinimumSize(size);
    host->resize(size);
    column->activate();
    editor->container()->flushColors();
    prepare(*editor, *controller);
    return host;
}

// Opens the popup at the end of "tool: fs." with the first `count` tools.
void complete(CodeEditor& editor, CodeEditorController& controller, bool documented, int count,
              int moves = 0) {
    const Offset caret = editor.container()->text().lastIndexOf("fs.") + 3;
    editor.container()->textView()->setSelectedRange({caret, 0});
    auto items = toolItems(documented);
    items.resize(count);
    controller.completionProvider = [items, caret](const QString&, Offset, bool) {
        return std::optional(CompletionResult{items, {caret - 3, 3}});
    };
    controller.triggerCompletion(true);
    controller.moveCompletion(moves);
}

TEST(CodeShotsTest, RendersCompletionAndHoverCards) {
    const QSize size(720, 420);
    ui::test::renderBoth("code-completion-below", size, [] {
        return editorShot({720, 420}, kWorkflow, {}, [](CodeEditor& editor, CodeEditorController& c) {
            complete(editor, c, false, 10, 1);
        });
    });
    ui::test::renderBoth("code-completion-documented", size, [] {
        return editorShot({720, 420}, kWorkflow, {}, [](CodeEditor& editor, CodeEditorController& c) {
            complete(editor, c, true, 4);
        });
    });
    ui::test::renderBoth("code-completion-above", {720, 300}, [] {
        return editorShot({720, 300}, kWorkflow, {}, [](CodeEditor& editor, CodeEditorController& c) {
            complete(editor, c, true, 5);
        });
    });
    ui::test::renderBoth("code-completion-small-window", {420, 240}, [] {
        QString shifted = kWorkflow;
        shifted.replace("      tool: fs.\n", "      with: {}\n      tool:          fs.\n");
        return editorShot({420, 240}, shifted, {}, [](CodeEditor& editor, CodeEditorController& c) {
            complete(editor, c, false, 10, 9);
        });
    });
    ui::test::renderBoth("code-hover-card", size, [] {
        return editorShot(
            {720, 420}, kWorkflow,
            {{Severity::warning, "unknown-argument", "Unknown argument 'path' for fs.list", 8, 13},
             {Severity::error, "unknown-tool", "Unknown tool 'fs.'", 12, 13}},
            [](CodeEditor& editor, CodeEditorController& c) {
                const Offset at = editor.container()->text().indexOf("fs.list");
                editor.setHovers({{{at, 7},
                                   "fs.list — read-only\nLists the entries of a folder.\n\n"
                                   "Arguments:\n  path*: string\n  recursive: boolean"}});
                editor.container()->textView()->setSelectedRange({at + 2, 0});
                // Once shown: taking the editor into the picture's window is a pointer leaving it.
                QTimer::singleShot(0, &editor, [&editor, &c, at] {
                    c.setHover(HoverCard{*editor.container()->textView()->hoverText(at + 2),
                                         editor.container()->anchor(at + 2)});
                });
            });
    });
    ui::test::renderBoth("code-editor-empty", {720, 200}, [] {
        return editorShot({720, 200}, QString(), {}, [](CodeEditor&, CodeEditorController&) {});
    });
    ui::test::renderBoth("code-editor-marks-and-band", {720, 300}, [] {
        return editorShot(
            {720, 300}, kWorkflow,
            {{Severity::error, "unknown-tool", "Unknown tool 'fs.'", 12, 13},
             {Severity::info, "hint", "A folder the run may read", 10, 15}},
            [](CodeEditor& editor, CodeEditorController&) {
                editor.container()->textView()->setSelectedRange({editor.container()->offset(4, 9), 0});
            });
    });
}

} // namespace
} // namespace tarq::features::code
