#pragma once

#include <QAbstractScrollArea>
#include <QPointer>

#include <deque>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

class QAbstractItemModel;
class QModelIndex;

namespace tarq::ui {

// A scrolling list of row widgets over a list model (column 0) that makes
// widgets only for the rows in view, so long lists (grants, reviews,
// memories) cost what a screenful costs. Rows are keyed by an id the
// delegate reads from the model: across resets, inserts, removals and moves
// a row keeps its widget, and so the text typed into it, while the widget
// lives (in view, focused, or among the last rows seen). Group headers are
// rows like any other, with a widget and a height of their own. Up and Down
// scroll by a step, Page Up and Page Down by a page, Home and End to the
// ends. Main thread only.
class LazyRowList : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Delegate {
        // A new widget for the row; parented by the list, named by objectName.
        std::function<QWidget*(const QModelIndex& index)> make;
        // Shows the row's current data in its existing widget (after a data
        // change, or when a kept widget comes back); optional.
        std::function<void(QWidget* widget, const QModelIndex& index)> update;
        // The row's height at a width, known without a widget.
        std::function<int(const QModelIndex& index, int width)> height;
        // The row's stable identity; unique among the model's rows.
        std::function<QString(const QModelIndex& index)> id;
        // The widget's objectName.
        std::function<QString(const QModelIndex& index)> objectName;
    };

    explicit LazyRowList(QWidget* parent = nullptr);
    ~LazyRowList() override;

    // Borrowed; the model must outlive the list or be set again.
    void setModel(QAbstractItemModel* model);
    void setDelegate(Delegate delegate);
    QAbstractItemModel* model() const noexcept { return m_model; }

    // Off-screen widgets kept for rows that may come back (default 64).
    void setKeptOffScreen(int count) { m_keptOffScreen = count; }

    // The answers below first apply model changes still waiting (model
    // signals are applied together, once the events of the moment are done).
    int rowCount() const;
    // The widget the row has now; null when it has none.
    QWidget* widgetForRow(int row);
    // Widgets alive, in view or kept.
    int widgetCount();
    // The rows whose widgets are shown, first to last; {-1, -1} when none.
    std::pair<int, int> rowsInView();
    // The total height of all rows at the current width.
    int contentHeight();
    void scrollToRow(int row);
    // Applies waiting model changes now.
    void settle();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Kept {
        QWidget* widget;
        bool inView = false;
        bool stale = false; // its row's data changed while it was not shown
    };

    void connectModel();
    // Rows moved, came or went: ids, offsets and widgets again, once settled.
    void rowsChanged();
    void dataChanged(const QModelIndex& first, const QModelIndex& last);
    void scheduleSettle();
    void applyRowChanges();
    void measure();    // the offsets at the current width
    void layoutRows(); // widgets for the rows in view, the rest hidden or dropped
    void dropOffScreenBeyondLimit();
    void dropWidget(const QString& id);
    int rowAt(int y) const; // the row covering content y

    QPointer<QAbstractItemModel> m_model;
    Delegate m_delegate;
    std::vector<QMetaObject::Connection> m_connections;
    std::vector<int> m_offsets; // top of each row, plus the end
    int m_measuredWidth = -1;
    std::unordered_map<QString, Kept> m_widgets;
    std::deque<QString> m_offScreen; // ids of hidden widgets, most recently hidden first
    int m_keptOffScreen = 64;
    std::pair<int, int> m_inView{-1, -1};
    bool m_measured = false;
    bool m_rowsChanged = false; // waiting for settle()
    bool m_settleQueued = false;
};

} // namespace tarq::ui
