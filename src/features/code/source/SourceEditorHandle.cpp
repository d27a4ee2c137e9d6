#include "features/code/source/SourceEditorHandle.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextBlock>

#include <algorithm>

namespace tarq::features::code {

void SourceEditorHandle::attach(CodeEditorContainer* container) {
    if (m_container == container)
        return;
    if (m_container) {
        m_container->disconnect(this);
        m_container->textView()->removeEventFilter(this);
        m_container->textView()->viewport()->removeEventFilter(this);
    }
    m_container = container;
    if (container) {
        container->textView()->installEventFilter(this);
        container->textView()->viewport()->installEventFilter(this);
        connect(container, &CodeEditorContainer::cursorMoved, this,
                [this](int line, int column, int length) {
                    if (line == m_line && column == m_column && length == m_selection)
                        return;
                    m_line = line;
                    m_column = column;
                    m_selection = length;
                    Q_EMIT cursorChanged();
                });
        connect(container, &QObject::destroyed, this, [this] { Q_EMIT attachedChanged(); });
    }
    Q_EMIT attachedChanged();
}

QString SourceEditorHandle::selectedText() const {
    if (!m_container)
        return {};
    const CodeTextView* view = m_container->textView();
    const TextRange range = view->selectedRange();
    return view->text().mid(range.location, range.length);
}

void SourceEditorHandle::replaceAll(const QString& text) {
    if (!m_container)
        return;
    CodeTextView* view = m_container->textView();
    view->performEdit({0, view->textLength()}, text, TextRange{0, 0});
}

void SourceEditorHandle::toggleComment() {
    if (m_container)
        m_container->textView()->toggleComment();
}

void SourceEditorHandle::insertSnippet(const QString& body) {
    if (!m_container)
        return;
    CodeTextView* view = m_container->textView();
    const QString text = view->text();
    const TextRange selection = view->selectedRange();
    const qsizetype lineStart = text.lastIndexOf(u'\n', selection.location - 1) + 1;
    const QString before = text.mid(lineStart, selection.location - lineStart);
    qsizetype spaces = 0;
    while (spaces < before.size() && before[spaces] == u' ')
        ++spaces;
    const QString indentation(spaces, u' ');
    QStringList lines = body.split(u'\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            lines[i].prepend(indentation);
    QString inserted = lines.join(u'\n');
    const bool onlyBlanks = std::all_of(before.begin(), before.end(),
                                        [](QChar c) { return c == u' ' || c == u'\t'; });
    if (!onlyBlanks)
        inserted.prepend(u'\n' + indentation);
    view->performEdit(selection, inserted,
                      TextRange{selection.location + inserted.size(), 0});
    view->ensureCursorVisible();
    view->setFocus();
}

bool SourceEditorHandle::eventFilter(QObject* watched, QEvent* event) {
    if (!m_container)
        return false;
    CodeTextView* view = m_container->textView();
    if (watched == view && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_L && key->modifiers() == Qt::ControlModifier && onGoToLineRequest) {
            onGoToLineRequest();
            return true;
        }
    }
    if (watched == view->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && mouse->modifiers() == Qt::AltModifier &&
            onOptionClick) {
            onOptionClick(view->cursorForPosition(mouse->position().toPoint()).position());
            return true;
        }
    }
    return false;
}

} // namespace tarq::features::code
