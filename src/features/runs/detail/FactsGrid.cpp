#include "features/runs/detail/FactsGrid.h"

#include <QWidget>

#include <algorithm>

namespace tarq::features::runs {

FactsGrid::FactsGrid(QWidget* parent, int minimumColumn, int columnSpacing, int rowSpacing)
    : QLayout(parent), m_minimumColumn(minimumColumn), m_columnSpacing(columnSpacing),
      m_rowSpacing(rowSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FactsGrid::~FactsGrid() {
    for (auto* item : m_items)
        delete item;
}

int FactsGrid::columnsAt(int width, int minimumColumn, int columnSpacing) {
    return std::max(1, (width + columnSpacing) / (minimumColumn + columnSpacing));
}

void FactsGrid::addItem(QLayoutItem* item) { m_items.push_back(item); }

int FactsGrid::count() const { return static_cast<int>(m_items.size()); }

QLayoutItem* FactsGrid::itemAt(int index) const {
    return index >= 0 && index < count() ? m_items[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FactsGrid::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    auto* item = m_items[static_cast<std::size_t>(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

int FactsGrid::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

QSize FactsGrid::sizeHint() const {
    const int width = m_minimumColumn * 2 + m_columnSpacing;
    return {width, heightForWidth(width)};
}

QSize FactsGrid::minimumSize() const { return {m_minimumColumn, heightForWidth(m_minimumColumn)}; }

void FactsGrid::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

int FactsGrid::place(const QRect& rect, bool apply) const {
    std::vector<QLayoutItem*> shown;
    for (auto* item : m_items) {
        if (!item->isEmpty())
            shown.push_back(item);
    }
    if (shown.empty() || rect.width() < 1)
        return 0;
    const int columns = columnsAt(rect.width(), m_minimumColumn, m_columnSpacing);
    const int cell = (rect.width() - m_columnSpacing * (columns - 1)) / columns;
    int y = rect.y();
    for (std::size_t start = 0; start < shown.size(); start += static_cast<std::size_t>(columns)) {
        const std::size_t end = std::min(shown.size(), start + static_cast<std::size_t>(columns));
        int rowHeight = 0;
        for (std::size_t i = start; i < end; ++i) {
            auto* item = shown[i];
            const int height = item->hasHeightForWidth() ? item->heightForWidth(cell) : item->sizeHint().height();
            rowHeight = std::max(rowHeight, height);
            if (apply) {
                const int x = rect.x() + static_cast<int>(i - start) * (cell + m_columnSpacing);
                item->setGeometry(QRect(x, y, cell, height));
            }
        }
        y += rowHeight + (end < shown.size() ? m_rowSpacing : 0);
    }
    return y - rect.y();
}

} // namespace tarq::features::runs
