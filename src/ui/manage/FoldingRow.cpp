#include "ui/manage/FoldingRow.h"

#include <QWidget>

#include <algorithm>
#include <numeric>

namespace tarq::ui {

FoldingRow::FoldingRow(int gap, int rowSpacing) : m_gap(gap), m_rowSpacing(rowSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FoldingRow::~FoldingRow() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FoldingRow::addWidget(QWidget* widget, int stretch) {
    addChildWidget(widget);
    m_entries.push_back({new QWidgetItem(widget), stretch});
    invalidate();
}

void FoldingRow::addItem(QLayoutItem* item) {
    m_entries.push_back({item, 0});
}

int FoldingRow::count() const {
    return static_cast<int>(m_entries.size());
}

QLayoutItem* FoldingRow::itemAt(int index) const {
    return index >= 0 && index < count() ? m_entries[static_cast<std::size_t>(index)].item
                                         : nullptr;
}

QLayoutItem* FoldingRow::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = m_entries[static_cast<std::size_t>(index)].item;
    m_entries.erase(m_entries.begin() + index);
    invalidate();
    return item;
}

std::vector<const FoldingRow::Entry*> FoldingRow::shown() const {
    std::vector<const Entry*> entries;
    for (const Entry& entry : m_entries)
        if (!entry.item->isEmpty())
            entries.push_back(&entry);
    return entries;
}

int FoldingRow::heightAt(const QLayoutItem& item, int width) {
    return item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
}

bool FoldingRow::fitsOneRow(int width) const {
    const auto entries = shown();
    int least = entries.empty() ? 0 : m_gap * (static_cast<int>(entries.size()) - 1);
    for (const Entry* entry : entries)
        least += entry->item->minimumSize().width();
    return least <= width;
}

std::vector<int> FoldingRow::rowWidths(int width) const {
    const auto entries = shown();
    std::vector<int> widths;
    int total = entries.empty() ? 0 : m_gap * (static_cast<int>(entries.size()) - 1);
    for (const Entry* entry : entries) {
        const QLayoutItem& item = *entry->item;
        widths.push_back(std::clamp(item.sizeHint().width(), item.minimumSize().width(),
                                    item.maximumSize().width()));
        total += widths.back();
    }
    // Short of room: each gives up its share of what it has above its minimum.
    if (total > width) {
        int spare = 0;
        for (std::size_t i = 0; i < entries.size(); ++i)
            spare += widths[i] - entries[i]->item->minimumSize().width();
        const int cut = total - width;
        int left = cut;
        for (std::size_t i = 0; i < entries.size() && spare > 0; ++i) {
            const int above = widths[i] - entries[i]->item->minimumSize().width();
            const int share = i + 1 == entries.size() ? left : std::min(left, above * cut / spare);
            widths[i] -= std::min(share, above);
            left -= std::min(share, above);
        }
        return widths;
    }
    // Room over: to the stretching items, by their stretch, up to their maximum.
    int room = width - total;
    for (int round = 0; round < 4 && room > 0; ++round) {
        int stretch = 0;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (widths[i] < entries[i]->item->maximumSize().width())
                stretch += entries[i]->stretch;
        if (stretch == 0)
            break;
        int given = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const int maximum = entries[i]->item->maximumSize().width();
            if (entries[i]->stretch == 0 || widths[i] >= maximum)
                continue;
            const int more = std::min(room * entries[i]->stretch / stretch, maximum - widths[i]);
            widths[i] += more;
            given += more;
        }
        room -= given;
        if (given == 0)
            break;
    }
    return widths;
}

int FoldingRow::columnWidth(const Entry& entry, int width) const {
    const QLayoutItem& item = *entry.item;
    const int wished = entry.stretch > 0 ? width : item.sizeHint().width();
    return std::min(std::clamp(wished, item.minimumSize().width(), item.maximumSize().width()),
                    width);
}

int FoldingRow::arrange(const QRect& rect, bool apply) const {
    const auto entries = shown();
    if (fitsOneRow(rect.width())) {
        const auto widths = rowWidths(rect.width());
        int height = 0;
        for (std::size_t i = 0; i < entries.size(); ++i)
            height = std::max(height, heightAt(*entries[i]->item, widths[i]));
        int x = rect.x();
        for (std::size_t i = 0; apply && i < entries.size(); ++i) {
            const int tall = heightAt(*entries[i]->item, widths[i]);
            entries[i]->item->setGeometry(
                QRect(x, rect.y() + (height - tall) / 2, widths[i], tall));
            x += widths[i] + m_gap;
        }
        return height;
    }
    int y = rect.y();
    for (const Entry* entry : entries) {
        const int wide = columnWidth(*entry, rect.width());
        const int tall = heightAt(*entry->item, wide);
        if (apply)
            entry->item->setGeometry(QRect(rect.x(), y, wide, tall));
        y += tall + m_rowSpacing;
    }
    return entries.empty() ? 0 : y - m_rowSpacing - rect.y();
}

int FoldingRow::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FoldingRow::sizeHint() const {
    const auto entries = shown();
    int width = entries.empty() ? 0 : m_gap * (static_cast<int>(entries.size()) - 1);
    for (const Entry* entry : entries)
        width += entry->item->sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize FoldingRow::minimumSize() const {
    int width = 0;
    for (const Entry* entry : shown())
        width = std::max(width, entry->item->minimumSize().width());
    return {width, heightForWidth(width)};
}

void FoldingRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

} // namespace tarq::ui
