#pragma once

#include <QList>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

namespace tarq::features::code {

// The plain-text layout of every document a code editor shows. Besides what
// the stock layout does it takes a block's new token colours cheaply: the
// change QTextLayout::setFormats reports reaches one unit past the block, so
// the stock layout would drop the next block's lines as well and repaint the
// whole viewport. Main thread only.
class CodeDocumentLayout : public QPlainTextDocumentLayout {
    Q_OBJECT
public:
    explicit CodeDocumentLayout(QTextDocument* document);

    // Gives `block` the layout formats `ranges`: no undo step, no change of
    // the text. Only this block is laid out again and repainted.
    void setFormats(const QTextBlock& block, const QList<QTextLayout::FormatRange>& ranges);

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    QTextBlock m_recoloured; // valid only inside setFormats
};

} // namespace tarq::features::code
