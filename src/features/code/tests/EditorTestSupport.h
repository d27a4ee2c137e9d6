#pragma once

#include "features/code/editor/CodeEditorContainer.h"

#include <QApplication>
#include <QTest>

#include <memory>
#include <ostream>

// Failures show texts as texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tarq::features::code::test {

// A shown editor. States are written as text with "^" for the caret, or "[" and
// "]" around the selection.
class EditorFixture {
public:
    explicit EditorFixture(CodeLanguage language, QSize size = {640, 480})
        : editor(std::make_unique<CodeEditorContainer>(language)) {
        editor->resize(size);
        editor->show();
        // Shortcuts (Ctrl+F, Ctrl+H) need the active window.
        editor->activateWindow();
        (void)QTest::qWaitForWindowActive(editor.get(), 2000);
        editor->textView()->setFocus();
        QApplication::processEvents();
    }

    CodeTextView& text() const { return *editor->textView(); }

    void setState(QString state) const {
        qsizetype caret = state.indexOf(u'^');
        qsizetype open = state.indexOf(u'[');
        qsizetype close = -1;
        if (caret >= 0) {
            state.remove(caret, 1);
            open = -1;
        } else if (open >= 0) {
            state.remove(open, 1);
            close = state.indexOf(u']', open);
            state.remove(close, 1);
        }
        editor->loadText(state);
        if (caret >= 0)
            text().setSelectedRange({caret, 0});
        else if (open >= 0)
            text().setSelectedRange({open, close - open});
    }

    QString state() const {
        QString shown = text().text();
        const TextRange selection = text().selectedRange();
        if (selection.length == 0)
            return shown.insert(selection.location, u'^');
        shown.insert(selection.end(), u']');
        return shown.insert(selection.location, u'[');
    }

    std::unique_ptr<CodeEditorContainer> editor;
};

} // namespace tarq::features::code::test
