#pragma once

#ifndef Q_MOC_RUN
#include "core/RunRecord.h"
#include <vector>
#endif

#include <QAbstractListModel>
#include <QStyledItemDelegate>

class QTimer;

namespace tarq::features::runs {

class RunsListModel;

// The rows of the run list over a RunsListModel, plus one loading row at the
// end while older runs may follow (newest first only). Rows are the model's
// records, not copies per row; a grown list inserts rows, anything else
// resets. One 1 s timer marks only the rows of live runs as changed, so their
// elapsed times move. Main thread only.
class RunRows : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        RunIDRole = Qt::UserRole + 1,
        IsLoadingRowRole,
        NameRole, // "runs.row" for every run row, "runs.loadingRow" for the loading row
    };

    explicit RunRows(RunsListModel& list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    bool hasLoadingRow() const noexcept { return m_loadingRow; }
    const RunRecord* run(int row) const;
    // The row of a run among those loaded, or -1.
    int rowOf(const std::string& runID) const;
    // The `now` a loaded run's row is drawn and read with (elapsedMoment).
    Date moment(const RunRecord& run) const;

private:
    void rowsChanged();
    void tick();
    bool wantsLoadingRow() const;

    RunsListModel& m_list;
    std::vector<std::string> m_ids; // the ids shown, to tell growth from change
    Date m_shownAt;                 // when the records came (elapsedMoment)
    bool m_loadingRow = false;
    QTimer* m_ticker;
};

// Draws a run row with RunLinePainter (cost shown) and the loading row as a
// spinner-like dot and "Loading older runs"; separators in the stroke colour.
class RunLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace tarq::features::runs
