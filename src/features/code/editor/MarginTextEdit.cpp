#include "features/code/editor/MarginTextEdit.h"

#include <QMimeData>
#include <QPointer>

namespace tarq::features::code {

MarginTextEdit::MarginTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
    // The strip follows every scroll and every change of the visible lines.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
        if (!m_margin)
            return;
        if (dy != 0)
            m_margin->scroll(0, dy);
        else
            m_margin->update(0, rect.y(), m_margin->width(), rect.height());
    });
}

void MarginTextEdit::insertFromMimeData(const QMimeData* source) {
    if (!source)
        return;
    const QPointer<MarginTextEdit> alive(this);
    const QString text = source->text();
    if (!alive || text.isEmpty())
        return;
    QMimeData own;
    own.setText(text);
    QPlainTextEdit::insertFromMimeData(&own);
}

void MarginTextEdit::setMargin(QWidget* margin, int width) {
    if (margin && margin->parentWidget() != this)
        margin->setParent(this);
    m_margin = margin;
    m_marginWidth = margin ? width : 0;
    setViewportMargins(m_marginWidth, 0, 0, 0);
    if (m_margin) {
        const QRect area = contentsRect();
        m_margin->setGeometry(area.left(), area.top(), m_marginWidth, area.height());
        m_margin->show();
        m_margin->update();
    }
}

std::vector<MarginTextEdit::VisibleBlock> MarginTextEdit::visibleBlocks(int through) const {
    std::vector<VisibleBlock> blocks;
    const QPointF offset = contentOffset();
    const int bottom = viewport()->height();
    // blockBoundingGeometry adds up the heights from the first visible block
    // on every call; one walk adds them once, in the same order, to the same sums.
    qreal above = 0;
    for (QTextBlock block = firstVisibleBlock(); block.isValid() && block.blockNumber() <= through;
         block = block.next()) {
        const QRectF own = blockBoundingRect(block);
        const QRectF rect = own.translated(0, above).translated(offset);
        if (rect.top() > bottom)
            break;
        if (block.isVisible())
            blocks.push_back({block, rect});
        above += own.height();
    }
    return blocks;
}

void MarginTextEdit::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    if (m_margin) {
        const QRect area = contentsRect();
        m_margin->setGeometry(area.left(), area.top(), m_marginWidth, area.height());
    }
}

} // namespace tarq::features::code
