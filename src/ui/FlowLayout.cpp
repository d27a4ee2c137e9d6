#include "ui/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace tarq::ui {

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), m_horizontalSpacing(horizontalSpacing),
      m_verticalSpacing(verticalSpacing < 0 ? horizontalSpacing : verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    for (QLayoutItem* item : m_items)
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    m_items.push_back(item);
    invalidate();
}

int FlowLayout::count() const {
    return static_cast<int>(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? m_items[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = m_items[static_cast<std::size_t>(index)];
    m_items.erase(m_items.begin() + index);
    invalidate();
    return item;
}

std::vector<QLayoutItem*> FlowLayout::shownItems() const {
    std::vector<QLayoutItem*> shown;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty())
            shown.push_back(item);
    }
    return shown;
}

std::vector<QSize> FlowLayout::sizesOf(const std::vector<QLayoutItem*>& items) {
    std::vector<QSize> sizes;
    sizes.reserve(items.size());
    for (const QLayoutItem* item : items)
        sizes.push_back(item->sizeHint());
    return sizes;
}

std::vector<FlowLayout::Row> FlowLayout::arrange(const std::vector<QSize>& sizes, int width,
                                                 int horizontalSpacing, int verticalSpacing) {
    std::vector<Row> rows;
    if (width < 1)
        return rows;
    for (int index = 0; index < static_cast<int>(sizes.size()); ++index) {
        const QSize size = sizes[static_cast<std::size_t>(index)];
        if (rows.empty()) {
            rows.push_back({});
        } else if (const Row& current = rows.back();
                   current.width + horizontalSpacing + size.width() > width) {
            rows.push_back(Row{{}, 0, 0, current.y + current.height + verticalSpacing});
        }
        Row& row = rows.back();
        row.width += (row.indices.empty() ? 0 : horizontalSpacing) + size.width();
        row.height = std::max(row.height, size.height());
        row.indices.push_back(index);
    }
    return rows;
}

int FlowLayout::heightOf(const std::vector<Row>& rows) {
    return rows.empty() ? 0 : rows.back().y + rows.back().height;
}

int FlowLayout::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    const auto rows = arrange(sizesOf(shownItems()), inner, m_horizontalSpacing, m_verticalSpacing);
    if (rows.empty())
        return 0;
    return heightOf(rows) + margins.top() + margins.bottom();
}

QSize FlowLayout::sizeHint() const {
    const auto sizes = sizesOf(shownItems());
    int width = 0;
    int height = 0;
    for (const QSize& size : sizes) {
        width += (width > 0 ? m_horizontalSpacing : 0) + size.width();
        height = std::max(height, size.height());
    }
    const QMargins margins = contentsMargins();
    return QSize(width, height).grownBy(margins);
}

QSize FlowLayout::minimumSize() const {
    QSize widest;
    for (const QSize& size : sizesOf(shownItems()))
        widest = widest.expandedTo(size);
    return widest.grownBy(contentsMargins());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const auto items = shownItems();
    const auto sizes = sizesOf(items);
    for (const Row& row : arrange(sizes, inner.width(), m_horizontalSpacing, m_verticalSpacing)) {
        int x = inner.x();
        for (const int index : row.indices) {
            const QSize size = sizes[static_cast<std::size_t>(index)];
            items[static_cast<std::size_t>(index)]->setGeometry(
                QRect(QPoint(x, inner.y() + row.y), size));
            x += size.width() + m_horizontalSpacing;
        }
    }
    if (m_lastItemTrailing && !items.empty()) {
        QLayoutItem* last = items.back();
        QRect place = last->geometry();
        place.moveLeft(std::max(place.left(), inner.x() + inner.width() - place.width()));
        last->setGeometry(place);
    }
}

void FlowLayout::setLastItemTrailing(bool trailing) {
    m_lastItemTrailing = trailing;
    invalidate();
}

} // namespace tarq::ui
