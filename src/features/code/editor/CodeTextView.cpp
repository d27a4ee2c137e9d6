#include "features/code/editor/CodeTextView.h"

#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/editor/CodeEditorController.h"
#include "features/code/editor/EditorStyle.h"
#include "features/code/editor/FindBar.h"
#include "features/code/engine/SyntaxTheme.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tarq::features::code {

namespace {

constexpr char16_t kParagraphSeparator = 0x2029;

std::optional<char16_t> closingPartner(char16_t c) {
    switch (c) {
    case u'(':
        return u')';
    case u'[':
        return u']';
    case u'{':
        return u'}';
    default:
        return std::nullopt;
    }
}

bool isCloser(char16_t c) { return c == u')' || c == u']' || c == u'}'; }

// After one of these (or a closer, or at the end) an opener is closed for the user.
bool isBoundary(char16_t c) {
    return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ' || c == u',' || c == u':' ||
           isCloser(c);
}

bool isWordCharacter(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
           c == u'_' || c > 127;
}

bool isBlank(const QString& line) { return line.trimmed().isEmpty(); }

int leadingSpaces(const QString& line) {
    int count = 0;
    while (count < line.size() && line.at(count) == u' ')
        ++count;
    return count;
}

} // namespace

CodeTextView::CodeTextView(QWidget* parent) : MarginTextEdit(parent) {
    setObjectName(QStringLiteral("code.editor"));
    setAccessibleName(tr("Code editor"));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTabChangesFocus(false);
    setFont(editorFont(SyntaxTheme::font()));
    setCursorWidth(2);
    m_indicatorTimer.setSingleShot(true);
    m_indicatorTimer.setInterval(kFindIndicatorMs);
    connect(&m_indicatorTimer, &QTimer::timeout, this, [this] {
        m_indicator.reset();
        setExtraSelections({});
    });
    viewport()->setMouseTracking(true);
    m_hoverTimer.setSingleShot(true);
    m_hoverTimer.setInterval(kHoverDelayMs);
    connect(&m_hoverTimer, &QTimer::timeout, this, [this] {
        if (CodeEditorController* c = controller())
            c->setHover(HoverCard{m_hoverText, m_editor->anchor(m_hoverOffset)});
    });
    // The current-line band follows the caret.
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CodeTextView::updateCurrentLine);
    connect(this, &QPlainTextEdit::selectionChanged, this, &CodeTextView::updateCurrentLine);
}

CodeEditorContainer* CodeTextView::editor() const { return m_editor; }
void CodeTextView::setEditor(CodeEditorContainer* editor) { m_editor = editor; }

CodeEditorController* CodeTextView::controller() const {
    return m_editor ? m_editor->controller() : nullptr;
}

void CodeTextView::setMarks(std::vector<EditorMark> marks) {
    m_marks = std::move(marks);
    viewport()->update();
}

QString CodeTextView::text() const {
    QString raw = document()->toRawText();
    raw.replace(QChar(kParagraphSeparator), QChar(u'\n'));
    return raw;
}

Offset CodeTextView::textLength() const { return document()->characterCount() - 1; }

std::optional<char16_t> CodeTextView::character(Offset offset) const {
    if (offset < 0 || offset >= textLength())
        return std::nullopt;
    const char16_t c = document()->characterAt(static_cast<int>(offset)).unicode();
    return c == kParagraphSeparator ? u'\n' : c;
}

TextRange CodeTextView::selectedRange() const {
    const QTextCursor cursor = textCursor();
    return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

void CodeTextView::setSelectedRange(TextRange range) {
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(range.location));
    cursor.setPosition(static_cast<int>(range.end()), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

bool CodeTextView::hasPreedit() const {
    const QTextLayout* layout = textCursor().block().layout();
    return layout && !layout->preeditAreaText().isEmpty();
}

Offset CodeTextView::lineStart(Offset offset) const {
    return document()->findBlock(static_cast<int>(offset)).position();
}

QString CodeTextView::textIn(TextRange range) const {
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(range.location));
    cursor.setPosition(static_cast<int>(range.end()), QTextCursor::KeepAnchor);
    QString selected = cursor.selectedText();
    selected.replace(QChar(kParagraphSeparator), QChar(u'\n'));
    return selected;
}

int CodeTextView::indentUnit() const { return indentWidth(m_language); }

bool CodeTextView::isQuote(char16_t c) const {
    if (c == u'"' || c == u'\'')
        return true;
    return c == u'`' && (m_language == CodeLanguage::javascript || m_language == CodeLanguage::bash);
}

void CodeTextView::performEdit(TextRange range, const QString& text,
                               std::optional<TextRange> select) {
    if (isReadOnly() || range.location < 0 || range.length < 0 || range.end() > textLength())
        return;
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(range.location));
    cursor.setPosition(static_cast<int>(range.end()), QTextCursor::KeepAnchor);
    cursor.beginEditBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
    if (select)
        setSelectedRange(*select);
}

bool CodeTextView::typedCharacterRule(QChar typed) {
    const char16_t c = typed.unicode();
    const TextRange r = selectedRange();
    const auto next = character(r.end());
    // Typing over a closer or a quote the pairing put there.
    if (r.length == 0 && next == c && (isCloser(c) || isQuote(c))) {
        setSelectedRange({r.location + 1, 0});
        // Typed, though no edit: the list asks again, so a closing "}}" ends it.
        if (CodeEditorController* editing = controller())
            editing->triggerCompletion(false);
        return true;
    }
    const auto nextAllowsPair = [&] { return !next || isBoundary(*next); };
    if (const auto partner = closingPartner(c)) {
        if (r.length == 0) {
            if (!nextAllowsPair())
                return false;
            performEdit(r, QString(QChar(c)) + QChar(*partner), TextRange{r.location + 1, 0});
            return true;
        }
        performEdit(r, QChar(c) + textIn(r) + QChar(*partner), TextRange{r.location + 1, r.length});
        return true;
    }
    if (isQuote(c)) {
        if (r.length == 0) {
            const auto previous = character(r.location - 1);
            if (previous && (isWordCharacter(*previous) || *previous == c))
                return false;
            if (!nextAllowsPair())
                return false;
            performEdit(r, QString(2, QChar(c)), TextRange{r.location + 1, 0});
            return true;
        }
        performEdit(r, QChar(c) + textIn(r) + QChar(c), TextRange{r.location + 1, r.length});
        return true;
    }
    return false;
}

void CodeTextView::insertTypedCharacter(QChar c) {
    if (isReadOnly())
        return;
    if (!hasPreedit() && typedCharacterRule(c))
        return;
    textCursor().insertText(QString(c));
}

bool CodeTextView::deleteBackwardRule() {
    const TextRange r = selectedRange();
    const Offset p = r.location;
    if (r.length != 0 || p <= 0)
        return false;
    const auto previous = character(p - 1);
    if (!previous)
        return false;
    const auto next = character(p);
    if (next) {
        const bool bracketPair = closingPartner(*previous) == *next;
        const bool quotePair = *previous == *next && isQuote(*previous);
        if (bracketPair || quotePair) {
            performEdit({p - 1, 2}, QString(), TextRange{p - 1, 0});
            return true;
        }
    }
    const Offset start = lineStart(p);
    const Offset column = p - start;
    if (column < 2)
        return false;
    const QString before = textIn({start, column});
    if (std::any_of(before.begin(), before.end(), [](QChar ch) { return ch != u' '; }))
        return false;
    const int unit = indentUnit();
    const Offset n = column % unit == 0 ? unit : column % unit;
    performEdit({p - n, n}, QString(), TextRange{p - n, 0});
    return true;
}

void CodeTextView::deleteBackward() {
    if (isReadOnly() || (!hasPreedit() && deleteBackwardRule()))
        return;
    QTextCursor cursor = textCursor();
    cursor.deletePreviousChar();
    setTextCursor(cursor);
}

void CodeTextView::insertNewline() {
    if (isReadOnly())
        return;
    const TextRange selection = selectedRange();
    const Offset s = selection.location;
    const QString before = textIn({lineStart(s), s - lineStart(s)});
    QString base;
    for (const QChar ch : before) {
        if (ch != u' ' && ch != u'\t')
            break;
        base += ch;
    }
    const QString trimmed = before.trimmed();
    QString indent = base;
    if (m_language == CodeLanguage::yaml && trimmed.startsWith(QStringLiteral("- ")))
        indent += QStringLiteral("  ");
    bool deeper = false;
    if (!trimmed.isEmpty()) {
        const QChar last = trimmed.back();
        const bool yaml = m_language == CodeLanguage::yaml;
        deeper = last == u'{' || last == u'[' || last == u'(' ||
                 (last == u':' && (yaml || m_language == CodeLanguage::python)) ||
                 (m_language == CodeLanguage::bash &&
                  (trimmed.endsWith(QStringLiteral("then")) || trimmed.endsWith(QStringLiteral("do")) ||
                   trimmed.endsWith(QStringLiteral("else")) || trimmed.endsWith(u'{'))) ||
                 (yaml && (trimmed.endsWith(QStringLiteral(": |")) ||
                           trimmed.endsWith(QStringLiteral(": >")) ||
                           trimmed.endsWith(QStringLiteral(": |-"))));
    }
    if (deeper)
        indent += QString(indentUnit(), u' ');
    QString inserted = u'\n' + indent;
    if (deeper) {
        const auto partner = closingPartner(trimmed.back().unicode());
        if (partner && character(selection.end()) == *partner)
            inserted += u'\n' + base;
    }
    performEdit(selection, inserted, TextRange{s + 1 + indent.size(), 0});
    ensureCursorVisible();
}

void CodeTextView::insertTab() {
    if (isReadOnly())
        return;
    const TextRange selection = selectedRange();
    if (selection.length > 0 && textIn(selection).contains(u'\n')) {
        shiftSelectedLines(true);
        return;
    }
    const int unit = indentUnit();
    const Offset column = selection.location - lineStart(selection.location);
    const Offset n = unit - column % unit;
    performEdit(selection, QString(n, u' '), TextRange{selection.location + n, 0});
}

void CodeTextView::insertBacktab() { shiftSelectedLines(false); }

void CodeTextView::shiftSelectedLines(bool indent) {
    const int unit = indentUnit();
    const QString spaces(unit, u' ');
    rewriteSelectedLines([&](const QStringList& lines) {
        QStringList result;
        for (const QString& line : lines) {
            if (indent)
                result.push_back(line.isEmpty() ? line : spaces + line);
            else
                result.push_back(line.mid(std::min(leadingSpaces(line), unit)));
        }
        return result;
    });
}

void CodeTextView::rewriteSelectedLines(
    const std::function<QStringList(const QStringList&)>& rule) {
    if (isReadOnly())
        return;
    const TextRange selection = selectedRange();
    const Offset lastUnit = selection.length > 0 ? selection.end() - 1 : selection.location;
    const QTextBlock lastBlock = document()->findBlock(static_cast<int>(lastUnit));
    const Offset start = lineStart(selection.location);
    Offset end = std::min<Offset>(lastBlock.position() + lastBlock.length(), textLength());
    if (end > start && character(end - 1) == u'\n')
        --end;
    const TextRange lines{start, end - start};
    const QString original = textIn(lines);
    const QString rewritten = rule(original.split(u'\n')).join(u'\n');
    if (rewritten == original)
        return;
    performEdit(lines, rewritten, TextRange{start, rewritten.size()});
}

void CodeTextView::toggleComment() {
    const auto comment = lineComment(m_language);
    if (!comment) {
        QApplication::beep();
        return;
    }
    const QString prefix = QString::fromUtf8(comment->data(), static_cast<qsizetype>(comment->size()));
    rewriteSelectedLines([&](const QStringList& lines) {
        if (std::all_of(lines.begin(), lines.end(), isBlank))
            return lines;
        const bool commented = std::all_of(lines.begin(), lines.end(), [&](const QString& line) {
            return isBlank(line) || line.trimmed().startsWith(prefix);
        });
        QStringList result;
        if (commented) {
            for (QString line : lines) {
                const qsizetype at = line.indexOf(prefix);
                if (at >= 0) {
                    const bool space = at + prefix.size() < line.size() &&
                                       line.at(at + prefix.size()) == u' ';
                    line.remove(at, prefix.size() + (space ? 1 : 0));
                }
                result.push_back(line);
            }
            return result;
        }
        int indent = std::numeric_limits<int>::max();
        for (const QString& line : lines)
            if (!isBlank(line))
                indent = std::min(indent, leadingSpaces(line));
        for (const QString& line : lines)
            result.push_back(isBlank(line) ? line
                                           : line.left(indent) + prefix + u' ' + line.mid(indent));
        return result;
    });
}

void CodeTextView::showFindIndicator(TextRange range) {
    m_indicator = range;
    m_indicatorTimer.start();
    // Behind the text, so the found word stays readable.
    QTextEdit::ExtraSelection flash;
    flash.cursor = QTextCursor(document());
    flash.cursor.setPosition(static_cast<int>(std::min(range.location, textLength())));
    flash.cursor.setPosition(static_cast<int>(std::min(range.end(), textLength())),
                             QTextCursor::KeepAnchor);
    QColor fill = ui::Theme::warning().current();
    fill.setAlphaF(0.4f);
    flash.format.setBackground(fill);
    setExtraSelections({flash});
}

bool CodeTextView::completionKey(const QKeyEvent* event) {
    CodeEditorController* c = controller();
    if (!c || !c->completion())
        return false;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
        c->acceptCompletion();
        return true;
    case Qt::Key_Escape:
        c->setCompletion(std::nullopt);
        return true;
    case Qt::Key_Down:
        c->moveCompletion(1);
        return true;
    case Qt::Key_Up:
        c->moveCompletion(-1);
        return true;
    default:
        return false;
    }
}

bool CodeTextView::shortcut(const QKeyEvent* event, bool perform) {
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    const auto find = [&](auto&& action) {
        if (perform && m_editor)
            action(*m_editor);
        return true;
    };
    if (modifiers == Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_F:
            return find([](CodeEditorContainer& editor) { editor.showFind(false); });
        case Qt::Key_G:
            return find([](CodeEditorContainer& editor) { editor.findBar()->findNext(false); });
        case Qt::Key_Slash:
            if (perform)
                toggleComment();
            return true;
        case Qt::Key_L: {
            CodeEditorController* c = controller();
            if (!c || !c->onGoToLineRequest)
                return false;
            if (perform)
                c->onGoToLineRequest();
            return true;
        }
        default:
            return false;
        }
    }
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_G)
        return find([](CodeEditorContainer& editor) { editor.findBar()->findNext(true); });
    if (modifiers == (Qt::ControlModifier | Qt::AltModifier) && key == Qt::Key_F)
        return find([](CodeEditorContainer& editor) { editor.showFind(true); });
    return false;
}

bool CodeTextView::event(QEvent* event) {
    // Claimed before any window shortcut sees them, and only while focused.
    if (event->type() == QEvent::ShortcutOverride && hasFocus()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool completing = controller() && controller()->completion() &&
                                (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Tab);
        const bool space = key->key() == Qt::Key_Space && (key->modifiers() & Qt::ControlModifier);
        if (completing || space || shortcut(key, false)) {
            event->accept();
            return true;
        }
    }
    return MarginTextEdit::event(event);
}

void CodeTextView::keyPressEvent(QKeyEvent* event) {
    if (completionKey(event))
        return;
    if (event->key() == Qt::Key_Space && (event->modifiers() & Qt::ControlModifier)) {
        if (CodeEditorController* c = controller())
            c->triggerCompletion(true);
        return;
    }
    if (shortcut(event, true))
        return;
    if (CodeEditorController* c = controller()) {
        if (event->key() == Qt::Key_Escape)
            c->dismissTransient();
        c->setHover(std::nullopt);
    }
    m_hoverTimer.stop();
    if (isReadOnly() || hasPreedit()) {
        MarginTextEdit::keyPressEvent(event);
        return;
    }
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const int key = event->key();
    if (modifiers == Qt::NoModifier) {
        if (key == Qt::Key_Backspace && !shift) {
            if (!deleteBackwardRule())
                MarginTextEdit::keyPressEvent(event);
            return;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            insertNewline();
            return;
        }
        if (key == Qt::Key_Tab && !shift) {
            insertTab();
            return;
        }
        if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && shift)) {
            insertBacktab();
            return;
        }
        const QString typed = event->text();
        if (typed.size() == 1 && typed.at(0).isPrint() && typedCharacterRule(typed.at(0)))
            return;
    }
    MarginTextEdit::keyPressEvent(event);
}

QRectF CodeTextView::rangeRect(TextRange range) const {
    const QTextBlock block = document()->findBlock(static_cast<int>(range.location));
    if (!block.isValid())
        return {};
    // Measuring lays out a line an edit left without lines.
    blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return {};
    const int from = static_cast<int>(range.location - block.position());
    const int to = static_cast<int>(std::min<Offset>(range.end() - block.position(),
                                                    block.length() - 1));
    const QTextLine line = layout->lineForTextPosition(from);
    if (!line.isValid())
        return {};
    const QRectF blockRect = blockBoundingGeometry(block).translated(contentOffset());
    const double x1 = line.cursorToX(from);
    const double x2 = line.cursorToX(std::max(from, to));
    return {blockRect.left() + x1, blockRect.top() + line.y(), x2 - x1, line.height()};
}

void CodeTextView::drawSquiggles(QPainter& painter) {
    if (m_marks.empty())
        return;
    const Offset length = textLength();
    const QRect area = viewport()->rect();
    // A line's geometry is found by walking from the first visible block, so
    // lines off screen are never measured.
    const auto visible = visibleBlocks();
    if (visible.empty())
        return;
    const Offset shownFrom = visible.front().block.position();
    const Offset shownTo = visible.back().block.position() + visible.back().block.length();
    for (const EditorMark& mark : m_marks) {
        if (mark.range.length <= 0 || mark.range.end() > length)
            continue;
        if (mark.range.end() <= shownFrom || mark.range.location >= shownTo)
            continue;
        // One squiggle per line the mark covers.
        const Offset first = std::max(mark.range.location, shownFrom);
        for (QTextBlock block = document()->findBlock(static_cast<int>(first));
             block.isValid() && block.position() < mark.range.end(); block = block.next()) {
            const Offset from = std::max<Offset>(mark.range.location, block.position());
            const QRectF rect = rangeRect({from, mark.range.end() - from});
            if (rect.isNull() || rect.top() > area.bottom())
                break;
            if (rect.bottom() < area.top())
                continue;
            // Period 5, amplitude 2.2, first stroke up, never under 6 wide.
            const double y0 = rect.bottom() - 1.5;
            const double x1 = std::max(rect.right(), rect.left() + 6.0);
            QPainterPath wave(QPointF(rect.left(), y0));
            double x = rect.left();
            for (int step = 1; x1 > x; ++step) {
                x += 2.5;
                wave.lineTo(std::min(x, x1), step % 2 == 1 ? y0 - 2.2 : y0);
            }
            painter.setPen(QPen(currentColor(SyntaxTheme::color(mark.severity)), 1.1));
            painter.drawPath(wave);
        }
    }
}

void CodeTextView::updateCurrentLine() {
    // Only the rows the band leaves and enters: painting the whole viewport
    // again would shape every line on it again. A scroll repaints it all.
    viewport()->update(m_currentLine);
    // A line an edit left without lines is repainted whole when its colours
    // come; measuring the caret now would lay it out with its old colours.
    const QTextLayout* layout = textCursor().block().layout();
    if (layout && layout->lineCount() == 0)
        return;
    const QRect caret = cursorRect();
    viewport()->update(QRect(0, caret.top(), viewport()->width(), caret.height()));
}

void CodeTextView::drawCurrentLine(QPainter& painter) {
    m_currentLine = QRect();
    const QTextCursor cursor = textCursor();
    if (cursor.hasSelection())
        return;
    const QTextBlock block = cursor.block();
    // Only a caret on screen has a band; its row comes from the one walk down the screen.
    const auto visible = visibleBlocks();
    const auto row = std::ranges::find(visible, block, &VisibleBlock::block);
    if (row == visible.end())
        return;
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return;
    const QTextLine line = layout->lineForTextPosition(cursor.positionInBlock());
    if (!line.isValid() || line.height() <= 0)
        return;
    const QRectF& geometry = row->rect;
    QColor band = currentColor(SyntaxTheme::text());
    band.setAlphaF(0.055f);
    const QRectF rect(0, geometry.top() + line.y(), viewport()->width(), line.height());
    painter.fillRect(rect, band);
    m_currentLine = rect.toAlignedRect();
}

std::optional<Offset> CodeTextView::characterIndex(QPointF point) const {
    if (textLength() == 0)
        return std::nullopt;
    const QTextBlock block = cursorForPosition(point.toPoint()).block();
    const QTextLayout* layout = block.layout();
    if (!block.isValid() || !layout)
        return std::nullopt;
    const QPointF origin = blockBoundingGeometry(block).translated(contentOffset()).topLeft();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const QRectF row = line.rect().translated(origin);
        if (point.y() < row.top() - 1 || point.y() > row.bottom() + 1)
            continue;
        const int position = line.xToCursor(point.x() - origin.x(), QTextLine::CursorOnCharacter);
        if (position < line.textStart() || position >= line.textStart() + line.textLength())
            return std::nullopt;
        const double left = origin.x() + line.cursorToX(position);
        const double right = origin.x() + line.cursorToX(layout->nextCursorPosition(position));
        const QRectF glyph =
            QRectF(std::min(left, right), row.top(), std::abs(right - left), row.height())
                .adjusted(-1, -1, 1, 1);
        if (!glyph.contains(point))
            return std::nullopt;
        return block.position() + position;
    }
    return std::nullopt;
}

std::optional<QString> CodeTextView::hoverText(Offset offset) const {
    QStringList entries;
    const auto covers = [offset](TextRange range) {
        return range.location <= offset && offset < range.end();
    };
    for (const EditorMark& mark : m_marks)
        if (covers(mark.range))
            entries.push_back(mark.message);
    if (m_editor)
        for (const EditorHover& hover : m_editor->hovers())
            if (covers(hover.range))
                entries.push_back(QString::fromStdString(hover.text));
    if (entries.isEmpty())
        return std::nullopt;
    return entries.join(QStringLiteral("\n\n"));
}

void CodeTextView::mousePressEvent(QMouseEvent* event) {
    CodeEditorController* c = controller();
    if (c)
        c->dismissTransient();
    m_hoverTimer.stop();
    const bool option = event->modifiers() & (Qt::AltModifier | Qt::ControlModifier);
    if (option && event->button() == Qt::LeftButton && c && c->onOptionClick) {
        if (const auto offset = characterIndex(event->position())) {
            c->onOptionClick(*offset);
            event->accept();
            return;
        }
    }
    MarginTextEdit::mousePressEvent(event);
}

void CodeTextView::mouseMoveEvent(QMouseEvent* event) {
    MarginTextEdit::mouseMoveEvent(event);
    m_hoverTimer.stop();
    const auto offset = characterIndex(event->position());
    const auto text = offset ? hoverText(*offset) : std::nullopt;
    if (text) {
        m_hoverOffset = *offset;
        m_hoverText = *text;
        m_hoverTimer.start();
        return;
    }
    if (CodeEditorController* c = controller(); c && c->hover())
        c->setHover(std::nullopt);
}

bool CodeTextView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave) {
        m_hoverTimer.stop();
        if (CodeEditorController* c = controller())
            c->setHover(std::nullopt);
    }
    return MarginTextEdit::viewportEvent(event);
}

void CodeTextView::paintEvent(QPaintEvent* event) {
    {
        // Behind the text: the base paint does not fill the viewport again.
        QPainter band(viewport());
        band.setClipRect(event->rect());
        drawCurrentLine(band);
    }
    MarginTextEdit::paintEvent(event);
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    drawSquiggles(painter);
}

} // namespace tarq::features::code
