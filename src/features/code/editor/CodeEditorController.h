#pragma once

#include "features/code/engine/CompletionItem.h"
#include "features/code/engine/SyntaxToken.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTextDocument> // complete for the QPointer its includers instantiate

#include <functional>
#include <optional>
#include <vector>


namespace tarq::features::code {

class CodeEditorContainer;

// The open completion popup: never without items.
struct CompletionSession {
    std::vector<CompletionItem> items;
    int selected = 0;
    TextRange replaceRange;
    QPoint anchor; // below the start of replaceRange, in the container's coordinates
    bool operator==(const CompletionSession&) const = default;
};

// The open hover card and the point it hangs from (container coordinates).
struct HoverCard {
    QString text;
    QPoint anchor;
    bool operator==(const HoverCard&) const = default;
};

// A provider's answer: the items in the order to show and the text an accepted
// item replaces.
struct CompletionResult {
    std::vector<CompletionItem> items;
    TextRange replaceRange;
};

// Asked with the whole text, the caret's UTF-16 offset and whether the person
// asked (Ctrl+Space) rather than typed; nothing means nothing to offer.
using CompletionProvider =
    std::function<std::optional<CompletionResult>(const QString& text, Offset cursor, bool isExplicit)>;

// The handle a code screen keeps on one editor for the life of its buffer:
// it reads the caret and the text, edits as one undo step each, runs the
// completion flow against the screen's provider and holds the popup and hover
// card that the editor draws. It owns the editor's QTextDocument once first
// attached, so the text and its undo history outlive any one editor: an edit
// made while no editor shows it is still one undoable step when an editor
// shows the document again. Before the first attachment every operation does
// nothing and the readers answer "", (0, 0) and false. Main thread only.
class CodeEditorController : public QObject {
    Q_OBJECT
public:
    explicit CodeEditorController(QObject* parent = nullptr);
    ~CodeEditorController() override;

    CodeEditorContainer* container() const;
    // Attaches both ways; the container takes over this controller's document
    // when it has one. Null detaches.
    void attach(CodeEditorContainer* container);
    bool isAttached() const;
    // Whether it keeps a document (from its first attachment on).
    bool hasDocument() const { return m_document != nullptr; }

    const std::optional<CompletionSession>& completion() const noexcept { return m_completion; }
    void setCompletion(std::optional<CompletionSession> session);
    const std::optional<HoverCard>& hover() const noexcept { return m_hover; }
    void setHover(std::optional<HoverCard> card);
    int cursorLine() const noexcept { return m_cursorLine; }
    int cursorColumn() const noexcept { return m_cursorColumn; }
    // UTF-16 units.
    int selectionLength() const noexcept { return m_selectionLength; }

    CompletionProvider completionProvider;
    // Alt+click (or Ctrl+click) on a character, with its offset; the caret stays.
    std::function<void(Offset)> onOptionClick;
    // Ctrl+L; without it the key is the text view's.
    std::function<void()> onGoToLineRequest;

    QString text() const;
    TextRange selectedRange() const;
    QString selectedText() const;

    // One undoable edit; the caret goes to 0.
    void replaceAll(const QString& text);
    // One undoable edit with the caret after the new text; nothing for a
    // range outside the text.
    void replace(TextRange range, const QString& text);
    // At the selection, re-indented for its line (see indented); scrolls to it
    // and focuses the editor.
    void insertSnippet(const QString& snippet);
    void toggleComment();
    void undo();
    void redo();

    void goTo(int line, int column);
    void select(TextRange range);
    void showFind(bool replace);
    void focus();

    // Asks the provider and opens, updates or closes the popup. Nothing is
    // asked over a selection, while an accepted item goes in, or without a
    // provider or an editor.
    void triggerCompletion(bool isExplicit);
    // Moves the highlight by delta, wrapping at either end.
    void moveCompletion(int delta);
    // Inserts the item at `index` (the highlighted one without); asks again
    // at once when its text ends with "." so a dotted path goes on.
    void acceptCompletion(std::optional<int> index = std::nullopt);
    void dismissTransient();
    void cursorMoved(int line, int column, int length);

    // The snippet for insertion at `location` in `text`: later non-empty
    // lines take the leading spaces of the line it goes into; on a line that
    // holds more than blanks before the location it starts on a new line
    // indented like that one.
    static QString indented(const QString& snippet, Offset location, const QString& text);

Q_SIGNALS:
    void completionChanged();
    void hoverChanged();
    void cursorLineChanged(int line);
    void cursorColumnChanged(int column);
    void selectionLengthChanged(int length);
    // After every edit that is not a load, attached or not, with the whole text.
    void textEdited(const QString& text);

private:
    friend class CodeEditorContainer;
    // The document the controller keeps; set by the container on attachment.
    QTextDocument* document() const { return m_document; }
    void keepDocument(QTextDocument* document);
    void performEdit(TextRange range, const QString& text, TextRange select);

    QPointer<CodeEditorContainer> m_container;
    QPointer<QTextDocument> m_document;
    TextRange m_lastSelection; // the editor's last, kept for the document while none shows it
    std::optional<CompletionSession> m_completion;
    std::optional<HoverCard> m_hover;
    int m_cursorLine = 1;
    int m_cursorColumn = 1;
    int m_selectionLength = 0;
    bool m_accepting = false;
};

} // namespace tarq::features::code
