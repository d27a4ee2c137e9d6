#include "features/code/editor/CodeDocumentLayout.h"

#include <QTextDocument>

#include <algorithm>
#include <utility>

namespace tarq::features::code {

namespace {

// What the stock layout sends when it repaints the whole viewport.
QRectF wholeDocument(const QTextDocument& document) {
    return QRectF(0., -document.documentMargin(), 1000000000., 1000000000.);
}

} // namespace

CodeDocumentLayout::CodeDocumentLayout(QTextDocument* document)
    : QPlainTextDocumentLayout(document), m_blockCount(document->blockCount()) {}

void CodeDocumentLayout::setFormats(const QTextBlock& block,
                                    const QList<QTextLayout::FormatRange>& ranges) {
    m_recoloured = block;
    block.layout()->setFormats(ranges);
    // Hands the change setFormats recorded to documentChanged at once.
    document()->markContentsDirty(block.position(), block.length());
    m_recoloured = QTextBlock();
}

void CodeDocumentLayout::setColourer(std::function<void(const QTextBlock&)> colourer) {
    m_colourer = std::move(colourer);
}

QRectF CodeDocumentLayout::blockBoundingRect(const QTextBlock& block) const {
    if (m_colourer && m_edited.isValid() && block == m_edited && block.layout()->lineCount() == 0)
        m_colourer(block);
    return QPlainTextDocumentLayout::blockBoundingRect(block);
}

void CodeDocumentLayout::documentChanged(int from, int charsRemoved, int charsAdded) {
    const bool recolouring = m_recoloured.isValid() && from == m_recoloured.position() &&
                             charsRemoved == m_recoloured.length() &&
                             charsAdded == m_recoloured.length();
    if (recolouring) {
        // Colours change neither the text nor the line height (lines never
        // wrap): setFormats dropped the block's lines, and the view lays them
        // out again when it measures the block to repaint it. A deferred edit
        // of this line may have changed its height (a fallback font's glyph):
        // then the lines below move too.
        if (m_recoloured == m_edited) {
            m_edited = QTextBlock();
            if (blockBoundingRect(m_recoloured).height() != m_editedHeight) {
                Q_EMIT update(wholeDocument(*document()));
                return;
            }
        }
        Q_EMIT updateBlock(m_recoloured);
        return;
    }
    if (deferEdit(from, charsRemoved + charsAdded))
        return;
    // A line left unlaid by an earlier edit is repainted with the rest.
    const bool repaintAll = m_edited.isValid();
    m_edited = QTextBlock();
    QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    m_blockCount = document()->blockCount();
    if (repaintAll)
        Q_EMIT update(wholeDocument(*document()));
}

bool CodeDocumentLayout::deferEdit(int from, int charsChanged) {
    QTextDocument* document = this->document();
    if (document->blockCount() != m_blockCount)
        return false;
    const QTextBlock block = document->findBlock(from);
    if (!block.isValid() || !block.length() ||
        document->findBlock(std::max(0, from + charsChanged - 1)) != block)
        return false;
    if (block == m_edited) {
        // Laid out again since (uncoloured): those lines show the old text.
        block.layout()->clearLayout();
        return true;
    }
    // Another line still awaiting its colours goes the stock way.
    if (m_edited.isValid() || block.layout()->lineCount() == 0)
        return false;
    m_editedHeight = blockBoundingRect(block).height();
    m_edited = block;
    block.layout()->clearLayout();
    return true;
}

} // namespace tarq::features::code
