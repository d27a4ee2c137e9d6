#pragma once

#include "features/recorder/RecordingToWorkflow.h"

#include "features/permissions/ManualGrant.h"

#include "desktop/AppResolver.h"
#include "desktop/InputRecorder.h"
#include "desktop/RecordedAction.h"
#include "platform/RecorderEventSource.h"

#include "workflow/document/WorkflowDiagnostic.h"

#include "ui/Background.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarq::services {
class TARQServices;
}

namespace tarq::features::recorder {

using permissions::RunningAppInfo;

// What recordings are made over: the event source of each new recording, the
// application lookup, the applications offered and whether this application
// may read other applications' interfaces. The defaults are the desktop's
// (the accessibility bus, the application folders, the running applications
// with a window, the Accessibility permission).
struct RecorderFactory {
    std::function<std::shared_ptr<platform::RecorderEventSource>()> events;
    std::shared_ptr<const desktop::AppResolver> applications;
    std::function<std::vector<RunningAppInfo>()> runningApps; // blocking; on a worker
    std::function<bool()> accessibilityGranted;               // blocking; on a worker
    // The names of programs with a window open that no desktop entry
    // describes, which cannot be chosen; blocking, on a worker; may be absent.
    std::function<std::vector<std::string>()> windowsWithoutEntry;
    // Of the applications offered, the ids of those that show no accessible
    // interface, so a recording of them holds nothing but their activation;
    // blocking, on a worker, asked only while accessibility is granted; may be absent.
    std::function<std::set<std::string>(const std::vector<RunningAppInfo>&)> withoutInterface;

    static RecorderFactory system();
};

// The view model of Watch & Learn: choose running applications, record what
// the person does in them, review the actions (remove, redact, name
// parameters), propose a workflow, have it diagnosed and save it as a new
// workflow. Nothing of a recording is written anywhere until it is saved (a
// review left unsaved is kept for the next start by the screen, as other unsaved work).
//
// Lives on the main thread; the recorder reports on its own thread and its
// actions reach the model queued, only while the model exists and only for
// the recording under way. Service calls (application list, diagnosis, save)
// run on workers; a reply to a recording or review since discarded is
// dropped. Failures never throw: their text goes to error(), which a new
// proposal or save clears as it starts. Destroying the
// model stops the recorder and drops the actions.
class WatchModel : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, recording, paused, review, proposal };

    static constexpr std::int64_t kMaxActions = 5000;
    static constexpr const char* kSaveNote = "Proposed from a Watch & Learn recording";

    // The kinds that become review rows: everything but the recording's
    // markers and limitation notes.
    static bool isReviewable(desktop::RecordedAction::Kind kind);
    // What the workflow service's diagnose gives for the proposal's YAML,
    // taken from the document the YAML was emitted from (reading the text back
    // gives that document again): the validator against the registered tools,
    // the agent names and the stored workflows, placed on the YAML's lines.
    // Blocks on the store; call it on a worker.
    static std::vector<tarq::workflow::WorkflowDiagnostic> diagnose(services::TARQServices& services,
                                                              const WorkflowProposal& proposal);

    // `services` outlives the model.
    explicit WatchModel(services::TARQServices& services,
                        RecorderFactory factory = RecorderFactory::system(),
                        QObject* parent = nullptr);
    ~WatchModel() override;

    Phase phase() const noexcept { return m_phase; }
    const std::vector<RunningAppInfo>& apps() const noexcept { return m_apps; }
    // Programs with a window but no desktop entry, by name, sorted, once each.
    const std::vector<std::string>& unlistedWindows() const noexcept { return m_unlistedWindows; }
    // The offered applications that show nothing to record, by id.
    const std::set<std::string>& silentApps() const noexcept { return m_silentApps; }
    const std::set<std::string>& selected() const noexcept { return m_selected; }
    const std::vector<desktop::RecordedAction>& actions() const noexcept { return m_actions; }
    const std::vector<std::string>& limitations() const noexcept { return m_limitations; }
    const std::vector<ReviewedAction>& items() const noexcept { return m_items; }
    const std::string& workflowName() const noexcept { return m_workflowName; }
    const std::optional<WorkflowProposal>& proposal() const noexcept { return m_proposal; }
    const std::vector<tarq::workflow::WorkflowDiagnostic>& diagnostics() const noexcept {
        return m_diagnostics;
    }
    const std::optional<std::string>& savedWorkflowID() const noexcept { return m_savedWorkflowID; }
    bool isSample() const noexcept { return m_isSample; }
    bool accessibilityGranted() const noexcept { return m_accessibilityGranted; }
    // Whether the application list was read at least once.
    bool appsLoaded() const noexcept { return m_appsLoaded; }
    bool saving() const noexcept { return m_saving; }
    bool proposing() const noexcept { return m_proposing; }
    const std::optional<std::string>& error() const noexcept { return m_error; }
    // Whether a diagnostic is an error (warnings and notes are not).
    bool hasErrors() const;
    // Whether save() would store something now.
    bool canSave() const;

    // Choosing applications.
    void setSelected(const std::string& bundleID, bool chosen);
    // Review edits, by action id; an unknown id changes nothing.
    void setRedacted(const std::string& actionID, bool redacted);
    // Empty text: no parameter.
    void setVariable(const std::string& actionID, std::optional<std::string> variable);
    void setWorkflowName(std::string name);

    // Reads the running applications and the Accessibility permission on a
    // worker; choices of applications no longer running are dropped.
    void refreshApps();
    // Starts recording the chosen applications (sorted), keeping at most
    // kMaxActions actions and no typed text. A refusal goes to error() and
    // leaves the phase as it was.
    void start();
    void pause();
    void resume();
    // Ends the recording and opens its review.
    void stop();
    // The review rows from recorded actions (the reviewable ones, unedited);
    // clears any proposal. Also the way back from a proposal.
    void beginReview(std::vector<desktop::RecordedAction> actions, bool sample);
    // The review as an earlier end left it: the recording, its rows with their
    // edits and the workflow's name.
    void resumeReview(std::vector<desktop::RecordedAction> actions, std::vector<ReviewedAction> items,
                      std::string workflowName, bool sample);
    // A recording of the person's (or the sample, once the person edited its
    // review) in review or proposed, not saved as a workflow yet: work a Quit
    // must not lose.
    bool isUnderReview() const;
    // Removes the review row of the action; the recording keeps it.
    void remove(const std::string& actionID);
    // Converts the review and has the text diagnosed; the phase becomes
    // proposal when the diagnosis is back.
    void propose();
    // Stores the proposal as a new workflow, never over an existing one: a
    // taken id or name gets the next free suffix (id "-2", name " 2"). Does
    // nothing without a proposal, with error diagnostics, without steps, or
    // while saving.
    void save();
    // Stops any recording and forgets the recording, the review and the
    // proposal; the application list and choice stay.
    void discard();

Q_SIGNALS:
    void phaseChanged();
    void appsChanged();
    void selectedChanged();
    void actionsChanged();
    void limitationsChanged();
    // Rows came or went (review built, row removed).
    void itemsChanged();
    // One row's redaction or parameter changed.
    void itemChanged(const std::string& actionID);
    void workflowNameChanged();
    void proposalChanged();
    void savedChanged();
    void busyChanged();
    void errorChanged();
    void accessibilityChanged();

private:
    void received(std::uint64_t recording, const desktop::RecordedAction& action);
    void setPhase(Phase phase);
    void setError(std::optional<std::string> error);
    void setLimitations(std::vector<std::string> limitations);
    void dropRecorder();
    ReviewedAction* item(const std::string& actionID);

    services::TARQServices& m_services;
    const RecorderFactory m_factory;

    Phase m_phase = Phase::idle;
    std::vector<RunningAppInfo> m_apps;
    std::vector<std::string> m_unlistedWindows;
    std::set<std::string> m_silentApps;
    bool m_appsLoaded = false;
    std::set<std::string> m_selected;
    std::vector<desktop::RecordedAction> m_actions;
    std::vector<std::string> m_limitations;
    std::vector<ReviewedAction> m_items;
    std::string m_workflowName;
    std::optional<WorkflowProposal> m_proposal;
    std::vector<tarq::workflow::WorkflowDiagnostic> m_diagnostics;
    std::optional<std::string> m_savedWorkflowID;
    bool m_isSample = false;
    bool m_reviewEdited = false; // since beginReview
    bool m_accessibilityGranted = false;
    bool m_saving = false;
    bool m_proposing = false;
    std::optional<std::string> m_error;

    // The recording under way: the recorder with its source and lookup.
    struct Recording;
    std::unique_ptr<Recording> m_recording;
    // Raised by every start, review and discard: replies and recorder
    // callbacks of an earlier one are dropped.
    ui::Generation m_generation;
    ui::Generation m_appsGeneration;
};

} // namespace tarq::features::recorder
