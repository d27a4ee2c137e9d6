#pragma once

#include "ui/RunEventRow.h"
#include "ui/RunTimelineModel.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QTimer;

namespace tarq::ui {

// The rows of a RunEventList: the shown events' row contents, appended as
// the timeline grows, with each row's height kept for the width it was
// measured at. DisplayRole and AccessibleTextRole give the row as one line
// of text. Main thread only.
class RunEventRows : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const EventRowContent& content(int row) const { return m_rows[static_cast<std::size_t>(row)].content; }
    void append(std::vector<EventRowContent> rows);
    void clear();
    // The height measured for `row` at `width`, if it was.
    std::optional<int> height(int row, int width) const;
    void setHeight(int row, int width, int height) const;

private:
    struct Row {
        EventRowContent content;
        mutable int width = -1; // the width `height` was measured at
        mutable int height = 0;
    };
    std::vector<Row> m_rows;
};

// Draws the rows of a RunEventList in the look of RunEventRow: the time,
// the kind's symbol, the header items and the text, error text in the
// danger colour and other kinds' text cut after six (wrapped) lines.
class RunEventDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kSidePadding = 12, kEndPadding = 8, kRowPadding = 3;

    RunEventDelegate(const RunEventRows& rows, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The row's height at a list width of `width`.
    int rowHeight(int row, int width) const;

    // One row's contents drawn in `option.rect` or measured at `width`, for
    // other lists over the same contents; `first` and `last` add the end padding.
    static void paintRow(QPainter* painter, const QStyleOptionViewItem& option,
                         const EventRowContent& content, bool first, bool last);
    static int measureRow(const EventRowContent& content, int width, bool first, bool last);

private:
    const RunEventRows& m_rows;
};

// A scrolling list of one run's events that keeps itself current: it loads
// the run when shown or when its run changes, and refreshes whenever
// `refresh()` is called (the application state's revision). New rows scroll
// into view while the run is unfinished. Rows are drawn, not built as
// widgets, and only those on screen, so a run of many thousand events stays
// cheap; arrow keys, Page Up/Down, Home and End move through the rows and
// Ctrl+C copies the selected ones. Main thread only.
class RunEventList : public QListView {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kAppendInterval{250};

    RunEventList(std::shared_ptr<RunReading> store, std::string runID,
                 std::optional<std::set<RunEvent::Kind>> kinds = std::nullopt,
                 QWidget* parent = nullptr);

    // Starts over with an empty timeline for another run.
    void setRunID(std::string runID);
    RunTimelineModel* timeline() const noexcept { return m_timeline; }
    const RunEventRows& rows() const noexcept { return m_rows; }
    int shownCount() const noexcept { return m_rows.rowCount(); }
    bool isAtEnd() const;
    // The selected rows' text, one row a line.
    QString selectedText() const;

public Q_SLOTS:
    void refresh();

protected:
    void showEvent(QShowEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    void load();
    void appendRows();
    void addPending();
    void scrollToEnd();

    std::shared_ptr<RunReading> m_store;
    std::string m_runID;
    std::optional<std::set<RunEvent::Kind>> m_kinds;
    RunTimelineModel* m_timeline = nullptr;
    RunEventRows m_rows;
    // Rows read while the run goes on, added together at most every
    // kAppendInterval: the view lays out all its rows again at each insertion.
    std::vector<EventRowContent> m_pending;
    bool m_pendingFollowed = false; // some came while the run went on
    QTimer* m_appendTimer = nullptr;
    QLabel* m_empty = nullptr;
    std::size_t m_consumed = 0; // events of the timeline already looked at
    bool m_stopNoted = false;   // the emergency stop's note is among them
    bool m_loaded = false;
};

} // namespace tarq::ui
