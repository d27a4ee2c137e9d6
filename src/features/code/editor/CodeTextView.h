#pragma once

#include "features/code/editor/MarginTextEdit.h"
#include "features/code/engine/CodeLanguage.h"
#include "features/code/engine/EditorDiagnostic.h"
#include "features/code/engine/SyntaxToken.h"

#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace tarq::features::code {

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
// Main thread only.
class CodeTextView : public MarginTextEdit {
    Q_OBJECT
public:
    static constexpr int kFindIndicatorMs = 500;

    explicit CodeTextView(QWidget* parent = nullptr);

    CodeLanguage language() const noexcept { return m_language; }
    void setLanguage(CodeLanguage language) { m_language = language; }
    const std::vector<EditorMark>& marks() const noexcept { return m_marks; }
    void setMarks(std::vector<EditorMark> marks);

    // The whole text with LF line breaks; no-break spaces kept.
    QString text() const;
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

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Each returns false when its rule does not apply.
    bool typedCharacterRule(QChar c);
    bool deleteBackwardRule();
    Offset lineStart(Offset offset) const;
    QString textIn(TextRange range) const;
    int indentUnit() const;
    bool isQuote(char16_t c) const;
    void drawSquiggles(QPainter& painter);
    QRectF rangeRect(TextRange range) const;

    CodeLanguage m_language = CodeLanguage::yaml;
    std::vector<EditorMark> m_marks;
    std::optional<TextRange> m_indicator;
    QTimer m_indicatorTimer;
};

} // namespace tarq::features::code
