#include "features/code/editor/CodeDocumentLayout.h"

#include <QTextDocument>

namespace tarq::features::code {

CodeDocumentLayout::CodeDocumentLayout(QTextDocument* document)
    : QPlainTextDocumentLayout(document) {}

void CodeDocumentLayout::setFormats(const QTextBlock& block,
                                    const QList<QTextLayout::FormatRange>& ranges) {
    m_recoloured = block;
    block.layout()->setFormats(ranges);
    // Hands the change setFormats recorded to documentChanged at once.
    document()->markContentsDirty(block.position(), block.length());
    m_recoloured = QTextBlock();
}

void CodeDocumentLayout::documentChanged(int from, int charsRemoved, int charsAdded) {
    const bool recolouring = m_recoloured.isValid() && from == m_recoloured.position() &&
                             charsRemoved == m_recoloured.length() &&
                             charsAdded == m_recoloured.length();
    if (!recolouring) {
        QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
        return;
    }
    // Colours change neither the text nor the line height (lines never wrap):
    // setFormats dropped the block's lines, and the view lays them out again
    // when it measures the block to repaint it.
    Q_EMIT updateBlock(m_recoloured);
}

} // namespace tarq::features::code
