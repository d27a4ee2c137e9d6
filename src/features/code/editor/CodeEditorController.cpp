#include "features/code/editor/CodeEditorController.h"

#include "features/code/editor/CodeEditorContainer.h"

#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace tarq::features::code {

namespace {

bool isLineTerminator(char16_t c) {
    return c == u'\n' || c == u'\r' || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

// The start of the line holding `location`, under every line terminator the
// desktop's text system knows; a CR LF pair is one terminator.
Offset lineStart(const QString& text, Offset location) {
    Offset start = location;
    while (start > 0) {
        const char16_t before = text.at(start - 1).unicode();
        if (!isLineTerminator(before))
            --start;
        else if (before == u'\r' && start < text.size() && text.at(start) == u'\n' &&
                 start == location)
            --start; // the location is the LF of a CR LF: the CR ends this very line
        else
            break;
    }
    return start;
}

QString documentText(const QTextDocument& document) {
    QString raw = document.toRawText();
    raw.replace(QChar(0x2029), QChar(u'\n'));
    return raw;
}

Offset documentLength(const QTextDocument& document) { return document.characterCount() - 1; }

} // namespace

CodeEditorController::CodeEditorController(QObject* parent) : QObject(parent) {}

CodeEditorContainer* CodeEditorController::container() const { return m_container; }

bool CodeEditorController::isAttached() const { return m_container != nullptr; }

void CodeEditorController::attach(CodeEditorContainer* container) {
    if (container == m_container) {
        if (container)
            container->m_controller = this;
        return;
    }
    if (CodeEditorContainer* previous = m_container) {
        m_container = nullptr;
        previous->m_controller = nullptr;
        // The editor left behind keeps the text, but not this buffer's document.
        previous->releaseDocument();
    }
    dismissTransient();
    if (!container)
        return;
    if (CodeEditorController* other = container->controller())
        other->attach(nullptr);
    m_container = container;
    container->m_controller = this;
    if (m_document)
        container->adoptDocument(m_document, m_lastSelection);
    else
        keepDocument(container->textView()->document());
}

void CodeEditorController::keepDocument(QTextDocument* document) {
    // Parented here, the document outlives the view that shows it.
    document->setParent(this);
    m_document = document;
}

void CodeEditorController::setCompletion(std::optional<CompletionSession> session) {
    if (session == m_completion)
        return;
    m_completion = std::move(session);
    Q_EMIT completionChanged();
}

void CodeEditorController::setHover(std::optional<HoverCard> card) {
    if (card == m_hover)
        return;
    m_hover = std::move(card);
    Q_EMIT hoverChanged();
}

QString CodeEditorController::text() const {
    if (m_container)
        return m_container->text();
    return m_document ? documentText(*m_document) : QString();
}

TextRange CodeEditorController::selectedRange() const {
    if (m_container)
        return m_container->textView()->selectedRange();
    return m_document ? m_lastSelection : TextRange{};
}

QString CodeEditorController::selectedText() const {
    const TextRange range = selectedRange();
    return text().mid(range.location, range.length);
}

void CodeEditorController::performEdit(TextRange range, const QString& text, TextRange select) {
    if (m_container) {
        m_container->textView()->performEdit(range, text, select);
        return;
    }
    if (!m_document || range.location < 0 || range.length < 0 ||
        range.end() > documentLength(*m_document))
        return;
    QTextCursor cursor(m_document);
    cursor.setPosition(static_cast<int>(range.location));
    cursor.setPosition(static_cast<int>(range.end()), QTextCursor::KeepAnchor);
    cursor.beginEditBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
    m_lastSelection = select;
    Q_EMIT textEdited(documentText(*m_document));
}

void CodeEditorController::replaceAll(const QString& text) {
    if (!m_document)
        return;
    performEdit({0, documentLength(*m_document)}, text, {0, 0});
}

void CodeEditorController::replace(TextRange range, const QString& text) {
    performEdit(range, text, {range.location + text.size(), 0});
}

void CodeEditorController::insertSnippet(const QString& snippet) {
    if (!m_document)
        return;
    const TextRange selection = selectedRange();
    const QString inserted = indented(snippet, selection.location, text());
    performEdit(selection, inserted, {selection.location + inserted.size(), 0});
    if (m_container) {
        m_container->textView()->ensureCursorVisible();
        focus();
    }
}

void CodeEditorController::toggleComment() {
    if (m_container)
        m_container->textView()->toggleComment();
}

void CodeEditorController::undo() {
    if (m_container) {
        m_container->textView()->undo();
    } else if (m_document && m_document->isUndoAvailable()) {
        // An attached editor reports its own undo; without one the owner still must hear of it.
        m_document->undo();
        Q_EMIT textEdited(documentText(*m_document));
    }
}

void CodeEditorController::redo() {
    if (m_container) {
        m_container->textView()->redo();
    } else if (m_document && m_document->isRedoAvailable()) {
        m_document->redo();
        Q_EMIT textEdited(documentText(*m_document));
    }
}

void CodeEditorController::goTo(int line, int column) {
    if (m_container)
        m_container->goTo(line, column);
}

void CodeEditorController::select(TextRange range) {
    if (m_container)
        m_container->select(range);
}

void CodeEditorController::showFind(bool replace) {
    if (m_container)
        m_container->showFind(replace);
}

void CodeEditorController::focus() {
    if (m_container && m_container->window()->isVisible())
        m_container->textView()->setFocus(Qt::OtherFocusReason);
}

void CodeEditorController::triggerCompletion(bool isExplicit) {
    if (m_accepting || !m_container || !completionProvider ||
        m_container->textView()->selectedRange().length != 0) {
        setCompletion(std::nullopt);
        return;
    }
    const std::optional<CompletionResult> result = completionProvider(
        m_container->text(), m_container->textView()->selectedRange().location, isExplicit);
    if (!result || result->items.empty()) {
        setCompletion(std::nullopt);
        return;
    }
    int selected = 0;
    if (m_completion && m_completion->selected >= 0 &&
        m_completion->selected < static_cast<int>(m_completion->items.size())) {
        const std::u16string previous = m_completion->items[m_completion->selected].id();
        const auto same = std::find_if(result->items.begin(), result->items.end(),
                                       [&](const CompletionItem& item) { return item.id() == previous; });
        if (same != result->items.end())
            selected = static_cast<int>(same - result->items.begin());
    }
    setCompletion(CompletionSession{result->items, selected, result->replaceRange,
                                    m_container->anchor(result->replaceRange.location)});
}

void CodeEditorController::moveCompletion(int delta) {
    if (!m_completion)
        return;
    CompletionSession moved = *m_completion;
    const int count = static_cast<int>(moved.items.size());
    moved.selected = ((moved.selected + delta) % count + count) % count;
    setCompletion(std::move(moved));
}

void CodeEditorController::acceptCompletion(std::optional<int> index) {
    if (!m_completion)
        return;
    const int chosen = index.value_or(m_completion->selected);
    if (chosen < 0 || chosen >= static_cast<int>(m_completion->items.size()) || !m_container)
        return;
    const QString insert = QString::fromStdU16String(m_completion->items[chosen].insertText);
    const TextRange range = m_completion->replaceRange;
    setCompletion(std::nullopt);
    m_accepting = true;
    m_container->textView()->performEdit(range, insert, TextRange{range.location + insert.size(), 0});
    m_accepting = false;
    if (insert.endsWith(u'.'))
        triggerCompletion(false);
}

void CodeEditorController::dismissTransient() {
    setCompletion(std::nullopt);
    setHover(std::nullopt);
}

void CodeEditorController::cursorMoved(int line, int column, int length) {
    if (line != m_cursorLine) {
        m_cursorLine = line;
        Q_EMIT cursorLineChanged(line);
    }
    if (column != m_cursorColumn) {
        m_cursorColumn = column;
        Q_EMIT cursorColumnChanged(column);
    }
    if (length != m_selectionLength) {
        m_selectionLength = length;
        Q_EMIT selectionLengthChanged(length);
    }
}

QString CodeEditorController::indented(const QString& snippet, Offset location, const QString& text) {
    const Offset at = std::clamp<Offset>(location, 0, text.size());
    const Offset start = lineStart(text, at);
    const QString prefix = text.mid(start, at - start);
    qsizetype spaces = 0;
    while (spaces < prefix.size() && prefix.at(spaces) == u' ')
        ++spaces;
    const QString indent = prefix.left(spaces);
    QStringList lines = snippet.split(u'\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            lines[i].prepend(indent);
    const QString joined = lines.join(u'\n');
    const bool blank = std::all_of(prefix.begin(), prefix.end(),
                                   [](QChar c) { return c == u' ' || c == u'\t'; });
    return blank ? joined : u'\n' + indent + joined;
}

CodeEditorController::~CodeEditorController() {
    // The editor must not keep showing a document that goes with us.
    if (CodeEditorContainer* container = m_container) {
        container->m_controller = nullptr;
        container->releaseDocument();
    }
}

} // namespace tarq::features::code
