#pragma once

#include <QList>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

#include <functional>

namespace tarq::features::code {

// The plain-text layout of every document a code editor shows. Besides what
// the stock layout does it takes a block's new token colours cheaply: the
// change QTextLayout::setFormats reports reaches one unit past the block, so
// the stock layout would drop the next block's lines as well and repaint the
// whole viewport. An edit inside one line is not laid out at once: the editor
// gives that line its new colours before it paints, and the line is laid out
// then, once, instead of once with the old colours and again with the new.
// Lines that have no layout are laid out when measured (blockBoundingRect);
// one measured before its colours came is first given them by the colourer.
// Main thread only.
class CodeDocumentLayout : public QPlainTextDocumentLayout {
    Q_OBJECT
public:
    explicit CodeDocumentLayout(QTextDocument* document);

    // Gives `block` the layout formats `ranges`: no undo step, no change of
    // the text. Only this block is laid out again and repainted, or the whole
    // viewport when an edit since its last layout changed its height.
    void setFormats(const QTextBlock& block, const QList<QTextLayout::FormatRange>& ranges);
    // Called with an edited line about to be laid out before its colours
    // came; it may call setFormats for that line. Optional.
    void setColourer(std::function<void(const QTextBlock&)> colourer);

    QRectF blockBoundingRect(const QTextBlock& block) const override;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    bool deferEdit(int from, int charsChanged);

    QTextBlock m_recoloured; // valid only inside setFormats
    // The line edited since it was last laid out, awaiting its colours, and
    // its height before the edit; no other block is ever deferred.
    QTextBlock m_edited;
    qreal m_editedHeight = 0;
    int m_blockCount = 0; // the document's block count after the last change
    std::function<void(const QTextBlock&)> m_colourer;
};

} // namespace tarq::features::code
