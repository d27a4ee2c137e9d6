#include "features/code/editor/CodeEditorContainer.h"

#include "features/code/editor/CodeDocumentLayout.h"
#include "features/code/editor/CodeEditorController.h"
#include "features/code/editor/EditorStyle.h"
#include "features/code/editor/FindBar.h"
#include "features/code/engine/DiagnosticMapper.h"
#include "features/code/engine/SyntaxTheme.h"
#include "ui/Theme.h"

#include <QAction>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cassert>

namespace tarq::features::code {

namespace {

// Block user states: painted blocks carry this; new and stale ones do not.
constexpr int kPainted = 1;
constexpr int kStale = -1;

std::u16string_view view(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

} // namespace

CodeEditorContainer::CodeEditorContainer(CodeLanguage language, QWidget* parent)
    : QWidget(parent), m_highlighter(language) {
    setObjectName(QStringLiteral("code.container"));
    m_text = new CodeTextView(this);
    m_text->setLanguage(language);
    // A document of its own, laid out by the editor's layout from the start.
    auto* own = new QTextDocument(m_text);
    own->setDocumentLayout(newLayout(own));
    m_text->setDocument(own);
    own->setDefaultFont(m_text->font());
    m_text->document()->setDocumentMargin(6);
    m_gutter = new GutterView(m_text);
    m_find = new FindBar(m_text, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_find);
    column->addWidget(m_text, 1);
    themeScrollArea(m_text, themeColor(SyntaxTheme::background()));

    m_text->setEditor(this);
    connectDocument();
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_isLoading && !m_painting)
            userEdited();
    });
    connect(m_text, &QPlainTextEdit::cursorPositionChanged, this, &CodeEditorContainer::selectionMoved);
    connect(m_text, &QPlainTextEdit::selectionChanged, this, &CodeEditorContainer::selectionMoved);
    connect(m_text->verticalScrollBar(), &QScrollBar::valueChanged, this, &CodeEditorContainer::scrolled);
    connect(m_text->horizontalScrollBar(), &QScrollBar::valueChanged, this, &CodeEditorContainer::scrolled);
    connect(m_gutter, &GutterView::lineClicked, this, &CodeEditorContainer::gutterClicked);
    m_text->viewport()->installEventFilter(this);

    auto* find = new QAction(this);
    find->setShortcut(QKeySequence::Find);
    find->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QAction::triggered, this, [this] { showFind(false); });
    auto* replace = new QAction(this);
    replace->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    replace->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(replace, &QAction::triggered, this, [this] { showFind(true); });
    addActions({find, replace});

    restyle();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, [this] {
        restyle();
        // Colours are resolved when painted: every line is painted again.
        for (QTextBlock block = m_text->document()->begin(); block.isValid(); block = block.next())
            block.setUserState(kStale);
        m_text->viewport()->update();
    });
    updateGutterWidth();
}

CodeDocumentLayout* CodeEditorContainer::newLayout(QTextDocument* document) {
    auto* layout = new CodeDocumentLayout(document);
    // Only the shown document keeps this layout (adoptDocument replaces it on
    // the one it leaves), and the destructor takes the colourer back.
    layout->setColourer([this](const QTextBlock& block) { formatBlock(block); });
    return layout;
}

CodeEditorContainer::~CodeEditorContainer() {
    if (auto* layout = qobject_cast<CodeDocumentLayout*>(m_text->document()->documentLayout()))
        layout->setColourer({});
}

void CodeEditorContainer::connectDocument() {
    connect(m_text->document(), &QTextDocument::contentsChange, this,
            &CodeEditorContainer::contentsChanged);
}

CodeEditorController* CodeEditorContainer::controller() const { return m_controller; }

void CodeEditorContainer::setController(CodeEditorController* controller) {
    if (controller)
        controller->attach(this);
    else if (m_controller)
        m_controller->attach(nullptr);
}

void CodeEditorContainer::adoptDocument(QTextDocument* document, TextRange selection) {
    if (document == m_text->document())
        return;
    // Gone after the switch when the view made it itself.
    QPointer<QTextDocument> outgoing = m_text->document();
    disconnect(outgoing, nullptr, this, nullptr);
    // A plain-text layout of its own for each view: the one a document leaves
    // behind still names the view it served.
    document->setDocumentLayout(newLayout(document));
    m_isLoading = true;
    m_text->setDocument(document);
    m_isLoading = false;
    if (outgoing)
        outgoing->setDocumentLayout(new QPlainTextDocumentLayout(outgoing));
    document->setDocumentMargin(6);
    document->setDefaultFont(m_text->font());
    connectDocument();
    m_pendingDirty.reset();
    m_cacheIsCurrent = false;
    m_marksAreCurrent = false;
    m_highlighter.reset(view(text()));
    rehighlightAll();
    if (selection.end() <= m_text->textLength())
        m_text->setSelectedRange(selection);
    m_text->ensureCursorVisible();
    setDiagnostics(m_diagnostics);
}

void CodeEditorContainer::releaseDocument() {
    auto* own = new QTextDocument(m_text);
    own->setPlainText(text());
    adoptDocument(own, m_text->selectedRange());
}

void CodeEditorContainer::userEdited() {
    if (onTextChange)
        onTextChange(text());
    if (!m_controller)
        return;
    m_controller->setHover(std::nullopt);
    Q_EMIT m_controller->textEdited(text());
    m_controller->triggerCompletion(false);
}

void CodeEditorContainer::selectionMoved() {
    const TextRange selection = m_text->selectedRange();
    const Offset location = std::min<Offset>(selection.location, m_highlighter.length());
    const Offset line = m_highlighter.lineIndex(location);
    const int lineNumber = static_cast<int>(line + 1);
    const int column = static_cast<int>(location - m_highlighter.lineStarts()[line] + 1);
    Q_EMIT cursorMoved(lineNumber, column, static_cast<int>(selection.length));
    m_gutter->update();
    if (!m_controller)
        return;
    m_controller->m_lastSelection = selection;
    m_controller->cursorMoved(lineNumber, column, static_cast<int>(selection.length));
    const auto& session = m_controller->completion();
    if (session && (selection.length != 0 || selection.location < session->replaceRange.location))
        m_controller->setCompletion(std::nullopt);
}

void CodeEditorContainer::scrolled() {
    m_gutter->update();
    if (!m_controller)
        return;
    m_controller->setHover(std::nullopt);
    if (auto session = m_controller->completion()) {
        session->anchor = anchor(session->replaceRange.location);
        m_controller->setCompletion(std::move(session));
    }
}

void CodeEditorContainer::gutterClicked(int line, int y) {
    // A click anywhere in the editor closes what floats over it.
    if (m_controller)
        m_controller->dismissTransient();
    goTo(line + 1, 1);
    const auto marker = m_gutter->markers().find(line);
    if (marker == m_gutter->markers().end() || !m_controller)
        return;
    const QPoint gutterRight = m_gutter->mapTo(this, QPoint(m_gutter->width(), y));
    m_controller->setHover(HoverCard{marker->second.second, gutterRight + QPoint(4, 10)});
}

void CodeEditorContainer::restyle() {
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Base, currentColor(SyntaxTheme::background()));
    palette.setColor(QPalette::Text, currentColor(SyntaxTheme::text()));
    palette.setColor(QPalette::Highlight, currentColor(SyntaxTheme::selection()));
    // No colour of its own: selected text keeps its token colours.
    palette.setBrush(QPalette::HighlightedText, QBrush());
    palette.setColor(QPalette::Window, currentColor(SyntaxTheme::background()));
    m_text->setPalette(palette);
    m_gutter->update();
}

void CodeEditorContainer::setLanguage(CodeLanguage language) {
    if (language == m_highlighter.language())
        return;
    m_text->setLanguage(language);
    m_highlighter.reset(view(text()), language);
    rehighlightAll();
}

QString CodeEditorContainer::withLineFeeds(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

void CodeEditorContainer::loadText(const QString& loaded) {
    m_isLoading = true;
    m_text->setPlainText(withLineFeeds(loaded));
    m_isLoading = false;
    m_pendingDirty.reset();
    m_text->document()->clearUndoRedoStacks();
    m_cacheIsCurrent = false;
    m_marksAreCurrent = false;
    m_highlighter.reset(view(text()));
    rehighlightAll();
    m_text->setSelectedRange({0, 0});
    m_text->ensureCursorVisible();
    setDiagnostics(m_diagnostics);
    if (m_controller)
        m_controller->dismissTransient();
}

QString CodeEditorContainer::text() const {
    if (!m_cacheIsCurrent) {
        m_cache = m_text->text();
        m_cacheIsCurrent = true;
    }
    return m_cache;
}

SyntaxHighlighter::LineReader CodeEditorContainer::blockReader() const {
    return [document = m_text->document(), line = QString()](Offset number) mutable {
        line = document->findBlockByNumber(static_cast<int>(number)).text();
        return view(line);
    };
}

void CodeEditorContainer::rehighlightAll() {
    for (QTextBlock block = m_text->document()->begin(); block.isValid(); block = block.next())
        block.setUserState(kStale);
    formatVisibleBlocks();
    updateGutterWidth();
}

void CodeEditorContainer::contentsChanged(int position, int removed, int added) {
    if (m_isLoading || m_painting)
        return;
    m_cacheIsCurrent = false;
    m_marksAreCurrent = false;
    m_cache.clear();
    const Offset newLength = m_text->textLength();
    const Offset delta = newLength - m_highlighter.length();
    // The document counts its closing paragraph mark in some changes: keep the
    // reported range inside the text and consistent with the length change.
    Offset inserted = std::clamp<Offset>(added, 0, std::max<Offset>(0, newLength - position));
    inserted = std::max(inserted, delta);
    (void)removed;
    const TextRange edited{position, inserted};
    const Offset linesBefore = m_highlighter.lineCount();
    const QString insertedText = m_text->textIn(edited);
    LineSpan dirty = m_highlighter.update(blockReader(), view(insertedText), edited, delta);
    const Offset linesAfter = m_highlighter.lineCount();
    if (m_pendingDirty) {
        const Offset shift = std::abs(linesAfter - linesBefore);
        dirty.last = std::min(std::max(dirty.last, m_pendingDirty->last + shift), linesAfter - 1);
        dirty.first = std::min(dirty.first, m_pendingDirty->first);
    }
    m_pendingDirty = dirty;
    shiftAnnotations(edited, delta);
    if (!m_flushQueued) {
        m_flushQueued = true;
        QTimer::singleShot(0, this, [guard = QPointer<CodeEditorContainer>(this)] {
            if (!guard)
                return;
            guard->m_flushQueued = false;
            guard->flushColors();
        });
    }
}

void CodeEditorContainer::flushColors() {
    if (!m_pendingDirty)
        return;
    const LineSpan lines{m_pendingDirty->first,
                         std::min(m_pendingDirty->last, m_highlighter.lineCount() - 1)};
    m_pendingDirty.reset();
    paintLines(lines);
    updateGutterWidth();
}

void CodeEditorContainer::paintLines(LineSpan lines) {
    for (QTextBlock block = m_text->document()->findBlockByNumber(static_cast<int>(lines.first));
         block.isValid() && block.blockNumber() <= lines.last; block = block.next())
        block.setUserState(kStale);
    // The lines on screen now; the rest when they are scrolled to. Other stale
    // lines on screen are painted before the viewport is, so the walk down
    // the screen ends at the last changed line.
    formatVisibleBlocks(static_cast<int>(lines.last));
}

void CodeEditorContainer::formatBlock(const QTextBlock& block) {
    const Offset line = block.blockNumber();
    if (line >= m_highlighter.lineCount())
        return;
    QList<QTextLayout::FormatRange> ranges;
    const Offset start = block.position();
    const Offset end = start + block.length() - 1;
    const QString units = block.text();
    const auto readBlock = [&](Offset) { return view(units); };
    for (const SyntaxToken& token : m_highlighter.tokens(readBlock, {line, line})) {
        const Offset from = std::max(token.range.location, start);
        const Offset to = std::min(token.range.end(), end);
        if (to <= from)
            continue;
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(from - start);
        range.length = static_cast<int>(to - from);
        range.format.setForeground(currentColor(SyntaxTheme::color(token.kind)));
        ranges.push_back(range);
    }
    auto* layout = qobject_cast<CodeDocumentLayout*>(m_text->document()->documentLayout());
    assert(layout && "every document the editor shows is given its layout");
    // The caret's line keeps its shaped glyphs from one layout to the next:
    // the caret is placed on it and drawn after every keystroke, and shaping
    // a line of many colours again costs as much as laying it out. Other
    // lines leave Qt to free them, so memory does not grow with scrolling.
    block.layout()->setCacheEnabled(block == m_text->textCursor().block());
    m_painting = true;
    layout->setFormats(block, ranges);
    const_cast<QTextBlock&>(block).setUserState(kPainted);
    m_painting = false;
}

void CodeEditorContainer::formatVisibleBlocks(int through) {
    for (const auto& visible : m_text->visibleBlocks(through))
        if (visible.block.userState() != kPainted)
            formatBlock(visible.block);
}

bool CodeEditorContainer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_text->viewport() && event->type() == QEvent::Paint)
        formatVisibleBlocks();
    return QWidget::eventFilter(watched, event);
}

void CodeEditorContainer::shiftAnnotations(TextRange edited, Offset delta) {
    const Offset oldEnd = edited.end() - delta;
    const auto shifted = [&](TextRange range) -> std::optional<TextRange> {
        if (range.location >= oldEnd)
            return TextRange{range.location + delta, range.length};
        if (edited.location >= range.end())
            return range;
        return std::nullopt;
    };
    if (!m_text->marks().empty()) {
        std::vector<EditorMark> kept;
        for (EditorMark mark : m_text->marks()) {
            const auto range = shifted(mark.range);
            if (!range)
                continue;
            mark.range = *range;
            mark.line = static_cast<int>(m_highlighter.lineIndex(range->location));
            kept.push_back(std::move(mark));
        }
        m_text->setMarks(std::move(kept));
        refreshGutterMarkers();
    }
    std::vector<EditorHover> hovers;
    for (EditorHover hover : m_hovers) {
        if (const auto range = shifted(hover.range)) {
            hover.range = *range;
            hovers.push_back(std::move(hover));
        }
    }
    m_hovers = std::move(hovers);
}

void CodeEditorContainer::setDiagnostics(std::vector<EditorDiagnostic> diagnostics) {
    // The same list over the same text would place the same marks again.
    if (m_marksAreCurrent && diagnostics == m_diagnostics)
        return;
    m_diagnostics = std::move(diagnostics);
    std::vector<EditorMark> marks;
    const auto& starts = m_highlighter.lineStarts();
    const Offset count = m_highlighter.lineCount();
    const QString all = text();
    for (const EditorDiagnostic& diagnostic : m_diagnostics) {
        if (diagnostic.line < 1 || diagnostic.line > count)
            continue;
        const Offset start = starts[diagnostic.line - 1];
        Offset end = diagnostic.line < count ? starts[diagnostic.line] - 1 : m_highlighter.length();
        if (end - start < 1)
            end = start;
        marks.push_back({DiagnosticMapper::range(diagnostic.column, start, end, view(all)),
                         diagnostic.severity, QString::fromStdString(diagnostic.message),
                         diagnostic.line - 1});
    }
    m_text->setMarks(std::move(marks));
    refreshGutterMarkers();
    m_marksAreCurrent = true;
}

void CodeEditorContainer::refreshGutterMarkers() {
    std::map<int, GutterView::Marker> markers;
    for (const EditorMark& mark : m_text->marks()) {
        auto [entry, added] = markers.try_emplace(mark.line, mark.severity, mark.message);
        if (added)
            continue;
        entry->second.first = std::min(entry->second.first, mark.severity);
        entry->second.second += u'\n' + mark.message;
    }
    m_gutter->setMarkers(std::move(markers));
}

void CodeEditorContainer::updateGutterWidth() {
    const int width = GutterView::widthForLines(m_highlighter.lineCount());
    if (width != m_gutterWidth) {
        m_gutterWidth = width;
        m_text->setMargin(m_gutter, width);
    }
    m_gutter->update();
}

Offset CodeEditorContainer::offset(int line, int column) const {
    const Offset index = std::clamp<Offset>(line - 1, 0, m_highlighter.lineCount() - 1);
    const QString units = m_text->document()->findBlockByNumber(static_cast<int>(index)).text();
    const Offset start = m_highlighter.lineStarts()[index];
    const Offset end = std::min<Offset>(units.size(), m_highlighter.lineRange(index).length);
    Offset position = 0;
    // A byte-order mark opening the text is no column.
    if (start == 0 && !units.isEmpty() && units.at(0) == QChar(0xFEFF))
        ++position;
    for (int scalars = 1; scalars < column && position < end; ++scalars)
        position += units.at(position).isHighSurrogate() && position + 1 < end &&
                            units.at(position + 1).isLowSurrogate()
                        ? 2
                        : 1;
    return start + position;
}

void CodeEditorContainer::goTo(int line, int column) {
    select({offset(line, column), 0});
    const Offset index = std::clamp<Offset>(line - 1, 0, m_highlighter.lineCount() - 1);
    const TextRange bounds = m_highlighter.lineRange(index);
    m_text->showFindIndicator(
        DiagnosticMapper::range(column, bounds.location, bounds.end(), view(text())));
}

void CodeEditorContainer::select(TextRange range) {
    if (range.location < 0 || range.length < 0 || range.end() > m_text->textLength())
        return;
    m_text->setSelectedRange(range);
    m_text->ensureCursorVisible();
    m_text->setFocus();
}

void CodeEditorContainer::showFind(bool replace) { m_find->open(replace); }

QPoint CodeEditorContainer::anchor(Offset index) const {
    QTextCursor cursor(m_text->document());
    cursor.setPosition(static_cast<int>(std::clamp<Offset>(index, 0, m_text->textLength())));
    const QRect rect = m_text->cursorRect(cursor);
    return m_text->viewport()->mapTo(this, rect.bottomLeft());
}

} // namespace tarq::features::code
