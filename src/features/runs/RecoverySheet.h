#pragma once

#ifndef Q_MOC_RUN
#include "core/RunRecord.h"
#include "agent/AgentCheckpoint.h"
#include "agent/AgentDependencies.h"
#include "workflow/engine/StepResult.h"
#include "workflow/engine/WorkflowCheckpoint.h"
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>
#endif

#include <QDialog>

class QVBoxLayout;
class QPushButton;

namespace tarq::persistence {
class TARQStore;
}
namespace tarq::services {
class TARQServices;
}
namespace tarq::ui {
class AppModel;
}

namespace tarq::features::runs {

// What the recovery sheet reads and calls. The resumes block and throw the
// services' refusals; they run on workers.
struct RecoveryServices {
    ui::AppModel& app;
    persistence::TARQStore& store;
    std::function<void(const std::string& runID, agent::InFlightResolution resolution)> resumeAgent;
    std::function<void(const std::string& runID,
                       const std::map<std::string, workflow::InFlightResolution>& resolutions)>
        resumeWorkflow;
    // When this window opened, which tells who stopped the run.
    Date windowStart;

    static RecoveryServices over(ui::AppModel& app, services::TARQServices& services);
};

// ---- The sheet's rules, plain functions.

// What a run left stopped records as why it ended.
inline constexpr const char* kLeftStoppedText =
    "Left stopped after the interruption: it was not resumed.";
// What became of "Leave it stopped".
enum class LeaveOutcome {
    left,
    notWaiting,    // resumed or settled meanwhile: nothing changed
    heldElsewhere, // a live owner (another window or process) holds it: nothing changed
};
// Why a run was not left stopped, in the sheet's words; empty for `left`.
QString leaveRefusal(LeaveOutcome outcome);
// Ends a run that waits for recovery as the person left it: canceled, with
// kLeftStoppedText, so that it no longer counts as waiting. Throws the
// store's errors.
LeaveOutcome leaveStopped(persistence::TARQStore& store, const std::string& runID);

// The in-flight steps that ask for a decision: neither idempotent nor
// containers, in checkpoint order; none without a checkpoint.
std::vector<workflow::InFlightStep> undecidedSteps(
    const std::optional<workflow::WorkflowCheckpoint>& checkpoint);
// Every undecided step has a choice (true: run it again; false: mark it done).
bool canResumeWorkflow(const std::vector<workflow::InFlightStep>& undecided,
                       const std::map<std::string, bool>& choices);
// By step key: a rerun for true, else marked done with a null output.
std::map<std::string, workflow::InFlightResolution> resolutionsFor(
    const std::vector<workflow::InFlightStep>& undecided, const std::map<std::string, bool>& choices);

// The sheet in which the user decides what becomes of a run the process
// stopped in the middle of: an agent run continues (its last action treated as
// unknown) or stays stopped; a workflow run resumes once each undecided
// in-flight step is chosen to run again or count as done; a run without a
// checkpoint can only be closed. "Leave it stopped" ends the run as left, so
// it no longer waits for recovery. Reads both checkpoints once when built.
// Before resuming it reads the run again: a run no longer waiting for
// recovery is not resumed twice, and the buttons stay disabled. A successful
// resume opens the run in the Runs section and closes the sheet. The title
// bar's close always closes it; a resume under way goes on, and the
// application state still opens its run when it succeeds (or reports its
// failure). Escape closes it only where a Close or the workflow's "Leave it
// stopped" is shown. Window-modal, 560 wide. Main thread only.
class RecoverySheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;

    RecoverySheet(RunRecord run, RecoveryServices services, QWidget* parent = nullptr);
    ~RecoverySheet() override;

    bool isLoaded() const noexcept { return m_loaded; }
    bool isWorking() const noexcept { return m_working; }

public Q_SLOTS:
    void reject() override;

Q_SIGNALS:
    void loaded();
    // A resume call ended; `ok` false when it failed or was not made.
    void resumeFinished(bool ok);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    struct Checkpoints;
    void showChoices(Checkpoints checkpoints);
    void showAgentChoices();
    void showWorkflowChoices();
    void showNoCheckpoint();
    void resume(std::function<void()> call);
    // "Leave it stopped": the run ends as left, then the sheet closes; while a
    // resume runs, the sheet only closes.
    void leave();
    // The end of a resume while the sheet lives: `stale` absent when the call
    // failed with `error`.
    void finishResume(std::optional<bool> stale, const std::string& error);
    void setFailure(std::optional<QString> text);
    // The height the content needs at the fixed width, wrapped texts included.
    void fitHeight();
    void refreshButtons();
    QWidget* choiceCard(const std::string& symbol, const QString& title, const QString& text,
                        const QString& button, bool primary, const QString& id,
                        std::function<void()> action);

    RunRecord m_run;
    RecoveryServices m_services;
    bool m_loaded = false;
    bool m_working = false;
    bool m_stale = false;       // the run no longer waits for recovery
    bool m_escapeCloses = false; // a Close or the workflow's "Leave it stopped" is shown
    std::optional<agent::AgentCheckpoint> m_agentCheckpoint;
    std::optional<workflow::WorkflowCheckpoint> m_workflowCheckpoint;
    std::vector<workflow::InFlightStep> m_undecided;
    std::map<std::string, bool> m_choices;

    QVBoxLayout* m_column = nullptr;
    QVBoxLayout* m_failureBox = nullptr;
    QWidget* m_failure = nullptr;
    QWidget* m_body = nullptr;
    std::vector<QPushButton*> m_resumeButtons; // disabled while working or stale
    QPushButton* m_resumeWorkflow = nullptr;
    QWidget* m_workingSpinner = nullptr;
};

} // namespace tarq::features::runs
