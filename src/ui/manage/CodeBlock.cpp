#include "ui/manage/CodeBlock.h"

#include "ui/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>

namespace tarq::ui {

void themeCodeSurface(QPlainTextEdit* edit, int padding) {
    // The padding is the document's margin, so slim scroll bars run along the
    // border instead of inside a padded box.
    edit->document()->setDocumentMargin(padding);
    const auto apply = [edit] {
        edit->setStyleSheet(
            QString("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
                    " border-radius: 6px; selection-background-color: %4; }"
                    " QScrollBar { background: transparent; margin: 2px; }"
                    " QScrollBar:vertical { width: 8px; }"
                    " QScrollBar:horizontal { height: 8px; }"
                    " QScrollBar::handle { background: %5; border-radius: 2px; }"
                    " QScrollBar::handle:vertical { min-height: 24px; }"
                    " QScrollBar::handle:horizontal { min-width: 24px; }"
                    " QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                    " QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
                .arg(Theme::surfaceSunken().current().name(QColor::HexArgb),
                     Theme::text().current().name(QColor::HexArgb),
                     Theme::stroke().current().name(QColor::HexArgb),
                     Theme::accentSoft().current().name(QColor::HexArgb),
                     Theme::strokeStrong().current().name(QColor::HexArgb)));
    };
    apply();
    QObject::connect(&AppearanceState::shared(), &AppearanceState::changed, edit, apply);
}

CodeBlock::CodeBlock(const QString& text, int maxHeight, QWidget* parent)
    : QPlainTextEdit(parent), m_maxHeight(maxHeight) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(Theme::Font::monoSmall());
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    setMaximumHeight(maxHeight);
    themeCodeSurface(this, 12);
    setText(text);
}

void CodeBlock::setText(const QString& text) {
    setPlainText(text);
    syncScrollBars();
    updateGeometry();
}

void CodeBlock::syncScrollBars() {
    // A block as tall as its text has nothing to scroll: the plain text view
    // counts a last line that its document margin pushes past the view as one
    // more, and would show a bar for two lines.
    setVerticalScrollBarPolicy(contentHeight() <= m_maxHeight ? Qt::ScrollBarAlwaysOff
                                                              : Qt::ScrollBarAsNeeded);
}

int CodeBlock::contentHeight() const {
    const QFontMetrics metrics(font());
    const int lines = std::max(1, document()->blockCount());
    const QMargins frame = contentsMargins();
    // Room for the sideways scroll bar (8 and its margins) when a line is wider than the view.
    const int scroll =
        document()->documentLayout()->documentSize().width() > viewport()->width() ? 12 : 0;
    return lines * metrics.lineSpacing() + 2 * static_cast<int>(document()->documentMargin()) +
           frame.top() + frame.bottom() + scroll;
}

void CodeBlock::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    syncScrollBars();
    updateGeometry(); // the sideways scroll bar may come or go
}

QSize CodeBlock::sizeHint() const {
    return {QPlainTextEdit::sizeHint().width(), std::min(contentHeight(), m_maxHeight)};
}

QSize CodeBlock::minimumSizeHint() const {
    return {80, std::min(contentHeight(), m_maxHeight)};
}

CodeEditor::CodeEditor(int minHeight, QWidget* parent) : QPlainTextEdit(parent) {
    setFont(Theme::Font::mono());
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(false);
    setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhPreferLatin);
    setMinimumHeight(minHeight);
    themeCodeSurface(this, 6);
}

} // namespace tarq::ui
