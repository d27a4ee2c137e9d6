#pragma once

#include "features/code/editor/CodeEditor.h"
#include "features/code/editor/CodeEditorContainer.h"

#include <QApplication>
#include <QTest>
#include <QTextCursor>

#include <memory>

namespace tarq::features::code::test {

inline CompletionItem item(const QString& label, CompletionItem::Kind kind = CompletionItem::Kind::key,
                           const QString& documentation = {}, const QString& insert = {}) {
    return {label.toStdU16String(),
            insert.isEmpty() ? std::nullopt : std::optional(insert.toStdU16String()), u"detail",
            documentation.toStdU16String(), kind};
}

// Offers the items whose label starts with the word before the caret (letters,
// digits, "_", "-" and "."; after a "." only the part past it counts), the
// word's part as the range to replace. After "steps." it offers the step ids.
// Typing offers nothing on an empty word; Ctrl+Space offers everything.
struct WordProvider {
    std::vector<CompletionItem> items;
    std::vector<CompletionItem> steps{item("fetch", CompletionItem::Kind::step),
                                      item("report", CompletionItem::Kind::step)};
    int calls = 0;

    CompletionProvider provider() {
        return [this](const QString& text, Offset cursor, bool isExplicit) -> std::optional<CompletionResult> {
            ++calls;
            Offset start = cursor;
            const auto isWord = [](QChar c) {
                return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.';
            };
            while (start > 0 && isWord(text.at(start - 1)))
                --start;
            const QString word = text.mid(start, cursor - start);
            const qsizetype dot = word.lastIndexOf(u'.');
            const QString head = dot >= 0 ? word.left(dot + 1) : QString();
            const QString prefix = word.mid(dot + 1);
            if (!isExplicit && word.isEmpty())
                return std::nullopt;
            CompletionResult result;
            result.replaceRange = {start + head.size(), prefix.size()};
            for (const CompletionItem& candidate : head == "steps." ? steps : items)
                if (QString::fromStdU16String(candidate.label).startsWith(prefix))
                    result.items.push_back(candidate);
            return result;
        };
    }
};

// A shown CodeEditor with its controller.
struct ShownEditor {
    explicit ShownEditor(CodeLanguage language = CodeLanguage::yaml, QSize size = {640, 420})
        : controller(std::make_unique<CodeEditorController>()),
          editor(std::make_unique<CodeEditor>(controller.get(), language)) {
        editor->resize(size);
        editor->show();
        editor->activateWindow();
        (void)QTest::qWaitForWindowActive(editor.get(), 2000);
        text().setFocus();
        QApplication::processEvents();
    }

    CodeTextView& text() const { return *editor->container()->textView(); }
    QWidget* viewport() const { return text().viewport(); }

    // Loads `state`, its "^" the caret.
    void load(QString state) const {
        const qsizetype caret = state.indexOf(u'^');
        if (caret >= 0)
            state.remove(caret, 1);
        editor->setText(state);
        text().setSelectedRange({caret >= 0 ? caret : 0, 0});
    }

    // The middle of the character at `offset`, in viewport coordinates.
    QPoint pointAt(Offset offset) const {
        QTextCursor cursor(text().document());
        cursor.setPosition(static_cast<int>(offset));
        const QRect caret = text().cursorRect(cursor);
        return {caret.left() + text().fontMetrics().horizontalAdvance(u'm') / 2, caret.center().y()};
    }

    std::unique_ptr<CodeEditorController> controller;
    std::unique_ptr<CodeEditor> editor;
};

} // namespace tarq::features::code::test
