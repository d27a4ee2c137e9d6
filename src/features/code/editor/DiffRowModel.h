#pragma once

#include "features/code/engine/LineDiff.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <unordered_map>
#include <vector>

class QAbstractItemView;

namespace tarq::features::code {

// The rows of a diff table, one DiffRow each. Qt::DisplayRole is what "Copy
// line" takes (the new side's text, else the old side's; nothing for a gap),
// Qt::AccessibleTextRole what assistive technologies read ("+ text",
// "- text", the text alone, "3 unchanged lines"). Main thread only.
class DiffRowModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setRows(std::vector<DiffRow> rows);
    const std::vector<DiffRow>& rows() const noexcept { return m_rows; }
    const DiffRow& row(int index) const { return m_rows.at(static_cast<std::size_t>(index)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<DiffRow> m_rows;
};

// Draws the three row kinds: a line (numbers, marker, text), a pair of halves
// side by side, and a gap. Long lines wrap; a row's height is cached by its id
// and width, and a line short enough to fit is measured without laying it
// out. Main thread only.
class DiffRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kNumberWidth = 34;
    static constexpr int kMarkerWidth = 12;
    static constexpr int kSpacing = 6;
    static constexpr int kTrailing = 8;

    DiffRowDelegate(const DiffRowModel& model, QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Forgets the cached heights (new rows).
    void clearCache() { m_heights.clear(); }

private:
    int textHeight(const QString& text, int width) const;
    int rowWidth() const;

    const DiffRowModel& m_model;
    QAbstractItemView* m_view;
    mutable std::unordered_map<long long, int> m_heights; // (id, width) → height
};

} // namespace tarq::features::code
