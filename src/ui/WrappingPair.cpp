#include "ui/WrappingPair.h"

#include <algorithm>

namespace tarq::ui {

WrappingPair::WrappingPair(int gap, int rowSpacing) : m_gap(gap), m_rowSpacing(rowSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

WrappingPair::~WrappingPair() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void WrappingPair::addItem(QLayoutItem* item) {
    m_items.push_back(item);
}

int WrappingPair::count() const {
    return static_cast<int>(m_items.size());
}

QLayoutItem* WrappingPair::itemAt(int index) const {
    return index >= 0 && index < count() ? m_items[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* WrappingPair::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = m_items[static_cast<std::size_t>(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

int WrappingPair::heightForWidth(int width) const {
    if (m_items.size() != 2)
        return 0;
    const QSize lead = m_items[0]->sizeHint();
    const QSize trail = m_items[1]->sizeHint();
    if (fitsOneRow(width))
        return std::max(lead.height(), trail.height());
    return lead.height() + m_rowSpacing + trail.height();
}

QSize WrappingPair::sizeHint() const {
    if (m_items.size() != 2)
        return {};
    const QSize lead = m_items[0]->sizeHint();
    const QSize trail = m_items[1]->sizeHint();
    return {lead.width() + m_gap + trail.width(), std::max(lead.height(), trail.height())};
}

QSize WrappingPair::minimumSize() const {
    if (m_items.size() != 2)
        return {};
    const int width = std::max(m_items[0]->minimumSize().width(), m_items[1]->sizeHint().width());
    return {width, std::max(m_items[0]->minimumSize().height(), m_items[1]->sizeHint().height())};
}

void WrappingPair::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    if (m_items.size() != 2)
        return;
    QLayoutItem* lead = m_items[0];
    QLayoutItem* trail = m_items[1];
    const QSize trailSize(std::min(trail->sizeHint().width(), rect.width()),
                          trail->sizeHint().height());
    if (fitsOneRow(rect.width())) {
        const int height = std::max(lead->sizeHint().height(), trailSize.height());
        const int leadWidth = rect.width() - m_gap - trailSize.width();
        const int leadHeight = lead->sizeHint().height();
        lead->setGeometry(
            QRect(rect.x(), rect.y() + (height - leadHeight) / 2, leadWidth, leadHeight));
        trail->setGeometry(QRect(rect.right() + 1 - trailSize.width(),
                                 rect.y() + (height - trailSize.height()) / 2, trailSize.width(),
                                 trailSize.height()));
        return;
    }
    const int leadHeight = lead->sizeHint().height();
    lead->setGeometry(QRect(rect.x(), rect.y(), rect.width(), leadHeight));
    trail->setGeometry(QRect(rect.right() + 1 - trailSize.width(),
                             rect.y() + leadHeight + m_rowSpacing, trailSize.width(),
                             trailSize.height()));
}

bool WrappingPair::fitsOneRow(int width) const {
    return m_items[0]->minimumSize().width() + m_gap + m_items[1]->sizeHint().width() <= width;
}

} // namespace tarq::ui
