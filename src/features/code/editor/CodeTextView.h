#pragma once

#include "features/code/editor/MarginTextEdit.h"
#include "features/code/engine/CodeLanguage.h"
#include "features/code/engine/EditorDiagnostic.h"
#include "features/code/engine/SyntaxToken.h"

#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace tarq::features::code {

class CodeEditorContainer;
class CodeEditorController;

// One diagnostic placed in the text: UTF-16 range, severity, hover message and
// 0-based line.
struct EditorMark {
    TextRange range;
    EditorDiagnostic::Severity severity = EditorDiagnostic::Severity::error;
    QString message;
    int line = 0;
    bool operator==(const EditorMark&) const = default;
};

// The text view every code screen edits through. Besides plain editing it
// pairs brackets and quotes, types over closers, deletes empty pairs and back
// to indentation stops, keeps and extends indentation on Return, indents and
// outdents with Tab and Shift+Tab, and toggles line comments (Ctrl+/). None of
// these rules applies while an input method holds preedit text or on a
// read-only view; the keys never insert tab characters. Every programmatic
// change goes through performEdit, one undo step each. Lines never wrap.
// Offsets are UTF-16 units of text(), whose line breaks are LF only.
//
// With a controller reached through its container, an open completion popup
// takes Return, keypad Enter, Tab, Escape and the arrows first; Ctrl+Space
// asks for completion; Ctrl+F, Ctrl+G, Ctrl+Shift+G, Ctrl+Alt+F, Ctrl+/ and
// Ctrl+L (when the screen handles it) are taken while the view has focus;
// Alt+click and Ctrl+click on a character report its offset without moving the
// caret (window managers often keep Alt+click for themselves); resting the
// pointer on a diagnostic or a hover range shows their texts after
// kHoverDelayMs. The caret's line has a faint band. Main thread only.
class CodeTextView : public MarginTextEdit {
    Q_OBJECT
public:
    static constexpr int kFindIndicatorMs = 500;
    static constexpr int kHoverDelayMs = 450;

    explicit CodeTextView(QWidget* parent = nullptr);

    // The owning container, through which the controller is reached.
    CodeEditorContainer* editor() const;
    void setEditor(CodeEditorContainer* editor);

    CodeLanguage language() const noexcept { return m_language; }
    void setLanguage(CodeLanguage language) { m_language = language; }
    const std::vector<EditorMark>& marks() const noexcept { return m_marks; }
    void setMarks(std::vector<EditorMark> marks);

    // The whole text with LF line breaks; no-break spaces kept.
    QString text() const;
    // The text of `range` with LF line breaks; the range is not checked.
    QString textIn(TextRange range) const;
    Offset textLength() const;
    // The UTF-16 unit at `offset`; nothing outside the text.
    std::optional<char16_t> character(Offset offset) const;
    TextRange selectedRange() const;
    void setSelectedRange(TextRange range);
    bool hasPreedit() const;

    // Replaces `range` with `text` as one undoable edit and then selects
    // `select` when given. Does nothing on a read-only view or for a range
    // outside the text.
    void performEdit(TextRange range, const QString& text,
                     std::optional<TextRange> select = std::nullopt);

    // The key rules, callable without a key press. Each falls back to the
    // standard behaviour when its rule does not apply.
    void insertTypedCharacter(QChar c);
    void deleteBackward();
    void insertNewline();
    void insertTab();
    void insertBacktab();
    // Indents (true) or outdents the selected lines by one unit of spaces.
    void shiftSelectedLines(bool indent);
    // Replaces the selected whole lines (without the last line break) by
    // `rule` of them and selects the result; no edit when nothing changes.
    void rewriteSelectedLines(const std::function<QStringList(const QStringList&)>& rule);
    // Comments or uncomments the selected lines; beeps for JSON, which has no comments.
    void toggleComment();

    // Flashes `range` for half a second, as a find result is shown.
    void showFindIndicator(TextRange range);
    std::optional<TextRange> findIndicator() const noexcept { return m_indicator; }

    // The character drawn under `point` (viewport coordinates); nothing past
    // a line's end, below the text or on an empty text.
    std::optional<Offset> characterIndex(QPointF point) const;
    // The marks' messages and then the hover texts over `offset`, a blank line
    // between them; nothing when there are none.
    std::optional<QString> hoverText(Offset offset) const;

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Each returns false when its rule does not apply.
    bool typedCharacterRule(QChar c);
    bool deleteBackwardRule();
    Offset lineStart(Offset offset) const;
    int indentUnit() const;
    bool isQuote(char16_t c) const;
    CodeEditorController* controller() const;
    // The shortcut's action, or false when `event` is none of them here.
    bool shortcut(const QKeyEvent* event, bool perform);
    bool completionKey(const QKeyEvent* event);
    void drawSquiggles(QPainter& painter);
    void drawCurrentLine(QPainter& painter);
    void updateCurrentLine();
    QRectF rangeRect(TextRange range) const;

    CodeLanguage m_language = CodeLanguage::yaml;
    std::vector<EditorMark> m_marks;
    std::optional<TextRange> m_indicator;
    QTimer m_indicatorTimer;
    QPointer<CodeEditorContainer> m_editor;
    QTimer m_hoverTimer;
    Offset m_hoverOffset = 0;
    QString m_hoverText;
    QRect m_currentLine; // where the band was last painted, in the viewport
};

} // namespace tarq::features::code
