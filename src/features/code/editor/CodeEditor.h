#pragma once

#include "features/code/editor/CodeEditorController.h"
#include "features/code/engine/CodeLanguage.h"
#include "features/code/engine/EditorDiagnostic.h"

#include <QPointer>
#include <QWidget>

#include <vector>

namespace tarq::features::code {

class CodeEditorContainer;
class CompletionList;
class HoverCardView;

// The editor a code screen places: one CodeEditorContainer kept in step with
// the screen's text, language, diagnostics and hovers through plain setters,
// with the controller's completion popup and hover card drawn over it, inside
// a rounded frame. A text set from outside that differs from the editor's
// (line breaks aside: CR LF and CR count as LF) reloads it with a new undo
// history; edits typed in the editor come out through textChanged and never
// reload. Equal diagnostics and hovers rebuild nothing. The controller
// follows the editor it is last given to. Main thread only.
class CodeEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCornerRadius = 10;

    explicit CodeEditor(CodeEditorController* controller, CodeLanguage language = CodeLanguage::yaml,
                        QWidget* parent = nullptr);

    void setText(const QString& text);
    // The text as last set or edited.
    QString text() const { return m_text; }
    void setLanguage(CodeLanguage language);
    CodeLanguage language() const;
    void setDiagnostics(std::vector<EditorDiagnostic> diagnostics);
    void setHovers(std::vector<EditorHover> hovers);
    void setController(CodeEditorController* controller);
    CodeEditorController* controller() const { return m_controller; }
    // False makes the text read-only: no typing, snippets or accepted completions.
    void setEditable(bool editable);
    bool isEditable() const;

    CodeEditorContainer* container() const noexcept { return m_container; }
    CompletionList* completionList() const noexcept { return m_completion; }
    HoverCardView* hoverCard() const noexcept { return m_hover; }

    // Where the popup goes in an editor of `size`: below the line when it
    // fits, else above it; pushed left to keep its width inside; never
    // nearer than 4 to the left or top edge.
    static QPoint completionOrigin(const CompletionSession& session, QSize size);
    // Where a card of `card`'s size goes: below the line when it fits with 4
    // to spare, else above it; pushed left to keep it 4 inside; never nearer
    // than 4 to the left or top edge.
    static QPoint hoverOrigin(QPoint anchor, QSize card, QSize size);

Q_SIGNALS:
    // After each edit in the editor, with the whole text; not for setText.
    void textChanged(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void attachController();
    void refreshOverlays();

    QPointer<CodeEditorController> m_controller;
    CodeEditorContainer* m_container;
    QWidget* m_frame;
    CompletionList* m_completion;
    HoverCardView* m_hover;
    QString m_text;
    std::vector<EditorDiagnostic> m_shownDiagnostics;
    std::vector<EditorHover> m_shownHovers;
    QMetaObject::Connection m_completionChanged;
    QMetaObject::Connection m_hoverChanged;
};

} // namespace tarq::features::code
