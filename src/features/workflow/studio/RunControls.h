#pragma once

#include "features/workflow/WorkflowStudioModel.h"

#include <QToolButton>
#include <QWidget>

#include <optional>
#include <string>

class QHBoxLayout;
class QShortcut;

namespace tarq::ui {
class BusySpinner;
}

namespace tarq::features::workflow {

class StudioIconButton;

// A run button of the toolbar: the symbol and title on the accent (primary)
// or on the raised surface in the text colour; compact shows the symbol
// alone. The title stays the accessible name either way.
class RunButton : public QToolButton {
    Q_OBJECT
public:
    RunButton(const QString& title, std::string symbol, bool primary, QWidget* parent = nullptr);
    void setCompact(bool compact);
    bool isCompact() const noexcept { return m_compact; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string m_symbol;
    bool m_primary;
    bool m_compact = false;
};

// The run group of the studio toolbar. Idle: Run, Dry run, Debug and "More
// ways to run" (the same three through the review), disabled without a
// document, with an error diagnostic or while a start is under way (a spinner
// shows then). Live (a followed run going on, its status known): the status
// badge, the "dry run" pill, Pause or Resume, Step over and Stop. Ctrl+R runs
// while Run is shown and enabled. Keeps no state: everything is read from
// the model on each change. Main thread only.
class RunControls : public QWidget {
    Q_OBJECT
public:
    RunControls(WorkflowStudioModel& model, bool compact, QWidget* parent = nullptr);

    void setCompact(bool compact);
    bool isCompact() const noexcept { return m_compact; }
    bool isLive() const noexcept { return m_live; }
    // The idle controls' shared state.
    static bool idleDisabled(const WorkflowStudioModel& model);
    static bool showsLive(const WorkflowStudioModel& model);

private:
    struct Badges {
        bool live = false;
        std::optional<RunStatus> status;
        bool dry = false;
        bool compact = false;
        bool operator==(const Badges&) const = default;
    };
    void sync();
    void rebuildBadges();
    void request(RunKind kind, bool alwaysReview);

    WorkflowStudioModel& m_model;
    bool m_compact;
    bool m_live = false;
    QWidget* m_idle;
    ui::BusySpinner* m_spinner;
    RunButton* m_run;
    RunButton* m_dry;
    RunButton* m_debug;
    StudioIconButton* m_more;
    QWidget* m_liveGroup;
    QHBoxLayout* m_badges;
    std::optional<Badges> m_shownBadges;
    StudioIconButton* m_resume;
    StudioIconButton* m_pause;
    StudioIconButton* m_stepOver;
    StudioIconButton* m_stop;
    QShortcut* m_runKey;
};

} // namespace tarq::features::workflow
