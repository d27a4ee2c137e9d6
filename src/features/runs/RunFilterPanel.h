#pragma once

#ifndef Q_MOC_RUN
#include "core/RunStatus.h"
#include <array>
#endif

#include <QFrame>
#include <QToolButton>

class QCheckBox;
class QDateTimeEdit;
class QPushButton;

namespace tarq::ui {
class SegmentedControl;
}

namespace tarq::features::runs {

class RunsListModel;

// A toggle chip: an indicator circle (a tick when on) and a one-line label on
// a capsule, violet on the soft accent when on.
class FilterChip : public QToolButton {
    Q_OBJECT
public:
    FilterChip(const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
};

// The filter popup of the run history: status, kind and "Started by" chips,
// the start-time window, the order and "Clear filters". Edits the list
// model's filter in place and reloads the list after every change of it while
// shown (the model drops superseded loads). Built afresh each time it opens;
// the date check boxes start from the bounds the filter holds. Fixed width
// 420. Main thread only.
class RunFilterPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;
    // The statuses in the order the panel offers them.
    static constexpr std::array<RunStatus, 13> statuses{
        RunStatus::running,           RunStatus::waitingApproval, RunStatus::paused,
        RunStatus::succeeded,         RunStatus::partiallySucceeded,
        RunStatus::failed,            RunStatus::canceled,        RunStatus::timedOut,
        RunStatus::blockedPermission, RunStatus::budgetExceeded,  RunStatus::recoveryRequired,
        RunStatus::queued,            RunStatus::recovering};

    // `popup` false: an ordinary child widget (pictures, embedding).
    explicit RunFilterPanel(RunsListModel& list, QWidget* parent = nullptr, bool popup = true);

    // Its width, and the height its chips take wrapped at that width (the
    // layout's own hint lays every chip of a group out in one row).
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void sync();
    void clearFilters();
    QWidget* group(const QString& title, QWidget* content);

    RunsListModel& m_list;
    std::vector<std::pair<FilterChip*, std::function<bool()>>> m_chips; // chip, is it on
    QCheckBox* m_useFrom = nullptr;
    QCheckBox* m_useTo = nullptr;
    QDateTimeEdit* m_from = nullptr;
    QDateTimeEdit* m_to = nullptr;
    ui::SegmentedControl* m_order = nullptr;
    QPushButton* m_clear = nullptr;
};

} // namespace tarq::features::runs
