#pragma once

#include "features/code/editor/CodeEditorContainer.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace tarq::features::code {

// The model's way to the editor view that is shown now, if any: screens are
// rebuilt each time they appear while the model lives on, so the model never
// holds a view, only this handle, which forgets the view when it goes. It
// keeps the caret's place for the status line and carries the two requests
// the text view raises: Alt-click on an offset and Ctrl+L. Main thread only.
class SourceEditorHandle : public QObject {
    Q_OBJECT
public:
    explicit SourceEditorHandle(QObject* parent = nullptr) : QObject(parent) {}

    // The view now shown; null while none is. attach replaces any earlier one.
    CodeEditorContainer* container() const { return m_container.data(); }
    void attach(CodeEditorContainer* container);

    int cursorLine() const noexcept { return m_line; }
    int cursorColumn() const noexcept { return m_column; }
    int selectionLength() const noexcept { return m_selection; }
    // Empty while no view is attached.
    QString selectedText() const;

    // The whole text replaced as one undoable edit that reaches the bound text
    // like typing, the caret at the start. Nothing without a view.
    void replaceAll(const QString& text);
    // Line comments on the selected lines; a beep in JSON. Nothing without a view.
    void toggleComment();
    // Replaces the selection with `body`, its later lines indented like the
    // insertion line and the whole on a line of its own when text stands
    // before the caret; one undoable edit, the caret after it, the view
    // focused. Nothing without a view.
    void insertSnippet(const QString& body);

    // Alt-click in the text, with the UTF-16 offset clicked.
    std::function<void(int offset)> onOptionClick;
    // Ctrl+L in the text view; the last one set is called.
    std::function<void()> onGoToLineRequest;

Q_SIGNALS:
    void cursorChanged();
    void attachedChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<CodeEditorContainer> m_container;
    int m_line = 1;
    int m_column = 1;
    int m_selection = 0;
};

} // namespace tarq::features::code
