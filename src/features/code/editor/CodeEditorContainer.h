#pragma once

#include "features/code/editor/CodeTextView.h"
#include "features/code/editor/GutterView.h"
#include "features/code/engine/SyntaxHighlighter.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace tarq::features::code {

class CodeDocumentLayout;
class CodeEditorController;
class FindBar;

// One code editor: the text view with its gutter, its find bar, and the
// language's SyntaxHighlighter kept in step with every edit. Token colours are
// layout formats, never document formats, so they make no undo steps and are
// not copied with the text: each edit widens the pending lines, one flush on
// the next turn paints the visible ones and leaves the rest to be painted
// when they come into view. Diagnostics become marks and gutter markers, and
// marks and hovers move with the text they belong to. Text comes in with LF
// line breaks (CR LF and CR become LF) and leaves through text(). Main
// thread only.
//
// A CodeEditorController attached to it hears of every caret move and edit,
// closes its popup and card when they no longer fit (a selection, a caret
// before the completed text, a load, a scroll) and asks for completion after
// each edit; the container shows the controller's document, so an editor's
// text and undo history belong to the screen's buffer, not to the view.
class CodeEditorContainer : public QWidget {
    Q_OBJECT
public:
    explicit CodeEditorContainer(CodeLanguage language, QWidget* parent = nullptr);
    ~CodeEditorContainer() override;

    CodeTextView* textView() const noexcept { return m_text; }
    GutterView* gutter() const noexcept { return m_gutter; }
    FindBar* findBar() const noexcept { return m_find; }
    const SyntaxHighlighter& highlighter() const noexcept { return m_highlighter; }

    CodeEditorController* controller() const;
    // Attaches both ways (CodeEditorController::attach); null detaches.
    void setController(CodeEditorController* controller);

    CodeLanguage language() const noexcept { return m_highlighter.language(); }
    // Another language recolours the whole text; the same one does nothing.
    void setLanguage(CodeLanguage language);

    // Replaces the whole text: nothing to undo afterwards, the caret at 0,
    // the stored diagnostics marked on the new text. Calls no onTextChange.
    void loadText(const QString& text);
    // `text` as it loads: CR LF and lone CR become LF.
    static QString withLineFeeds(QString text);
    // The whole text, read from the document once after each edit, when first asked.
    QString text() const;

    void setDiagnostics(std::vector<EditorDiagnostic> diagnostics);
    const std::vector<EditorHover>& hovers() const noexcept { return m_hovers; }
    void setHovers(std::vector<EditorHover> hovers) { m_hovers = std::move(hovers); }

    // The offset of a 1-based line and column, clamped to the text. Columns
    // count Unicode scalars, as diagnostics do, so a column never lands
    // inside a surrogate pair.
    Offset offset(int line, int column) const;
    // Puts the caret there and flashes the token at that place.
    void goTo(int line, int column);
    // Selects `range`, scrolls to it and focuses the text; a range past the end is ignored.
    void select(TextRange range);
    void showFind(bool replace);
    // The point below the line at a character's left edge, in this widget's coordinates.
    QPoint anchor(Offset index) const;

    // Lines whose colours are still to be painted; none once flushed.
    std::optional<LineSpan> pendingColors() const noexcept { return m_pendingDirty; }
    // Paints the pending lines now (the queued flush does it on the next turn).
    void flushColors();

    // After each edit by the user (not after loadText), with the whole text.
    std::function<void(const QString&)> onTextChange;

Q_SIGNALS:
    // The caret's 1-based line and column (UTF-16) and the selection's length.
    void cursorMoved(int line, int column, int length);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class CodeEditorController;
    // Shows `document` (kept by the controller) with `selection`, recoloured and re-marked.
    void adoptDocument(QTextDocument* document, TextRange selection);
    // Shows a fresh document of its own with the same text.
    void releaseDocument();
    void connectDocument();
    void userEdited();
    void selectionMoved();
    void scrolled();
    void gutterClicked(int line, int y);
    void contentsChanged(int position, int removed, int added);
    void rehighlightAll();
    void paintLines(LineSpan lines);
    void formatBlock(const QTextBlock& block);
    // The layout of a document this view shows; it colours an edited line
    // that is measured before the next flush.
    CodeDocumentLayout* newLayout(QTextDocument* document);
    // Paints the stale blocks on screen, up to block number `through` when given.
    void formatVisibleBlocks(int through = std::numeric_limits<int>::max());
    // Reads lines from the shown document by block number, one line at a time.
    SyntaxHighlighter::LineReader blockReader() const;
    void shiftAnnotations(TextRange edited, Offset delta);
    void refreshGutterMarkers();
    void updateGutterWidth();
    void restyle();

    QPointer<CodeEditorController> m_controller;
    SyntaxHighlighter m_highlighter;
    CodeTextView* m_text;
    GutterView* m_gutter;
    FindBar* m_find;
    // The whole text as of the last edit, read only when asked: an edit passes
    // the highlighter just the lines it touches, never the whole text.
    mutable QString m_cache;
    mutable bool m_cacheIsCurrent = false;
    std::vector<EditorDiagnostic> m_diagnostics;
    bool m_marksAreCurrent = false; // the marks come from m_diagnostics on the current text
    std::vector<EditorHover> m_hovers;
    std::optional<LineSpan> m_pendingDirty;
    bool m_flushQueued = false;
    bool m_isLoading = false;
    bool m_painting = false;
    int m_gutterWidth = 0;
};

} // namespace tarq::features::code
