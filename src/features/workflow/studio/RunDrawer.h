#pragma once

#include "features/workflow/WorkflowStudioModel.h"

#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QBoxLayout;
class QHBoxLayout;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

namespace tarq::features::workflow {

class CommitField;
class StudioIconButton;

// The drawer's tabs, in the order of the tab bar.
enum class DrawerTab { events, attention, variables, summary };

// What the drawer's automatic tab switches look at.
struct DrawerSignals {
    int attention = 0; // waiting approvals, questions and plan reviews of the run
    std::optional<std::string> outcomeRunID;
    bool paused = false;
    std::vector<std::string> waitingAt; // the steps a paused run holds at their gate
    RunKind kind = RunKind::run;
    bool recordFinished = false;

    // The model's and the application's values for the run.
    static DrawerSignals read(const WorkflowStudioModel& model, const std::string& runID);
};

// The chosen tab and its automatic switches: opened on an ended run it shows
// the outcome, on a run that waits for the person what waits; afterwards more attention moves to
// "Needs you", a debug run's pause or its stop before another step (stepping keeps it paused) to
// the variables, an arriving outcome to the outcome. Less or equal attention, a pause of another
// kind of run and the end of a pause change nothing. The person may choose another tab at any time;
// once they have, a debug run's stops leave their tab (each Step over stops again).
class DrawerTabState {
public:
    explicit DrawerTabState(const DrawerSignals& initial);
    DrawerTab tab() const noexcept { return m_tab; }
    void choose(DrawerTab tab) {
        m_tab = tab;
        m_chosen = true;
    }
    // True when the tab changed.
    bool observe(const DrawerSignals& now);

private:
    DrawerSignals m_last;
    DrawerTab m_tab = DrawerTab::events;
    bool m_chosen = false; // the person chose a tab
};

// A step waiting at the debugger, with the foreach items it waits in:
// "body", "body, item 3 of 200".
QString pausedStepText(const std::string& stepID, const std::vector<tarq::workflow::WorkflowListItem>& items);

// The run panel under the studio's canvas for one followed run: a header with
// the status, the "dry run" pill, the run's title and start (from a 760 px
// canvas), the tab bar, "Open in Runs" and "Hide the run panel" (the tab bar
// on a row of its own under them when one row cannot hold them all, so that
// every tab shows whole); below, the
// chosen tab: the run's events, what waits for the person in this run, the
// variables of a paused run (editable) and the outcome. Reads the studio
// model and the application state; changes nothing in the run but its
// variables. Main thread only; the model outlives the drawer.
class RunDrawer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTitleWidth = 760;
    static constexpr int kAttentionWidth = 620;
    static constexpr int kVariableNameWidth = 140;

    RunDrawer(WorkflowStudioModel& model, std::string runID, QWidget* parent = nullptr);

    const std::string& runID() const noexcept { return m_runID; }
    DrawerTab tab() const noexcept { return m_state.tab(); }
    void setTab(DrawerTab tab);
    static QString label(DrawerTab tab, int attention);
    // Variable names in the order of their UTF-8 bytes.
    static std::vector<std::string> sortedNames(const JSONValue::Object& variables);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void observe();
    void syncHeader();
    // The tab bar beside the header's other items while the row holds them all.
    void placeTabs();
    void rebuildBadges();
    void syncTabs();
    void syncAttention();
    void syncVariables();
    void buildSummary();
    QWidget* page(DrawerTab tab) const;

    WorkflowStudioModel& m_model;
    std::string m_runID;
    DrawerTabState m_state;
    QHBoxLayout* m_badges;
    // What the badges show, so that they are built again only when it
    // changes: a header sync comes from layout passes too (the canvas
    // resizing), which may be showing the badge at that moment.
    std::optional<std::pair<std::optional<RunStatus>, bool>> m_shownBadges;
    QWidget* m_titleBox;
    QHBoxLayout* m_headerRow;
    QHBoxLayout* m_tabsRow; // holds the tab bar while the header row cannot
    QTabBar* m_tabs;
    QWidget* m_open;
    QWidget* m_hide;
    QStackedWidget* m_pages;
    QWidget* m_events;
    QStackedWidget* m_attention;
    QStackedWidget* m_variables;
    QWidget* m_variableRows;
    QVBoxLayout* m_variableColumn;
    std::map<std::string, CommitField*> m_fields;
    QWidget* m_pausedLine;
    QWidget* m_noVariables;
    QWidget* m_summary;
    bool m_summaryStale = true;
};

} // namespace tarq::features::workflow
