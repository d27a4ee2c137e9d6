#pragma once

#ifndef Q_MOC_RUN
#include "core/RunEvent.h"
#include "core/RunRecord.h"
#include "ui/RunEventRow.h"
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#endif

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;

namespace tarq::ui {
class RunReading;
class RunTimelineModel;
} // namespace tarq::ui

namespace tarq::features::runs {

class FilterChip;

// ---- Rules, any thread.

// The groups of event kinds the timeline's chips select, in chip order.
enum class TimelineGroup { messages, tools, approvals, steps, verification, errors, notes };
inline constexpr std::array<TimelineGroup, 7> kTimelineGroups{
    TimelineGroup::messages, TimelineGroup::tools,  TimelineGroup::approvals,
    TimelineGroup::steps,    TimelineGroup::verification, TimelineGroup::errors,
    TimelineGroup::notes};
QString title(TimelineGroup group);
std::string_view rawValue(TimelineGroup group);
const std::set<RunEvent::Kind>& kinds(TimelineGroup group);
// The kinds the groups stand for together; none selected: every kind.
std::optional<std::set<RunEvent::Kind>> allowedKinds(const std::set<TimelineGroup>& groups);
// Whether an event of `kind` is listed: tool progress and usage never are.
bool timelineShows(RunEvent::Kind kind, const std::optional<std::set<RunEvent::Kind>>& allowed);
// Tool requests and finished calls open their details under the row.
bool isToolRow(RunEvent::Kind kind);
// The text over an empty list: loading, nothing recorded, or nothing of the chosen kinds.
QString timelineEmptyText(bool loaded, bool filtered);
// Whether the list scrolls to its end after the shown count went from
// `before` to `after`: when it changed and the run is known and not finished.
bool timelineFollows(std::size_t before, std::size_t after, const std::optional<RunRecord>& run);

// ---- Model and view. Main thread only.

// The timeline's rows: the events shown under the chosen kinds, filtered here
// rather than when drawn, each with its drawn contents and its measured
// height kept per event (for the width and end padding it was measured at),
// and which tool events are open, by event id.
class TimelineRows : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kEventIDRole = Qt::UserRole + 1;

    explicit TimelineRows(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Takes the events appended to `events` since the last call (the feed only grows).
    void take(const std::vector<RunEvent>& events);
    void setAllowed(std::optional<std::set<RunEvent::Kind>> allowed);

    const RunEvent& event(int row) const;
    const ui::EventRowContent& content(int row) const;
    std::optional<int> rowOf(const std::string& eventID) const;
    bool isExpanded(int row) const;
    bool isExpanded(const std::string& eventID) const { return m_expanded.contains(eventID); }
    void setExpanded(const std::string& eventID, bool expanded);
    const std::set<std::string>& expanded() const noexcept { return m_expanded; }

    // The drawn row's height (without details) at `width`, measured once per
    // event, width and end padding.
    int rowHeight(int row, int width) const;

private:
    // Says the answers the emergency stop took away as such, once its note is in.
    void rewordStoppedAnswers(const std::set<std::string>& stopped);

    struct Entry {
        std::size_t event; // index in the feed
        ui::EventRowContent content;
        mutable int width = -1;
        mutable int flags = 0; // first, last: the end padding measured with
        mutable int height = 0;
    };
    const std::vector<RunEvent>* m_events = nullptr;
    std::size_t m_taken = 0;
    bool m_stopNoted = false; // the emergency stop's note is among the events taken
    std::vector<Entry> m_all; // every listable event, in order
    std::vector<std::size_t> m_shown;
    std::optional<std::set<RunEvent::Kind>> m_allowed;
    std::set<std::string> m_expanded;
};

class TimelineList;

// Draws a row as the kit's event row after a disclosure column (a chevron for
// tool rows), and places an open row's details below it.
class TimelineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kDisclosure = 14, kDetailBottom = 8;

    TimelineDelegate(const TimelineRows& rows, TimelineList& list);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    // Where the details begin: under the text column of the row.
    static int detailLeft();
    void emitSizeHintChanged(const QModelIndex& index) { Q_EMIT sizeHintChanged(index); }

private:
    int detailHeight(const QModelIndex& index, int width) const;
    const TimelineRows& m_rows;
    TimelineList& m_list;
};

// The list of the timeline: rows drawn, an open tool row's details as the
// row's index widget. A click on a tool row, or Enter or Space on it, opens
// or closes it.
class TimelineList : public QListView {
    Q_OBJECT
public:
    TimelineList(TimelineRows& rows, QWidget* parent = nullptr);
    TimelineDelegate& delegate() { return *m_delegate; }
    // Scrolls to the last row as laid out now.
    void follow();
    bool isAtEnd() const;

Q_SIGNALS:
    void toggled(int row);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TimelineRows& m_rows;
    TimelineDelegate* m_delegate;
};

// The Timeline tab of a run: chips choosing groups of event kinds, then the
// run's events as stored (never tool progress or usage). The first load
// reads every stored event; each refresh (a revision) appends what is new. A
// live run's list follows its end whenever the shown count changes. Open
// tool rows stay open by event id as events arrive and filters change.
class RunTimelineTab : public QWidget {
    Q_OBJECT
public:
    RunTimelineTab(std::string runID, std::shared_ptr<ui::RunReading> store,
                   QWidget* parent = nullptr);

    bool isLoaded() const noexcept { return m_loaded; }
    const std::set<TimelineGroup>& groups() const noexcept { return m_groups; }
    void setGroups(std::set<TimelineGroup> groups);
    void toggleGroup(TimelineGroup group);
    void setExpanded(const std::string& eventID, bool expanded);
    TimelineRows& rows() { return m_rows; }
    TimelineList& list() { return *m_list; }
    QString emptyText() const;
    ui::RunTimelineModel& timeline() { return *m_timeline; }

public Q_SLOTS:
    void refresh();

Q_SIGNALS:
    // A load or refresh ended and its events are listed.
    void updated();

private:
    void apply();
    void applyFilter();
    void syncDetails();
    void openDetail(int row);
    void updateEmpty();

    ui::RunTimelineModel* m_timeline;
    TimelineRows m_rows;
    TimelineList* m_list = nullptr;
    QLabel* m_empty = nullptr;
    std::set<TimelineGroup> m_groups;
    FilterChip* m_everything = nullptr;
    std::vector<std::pair<TimelineGroup, FilterChip*>> m_chips;
    bool m_loaded = false;
};

} // namespace tarq::features::runs
