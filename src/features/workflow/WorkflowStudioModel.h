#pragma once

#include "features/workflow/ArgumentForm.h"
#include "features/workflow/CanvasGeometry.h"
#include "features/workflow/CanvasNavigation.h"
#include "features/workflow/Palette.h"

#include "workflow/document/BuiltInWorkflows.h"
#include "workflow/document/WorkflowCodec.h"
#include "workflow/document/WorkflowDiagnostic.h"
#include "workflow/document/WorkflowDocument.h"
#include "workflow/engine/StepResult.h"
#include "workflow/engine/WorkflowOutcome.h"
#include "workflow/engine/WorkflowRunOptions.h"
#include "workflow/graph/WorkflowDiff.h"
#include "workflow/graph/WorkflowEdit.h"
#include "workflow/graph/WorkflowGraph.h"

#include "ui/WriteOrder.h"

#include "persistence/WorkflowRow.h"

#include "core/AgentTypes.h"
#include "core/Date.h"
#include "core/JSONValue.h"
#include "core/RunReceipt.h"
#include "core/RunRecord.h"
#include "core/ToolManifest.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

class QWidget;

namespace tarq::persistence {
class TARQStore;
}
namespace tarq::services {
class RunManager;
class StoreAgentDirectory;
class WorkflowService;
struct SavedWorkflow;
} // namespace tarq::services
namespace tarq::tools {
class ToolExecutor;
}
namespace tarq::ui {
class AppModel;
}
namespace tarq::workflow {
class WorkflowRun;
}

namespace tarq::features::workflow {

// The kind of run the studio starts.
enum class RunKind { run, dryRun, debug };
std::string_view rawValue(RunKind kind) noexcept;
// Exact and case-sensitive.
std::optional<RunKind> runKindFromRawValue(std::string_view text) noexcept;

// One step's state in the run the studio follows.
// A step's output, shared by the copies of its entry (a run copies the entries
// at every change, and a loop's output holds a value per item); compared by value.
class StepOutput {
public:
    StepOutput() = default;
    explicit StepOutput(JSONValue value)
        : m_value(std::make_shared<const JSONValue>(std::move(value))) {}
    explicit operator bool() const noexcept { return m_value != nullptr; }
    const JSONValue& operator*() const noexcept { return *m_value; }
    const JSONValue* operator->() const noexcept { return m_value.get(); }
    friend bool operator==(const StepOutput& a, const StepOutput& b) {
        return a.m_value == b.m_value || (a.m_value && b.m_value && *a.m_value == *b.m_value);
    }

private:
    std::shared_ptr<const JSONValue> m_value;
};

struct StepRunInfo {
    tarq::workflow::StepStatus status = tarq::workflow::StepStatus::pending;
    std::optional<Date> startedAt;
    std::optional<Date> endedAt;
    int attempts = 0;
    std::optional<std::string> error;
    std::optional<std::string> note;
    StepOutput output;
    int instances = 1; // engine instances of the step folded into this entry

    friend bool operator==(const StepRunInfo&, const StepRunInfo&) = default;
};

// What the studio reaches of the application: the shared state and, from the
// services container, the workflow service, the tool executor, the agent
// directory, the store and the run manager. All outlive the model.
struct CanvasScene;

struct StudioServices {
    ui::AppModel& app;
    services::WorkflowService& workflows;
    tools::ToolExecutor& executor;
    services::StoreAgentDirectory& agents;
    persistence::TARQStore& store;
    services::RunManager& runs;
};

// The workflow studio's one state object: the library, the one open document
// with its graph, selection, undo history and live diagnostics, the drafts of
// workflows left with unsaved edits, the canvas viewport, and the state of
// the followed run (kept by the run control).
//
// Main thread only. Service calls run on workers and their results come back
// queued; an operation's optional `done` runs on the main thread when it has
// finished. Overlapping loads and saves are neither merged nor cancelled:
// each applies its own results. No operation throws: service failures go to
// the application's error banner, the model's own refusals to editMessage()
// or to the caller.
//
// changed(field) fires only when a field's value really changed, except for
// the fields without equality (the undo and redo stacks, the drafts, the
// geometry, the run handle), which announce every assignment.
class WorkflowStudioModel : public QObject {
    Q_OBJECT
public:
    enum class Field {
        rows,
        libraryLoaded,
        search,
        manifests,
        agents,
        manifestByID,
        workflowID,
        document,
        graph,
        geometry,
        savedDocument,
        storedSource,
        storedFormat,
        loadedVersion,
        lossNotes,
        newerVersionAvailable,
        loadError,
        diagnostics,
        isSaving,
        isBusy,
        editMessage,
        undoStack,
        redoStack,
        drafts,
        selection,
        selectedEdgeID,
        viewport,
        canvasSize,
        draggingIDs,
        dragTranslation,
        needsFit,
        fitExactly,
        showTemplates,
        showPalette,
        showGenerate,
        showHistory,
        showLossConfirmation,
        pendingDelete,
        runRequest,
        breakpoints,
        activeRunID,
        runKind,
        runRecord,
        runState,
        stepInfo,
        runOutcome,
        runReceipt,
        runVariables,
        runHandle,
        runTasks,
        showDrawer,
        isStartingRun,
        showNewerQuestion,
        codeStudioUnsaved,
    };
    Q_ENUM(Field)

    using Document = tarq::workflow::WorkflowDocument;
    using Diagnostic = tarq::workflow::WorkflowDiagnostic;
    using Graph = tarq::workflow::WorkflowGraph;
    using Row = persistence::WorkflowRow;
    using VersionRow = persistence::WorkflowVersionRow;
    using Done = std::function<void()>;
    using DoneWith = std::function<void(bool)>;

    struct Snapshot {
        Document document;
        std::set<std::string> selection;
    };
    struct Draft {
        Document document;
        std::vector<Snapshot> undo;
        std::vector<Snapshot> redo;
        // The stored version the edits were made on (0: not known); taken
        // back over a newer one, the next save asks first.
        std::int64_t version = 0;
    };

    static constexpr std::size_t kUndoLimit = 200;
    static constexpr int kDiagnosisDelayMs = 120;
    static constexpr double kFitMargin = 48;
    // The strip along the canvas's bottom edge where the zoom bar floats.
    static constexpr double kZoomBarBand = 52;
    static constexpr double kRevealMargin = 24;
    static constexpr double kReadingZoom = 0.62;
    static constexpr double kReadingInset = 32;
    static constexpr double kReadingFreeHeight = 64;
    static constexpr double kMinimumZoom = 0.1;
    static constexpr double kMaximumZoom = 2.5;
    static constexpr double kGrid = 20;

    explicit WorkflowStudioModel(StudioServices services, QObject* parent = nullptr);
    ~WorkflowStudioModel() override;

    ui::AppModel& app() const noexcept { return m_services.app; }
    const StudioServices& services() const noexcept { return m_services; }

    // ---- state ----
    const std::vector<Row>& rows() const noexcept { return m_rows; }
    bool libraryLoaded() const noexcept { return m_libraryLoaded; }
    const std::string& search() const noexcept { return m_search; }
    const std::vector<ToolManifest>& manifests() const noexcept { return m_manifests; }
    const std::vector<AgentProfile>& agents() const noexcept { return m_agents; }
    const std::map<std::string, ToolManifest>& manifestByID() const noexcept {
        return m_manifestByID;
    }
    const std::optional<std::string>& workflowID() const noexcept { return m_workflowID; }
    const std::optional<Document>& document() const noexcept { return m_document; }
    const Graph& graph() const noexcept;
    const CanvasGeometry& geometry() const noexcept;
    const std::optional<Document>& savedDocument() const noexcept { return m_savedDocument; }
    const std::string& storedSource() const noexcept { return m_storedSource; }
    tarq::workflow::WorkflowFormat storedFormat() const noexcept { return m_storedFormat; }
    std::int64_t loadedVersion() const noexcept { return m_loadedVersion; }
    const std::vector<std::string>& lossNotes() const noexcept { return m_lossNotes; }
    bool newerVersionAvailable() const noexcept { return m_newerVersionAvailable; }
    // The newest stored version while newerVersionAvailable(); 0 otherwise.
    std::int64_t newerVersion() const noexcept {
        return m_newerVersionAvailable ? m_newerVersion : 0;
    }
    // A save found a newer stored version: what to do with the edits waits
    // for an answer (answerNewerQuestion).
    bool showNewerQuestion() const noexcept { return m_showNewerQuestion; }
    // The Code Studio holds unsaved text of the open workflow: a save here
    // leaves that text unsaved there (and it asks before it saves on top).
    bool codeStudioUnsaved() const;
    // The newer version available was given by an import made in this window.
    bool newerFromImport() const;
    const std::optional<std::string>& loadError() const noexcept { return m_loadError; }
    const std::vector<Diagnostic>& diagnostics() const noexcept { return m_diagnostics; }
    bool isSaving() const noexcept { return m_isSaving; }
    bool isBusy() const noexcept { return m_isBusy; }
    const std::optional<std::string>& editMessage() const noexcept { return m_editMessage; }
    const std::vector<Snapshot>& undoStack() const noexcept { return m_undoStack; }
    const std::vector<Snapshot>& redoStack() const noexcept { return m_redoStack; }
    const std::map<std::string, Draft>& drafts() const noexcept { return m_drafts; }
    const std::set<std::string>& selection() const noexcept { return m_selection; }
    const std::optional<std::string>& selectedEdgeID() const noexcept { return m_selectedEdgeID; }
    const CanvasViewport& viewport() const noexcept { return m_viewport; }
    CanvasSize canvasSize() const noexcept { return m_canvasSize; }
    const std::set<std::string>& draggingIDs() const noexcept { return m_draggingIDs; }
    CanvasVector dragTranslation() const noexcept { return m_dragTranslation; }
    bool needsFit() const noexcept { return m_needsFit; }
    bool fitExactly() const noexcept { return m_fitExactly; }
    bool showTemplates() const noexcept { return m_showTemplates; }
    bool showPalette() const noexcept { return m_showPalette; }
    bool showGenerate() const noexcept { return m_showGenerate; }
    bool showHistory() const noexcept { return m_showHistory; }
    bool showLossConfirmation() const noexcept { return m_showLossConfirmation; }
    const std::optional<Row>& pendingDelete() const noexcept { return m_pendingDelete; }
    const std::optional<RunKind>& runRequest() const noexcept { return m_runRequest; }
    const std::set<std::string>& breakpoints() const noexcept { return m_breakpoints; }
    const std::optional<std::string>& activeRunID() const noexcept { return m_activeRunID; }
    RunKind runKind() const noexcept { return m_runKind; }
    const std::optional<RunRecord>& runRecord() const noexcept { return m_runRecord; }
    const std::optional<tarq::workflow::WorkflowRunState>& runState() const noexcept {
        return m_runState;
    }
    const std::map<std::string, StepRunInfo>& stepInfo() const noexcept { return m_stepInfo; }
    const std::optional<tarq::workflow::WorkflowOutcome>& runOutcome() const noexcept {
        return m_runOutcome;
    }
    const std::optional<RunReceipt>& runReceipt() const noexcept { return m_runReceipt; }
    // The errors of a run's outcome, then a line in the engine's words for each
    // further top-level step whose failure was not absorbed: the engine names
    // only the failure that ended the run, and parallel steps can fail together.
    static std::vector<std::string> outcomeErrors(const tarq::workflow::WorkflowOutcome& outcome);
    const JSONValue::Object& runVariables() const noexcept { return m_runVariables; }
    const std::shared_ptr<tarq::workflow::WorkflowRun>& runHandle() const noexcept {
        return m_runHandle;
    }
    bool showDrawer() const noexcept { return m_showDrawer; }
    bool isStartingRun() const noexcept { return m_isStartingRun; }

    // Assignments of the screens; each announces only a real change.
    void setSearch(std::string search);
    // Selecting nodes (a different, non-empty set) deselects the connection.
    void setSelection(std::set<std::string> selection);
    void setSelectedEdgeID(std::optional<std::string> id);
    void setEditMessage(std::optional<std::string> message);
    void setViewport(CanvasViewport viewport);
    void setCanvasSize(CanvasSize size);
    void setDraggingIDs(std::set<std::string> ids);
    void setDragTranslation(CanvasVector translation);
    void setNeedsFit(bool needsFit);
    void setFitExactly(bool fitExactly);
    void setShowTemplates(bool shown);
    void setShowPalette(bool shown);
    void setShowGenerate(bool shown);
    void setShowHistory(bool shown);
    void setShowLossConfirmation(bool shown);
    void setShowNewerQuestion(bool shown);
    void setPendingDelete(std::optional<Row> row);
    void setRunRequest(std::optional<RunKind> kind);
    void setBreakpoints(std::set<std::string> breakpoints);
    void setShowDrawer(bool shown);

    // ---- derived ----
    std::vector<Diagnostic> errors() const;
    std::vector<Diagnostic> warnings() const;
    std::vector<Diagnostic> diagnostics(std::string_view forStep) const;
    // The selected ids that are steps, in document order.
    std::vector<std::string> selectedStepIDs() const;
    // The one selected node's place, when it is a step.
    std::optional<tarq::workflow::WorkflowStepLocation> inspectedStep() const;
    // The branch that steps from the palette go into while a parallel step is
    // the only selected node: the one chosen with chooseBranch, else its
    // first ("branch1" when it has none). None while no parallel step alone
    // is selected.
    std::optional<std::string> insertionBranch() const;
    // Selects the parallel step `containerID` alone and sends new steps into
    // its branch `branch` until the selection changes. Announced as a
    // selection change. False, changing nothing, when there is no such
    // parallel step or branch.
    bool chooseBranch(const std::string& containerID, const std::string& branch);
    bool isDirty() const;
    // Newest first, narrowed by every word of the search in name and id.
    std::vector<Row> filteredRows() const;
    bool hasDraft(const std::string& workflowID) const;

    // ---- edit path ----
    using Transformation = std::function<Document(const Document&)>;
    // Runs a form's edit on a copy; the refusal text, or none when it was
    // applied or changed nothing. `step` is the step the form edits.
    std::optional<std::string> performValidated(const std::optional<std::string>& step,
                                                const Transformation& transformation);
    std::vector<Diagnostic> validate(const Document& document) const;
    // Replaces the open document as one undoable step.
    void apply(const Document& document);
    void undo();
    void redo();
    // Diagnoses the open document now, through the workflow service.
    void refreshDiagnostics(Done done = nullptr);

    // ---- viewport ----
    void fitForReading();
    void zoomToFit();
    void zoom(double factor);
    void resetZoom();
    void reveal(const std::string& nodeID);
    void focus(const std::string& stepID);

    // ---- opening and drafts ----
    // Refreshes the library, tools and agents, then opens `selected` (or keeps
    // the open workflow, or the first listed), or reloads a newer version.
    void reload(const std::optional<std::string>& selected, Done done = nullptr);
    // Opens a workflow (none closes), keeping the left one's unsaved edits.
    void open(const std::optional<std::string>& workflowID, Done done = nullptr);
    // Reads the workflow's newest version; failures end in loadError().
    void load(const std::string& workflowID, Done done = nullptr);
    void revert(Done done = nullptr);
    // The answers to the newer-version question: load the stored version
    // (the edits go, as revert()), store the edits as the next version on
    // top of it, or keep editing.
    // saveMine: what was asked (the save, or the restore the question is
    // about) goes on top of the version stored meanwhile.
    enum class NewerAnswer { loadSaved, saveMine, keepEditing };
    void answerNewerQuestion(NewerAnswer answer, Done done = nullptr);
    // Another screen stored `version` of a workflow: an open clean document
    // follows it, an edited one raises newerVersionAvailable at once.
    void noteSavedElsewhere(const std::string& workflowID, std::int64_t version);

    // ---- unsaved edits ----
    // The workflows with unsaved edits, each once: the open one while dirty,
    // then those with a draft (the open one too, after an install kept its
    // edits aside).
    std::vector<std::string> unsavedWorkflowIDs() const;
    // Saves the unsaved edits as Save does, one workflow after another, one
    // edit of each: the canvas's, else its draft; a further draft of a saved
    // workflow stays a draft. The first one that is not stored (errors, a
    // rewrite to confirm, a failure) stays open with its problems shown and
    // ends it with `done(false)`.
    void saveUnsaved(DoneWith done);
    // Drops every draft and puts the open workflow back as it was stored.
    void discardUnsaved();
    // An install over the open workflow kept its unsaved edits aside as a
    // draft while the canvas shows what was installed.
    bool hasKeptDraft() const;
    // Puts those edits on the canvas, one undoable step over the installed version.
    void showKeptDraft();
    // Every unsaved edit as its workflow id and canonical YAML, in the order
    // they come back: the open workflow's canvas, then its draft, then the
    // drafts waiting behind that one.
    std::vector<std::pair<std::string, std::string>> unsavedDraftTexts() const;
    // Where drafts wait for the next start: one document of the store, which
    // redacts it like every document.
    static constexpr const char* kStoredDraftsCollection = "workflow-studio";
    static constexpr const char* kStoredDraftsID = "drafts";
    // For an end of the session: every unsaved edit stored as a draft text,
    // with the stored ones that did not read back. `done` once written, with
    // the store's reason when the write failed.
    using DraftsWritten = std::function<void(std::optional<std::string> failure)>;
    void storeUnsavedDrafts(DraftsWritten done);
    // What storeUnsavedDrafts would write, for a writer that stores it in one
    // transaction with a record of its own: the document (none: the stored
    // drafts go), and `inOrder`, which runs that writer's `write` unless a
    // later write of the drafts came first (then nothing of them is written):
    // whether it ran. Main thread; `inOrder` from any thread.
    struct UnsavedDraftsRecord {
        std::optional<JSONValue> document;
        std::function<bool(const std::function<void()>& write)> inOrder;
    };
    UnsavedDraftsRecord unsavedDraftsRecord();
    // Takes back every draft an earlier start stored: onto the canvas when
    // its workflow is open and unedited, else as its draft, behind the one
    // it has. The stored copy goes once they are back; one that does not
    // parse stays stored and is named in the banner.
    void adoptStoredDrafts(Done done = nullptr);
    // The ids of the stored drafts that did not read back.
    std::vector<std::string> unreadableDraftIDs() const;

    // ---- text typed that the document does not hold ----
    // What a person typed into a field of a step, or of the workflow's
    // settings, that the document does not hold: refused by the edit path,
    // or not committed yet. It is theirs, so it belongs to its workflow, step
    // and field: shown again only in that field, asked about at Quit (the
    // typed-text list of ui::typed names it by the field's label and the
    // step's name) and kept with the drafts for the next start, until it is
    // fixed, cleared or discarded, or its step goes.
    struct UntakenText {
        std::string workflowID;
        std::string stepID; // empty: the workflow's settings
        std::string field;  // the field's place in its form
        std::string label;  // the field's label as the person reads it
        std::string text;
        std::optional<std::string> refusal; // none: not committed yet
        bool operator==(const UntakenText&) const = default;
    };
    const std::vector<UntakenText>& untakenTexts() const noexcept { return m_untaken; }
    // The open workflow's text of `field` in `stepID`; null when none is held.
    const UntakenText* untakenText(std::string_view stepID, std::string_view field) const;
    // Holds what a field of the open workflow shows that its document does
    // not (`text` none: it shows what the document holds, and nothing is held).
    // Nothing is held for a step the document no longer has.
    void holdUntaken(const std::string& stepID, const std::string& field, const std::string& label,
                     std::optional<std::string> text, std::optional<std::string> refusal);
    // The same for a field of the settings of `workflowID`, open or not (a
    // pane of the workflow left, committing as it goes).
    void holdSettingsUntaken(const std::string& workflowID, const std::string& field,
                             const std::string& label, std::optional<std::string> text,
                             std::optional<std::string> refusal);
    // Takes over what an earlier start kept of these texts through the typed
    // text it stored (ui::typed's held list); the studio's own stored drafts
    // bring them back through adoptStoredDrafts.
    void adoptHeldUntaken();

    // ---- saving and versions ----
    // Stores the open document as the next version. While a newer version
    // is stored (newerVersionAvailable) nothing is written and the
    // newer-version question is raised instead; `done(false)`. The store
    // checks it once more as it writes: a version stored meanwhile by any
    // process raises the same question, with nothing written.
    void save(bool confirmedLoss, DoneWith done = nullptr);
    // Stores the text as version 1 of a new workflow and opens it. When its
    // id is taken (also by a workflow made elsewhere since the last listing)
    // the id becomes the first free of id-2, id-3, … in a fresh list; only
    // then is the text rewritten, in its own format.
    void saveNew(const std::string& source, const std::string& note, DoneWith done = nullptr);
    void versions(std::function<void(std::vector<VersionRow>)> done);
    std::expected<std::vector<tarq::workflow::WorkflowChange>, FormError>
    changes(const VersionRow& since) const;
    // The same against a given document (none: no change); pure, any thread.
    static std::expected<std::vector<tarq::workflow::WorkflowChange>, FormError>
    changes(const VersionRow& since, const std::optional<Document>& now);
    // Stores `version`'s text again as the newest version. Over a version
    // this window has not seen (newerVersionAvailable, or one the store finds
    // as it writes) nothing is written: the history closes and the
    // newer-version question asks about the restore; `done(false)`.
    void restore(const VersionRow& version, DoneWith done = nullptr);
    // The version a restore would store again, while the newer-version
    // question asks about that restore; none when it asks about a save.
    const std::optional<VersionRow>& newerQuestionRestore() const noexcept {
        return m_pendingRestore;
    }

    // ---- library commands ----
    void deleteWorkflow(const Row& row, Done done = nullptr);
    void duplicate(const Row& row, Done done = nullptr);
    void installTemplate(const tarq::workflow::BuiltInWorkflow& builtIn, DoneWith done = nullptr);
    void createBlank(Done done = nullptr);

    // ---- edit commands ----
    std::optional<std::string> add(const PaletteItem& item);
    void duplicateSelection();
    void groupSelectionIntoParallel();
    void wrapSelectionInForeach();
    void removeSelection();
    void deleteEdge(const Graph::Edge& edge);
    void connect(const std::string& from, const std::string& port, const std::string& to);
    void commitMove(const std::set<std::string>& ids, CanvasVector by);
    void autoLayout();
    std::optional<std::string> rename(const std::string& stepID, std::string_view newID);
    std::optional<std::string> setTool(const std::string& stepID, const std::string& toolID);
    std::optional<std::string> setArgument(const std::string& stepID, const SchemaField& field,
                                           std::string_view text);
    std::optional<std::string> setField(const std::string& stepID,
                                        const tarq::workflow::StepField& field);
    std::optional<std::string>
    update(const std::string& stepID,
           const std::function<void(tarq::workflow::WorkflowStep&)>& body);
    std::optional<std::string> updateDocument(const std::function<void(Document&)>& body);
    void toggleBreakpoint(const std::string& nodeID);

    // ---- selection ----
    void select(const std::string& nodeID, bool extend);
    void select(const CanvasRect& in, bool extend);
    void selectAll();
    void moveSelection(CanvasDirection direction);
    std::vector<std::string> siblings(const std::string& stepID) const;

    // ---- the followed run ----
    // Follows a run: live through its engine handle when this process
    // executes it, else as the store holds it. `done` runs once the stored
    // state has been read.
    // Follows the run; `run` is its handle when the caller has it, since the
    // service forgets a run's handle once it ends.
    void attach(const std::string& runID, Done done = nullptr,
                std::shared_ptr<tarq::workflow::WorkflowRun> run = nullptr);
    // Stops following; the kind, breakpoints, request and drawer stay.
    void detachRun();
    // With a workflow open and no run followed: the application's selected run
    // when it belongs to the workflow, else the workflow's newest run.
    void adoptLatestRun(Done done = nullptr);
    // Rebuilds the followed run's record, receipt and step entries from the
    // store (only filling in steps the live tracking has not seen).
    void refreshRunFromStore(Done done = nullptr);

    std::optional<RunStatus> runStatus() const;
    bool runIsLive() const;
    bool runIsDry() const;
    bool runIsPaused() const;
    bool isWaitingApproval(const std::string& stepID) const;

    // What the canvas draws now, with the gesture in progress (canvas points).
    CanvasScene scene(std::optional<CanvasConnection> connection = std::nullopt,
                      std::optional<CanvasRect> marquee = std::nullopt) const;
    // The same scene, shared: never changed while another holder keeps it, so
    // a holder compares it with a later one by address first. An edit moves
    // the model on to a scene of its own instead of copying the graph into
    // each holder's.
    std::shared_ptr<const CanvasScene>
    sharedScene(std::optional<CanvasConnection> connection = std::nullopt,
                std::optional<CanvasRect> marquee = std::nullopt);

    // Result keys folded into their step ids (the last non-empty path
    // component); of several statuses for one step the most telling wins.
    struct Aggregate {
        tarq::workflow::StepStatus status;
        int instances;
        bool operator==(const Aggregate&) const = default;
    };
    static std::map<std::string, Aggregate>
    aggregate(const std::map<std::string, tarq::workflow::StepStatus>& steps);
    static std::string stepName(const std::string& key);

    // ---- starting runs and the debugger ----
    using StartDone = std::function<void(std::optional<std::string> runID)>;
    // What a review showed the person: the version reviewed and the digest of
    // the permissions listed.
    struct ShownReview {
        std::int64_t version = 0;
        std::string digest;
        bool operator==(const ShownReview&) const = default;
    };
    // The run buttons: saves unsaved edits, then starts at once when the
    // declared permissions are accepted and no review was asked for, else
    // opens the review (runRequest). One request at a time.
    void requestRun(RunKind kind, bool alwaysReview, Done done = nullptr);
    // Starts the run, follows it and shows the drawer; `done` gets its id, or
    // nothing after a failure, which has been reported. With `shown` the run
    // starts from the reviewed version, and `accept` stores exactly the
    // permissions that review listed: once they have changed the acceptance
    // is refused and nothing starts. Accepting needs a shown review.
    void start(RunKind kind, const JSONValue::Object& parameters,
               const std::optional<ShownReview>& shown, bool accept, StartDone done = nullptr);
    // Why the last start did not start, as the person reads it; cleared by
    // the next start. Shown by the review sheet when it is open, else by the
    // banner.
    const std::optional<std::string>& startFailure() const noexcept { return m_startFailure; }
    // Sets a root variable of the live run from typed text; the message to
    // show, or none. Once the run has ended nothing is set.
    std::optional<std::string> setVariable(const std::string& name, std::string_view text);
    void pauseRun();
    void resumeRun();
    void stepOver();

    // ---- preview and scripting hooks (defined with the studio's views) ----
    // The studio screen for this model, with its panes shown.
    QWidget* studioView(QWidget* parent = nullptr);
    // The step palette with an empty query.
    QWidget* paletteView(QWidget* parent = nullptr);
    // The template gallery over the built-in templates, nothing loaded,
    // searched or installing yet.
    QWidget* templateGalleryView(QWidget* parent = nullptr);
    // The permission review of a dry run when `dryRun`, else of a plain run
    // (never a debug run), with nothing typed or reviewed yet.
    QWidget* permissionReviewView(bool dryRun, QWidget* parent = nullptr);
    // The version history of the open workflow.
    QWidget* historyView(QWidget* parent = nullptr);
    // The sheet that drafts a workflow from a description, without a draft.
    QWidget* generateView(QWidget* parent = nullptr);
    void selectNodes(std::set<std::string> ids) { setSelection(std::move(ids)); }
    // The canvas fits the graph anew when it next reports its size.
    void fitWhenShown(bool exactly);
    void showRunPanel(bool shown) { setShowDrawer(shown); }
    const std::optional<std::string>& openWorkflowID() const noexcept { return m_workflowID; }
    std::optional<RunStatus> selectedRunStatus() const { return runStatus(); }
    bool selectedRunIsLive() const { return runIsLive(); }
    std::map<std::string, tarq::workflow::StepStatus> stepStatuses() const;
    // Saves the document as a new workflow in canonical YAML with the note
    // "Generated sample", then opens it; `done` gets the save's success.
    void install(const Document& document, DoneWith done = nullptr);
    // Follows the run and shows the drawer.
    void follow(const std::string& runID, Done done = nullptr);
    // Nothing without a followed live run.
    void debuggerStepOver();
    void debuggerResume();

    // The document the initial graph and a failed load's graph are built from.
    static Document placeholderDocument();

Q_SIGNALS:
    void changed(WorkflowStudioModel::Field field);

private:
    struct InsertionTarget {
        std::optional<std::string> container;
        std::optional<std::string> branch;
    };

    template <class T> void assign(T& member, T value, Field field) {
        if (member == value)
            return;
        member = std::move(value);
        Q_EMIT changed(field);
    }
    template <class T> void assignAlways(T& member, T value, Field field) {
        member = std::move(value);
        Q_EMIT changed(field);
    }

    // Replaces the run state (a long loop's state names every instance): the
    // new one is moved in and the one it replaces freed off the main thread.
    void replaceRunState(std::optional<tarq::workflow::WorkflowRunState> state);

    std::vector<Diagnostic>
    diagnosticsWhere(const std::function<bool(const Diagnostic&)>& keep) const;
    void setDocument(const Document& document);
    // Installs a new graph (none: the graph stays) with its geometry, then
    // announces them.
    void setGraph(std::optional<Graph> graph, CanvasGeometry geometry);
    // The scene's fields besides the graph and the geometry.
    void deriveScene(CanvasScene& scene, std::optional<CanvasConnection> connection,
                     std::optional<CanvasRect> marquee) const;
    void scheduleDiagnostics();
    void failLoad(const std::string& text);
    void setRows(std::vector<Row> rows) { assign(m_rows, std::move(rows), Field::rows); }
    // The list read after one of this model's writes; older reloads read again.
    void setWrittenRows(std::vector<Row> rows) {
        ++m_libraryWrites;
        setRows(std::move(rows));
    }
    // Every draft of the workflow, the waiting ones too.
    void eraseDraft(const std::string& id);
    // Drops the untaken texts `drop` picks, then lists what is left in
    // ui::typed's held list, named as the person knows the field and step.
    void syncUntaken(const std::function<bool(const UntakenText&)>& drop = nullptr);
    // Holds `untaken` (`held`), or lets go of what its field held.
    void holdUntakenText(UntakenText untaken, bool held);
    // The untaken texts of steps the open document no longer has go.
    void pruneUntaken();
    // Runs `rename`, which renames step `from` to `to`; once it is done
    // (no refusal) the step's untaken texts follow the new id.
    std::optional<std::string>
    carryUntaken(const std::string& from, const std::string& to,
                 const std::function<std::optional<std::string>()>& rename);
    // Makes `draft` the workflow's draft; the one it had waits behind it.
    void keepDraft(const std::string& id, Draft draft);
    // Once the workflow's draft is taken, the next waiting one is offered.
    void offerNextDraft(const std::string& id);
    void saveUnsavedExcept(std::set<std::string> saved, DoneWith done);
    // Writes the drafts document (none: removes it), in the order asked.
    // A draft as it is stored for the next start.
    struct DraftText {
        std::string workflowID;
        std::string source;       // canonical YAML
        std::int64_t version = 0; // as Draft::version
    };
    // Every unsaved edit in the order unsavedDraftTexts() gives.
    std::vector<DraftText> unsavedDrafts() const;
    // With them, the untaken texts.
    void writeStoredDrafts(std::vector<DraftText> drafts, DraftsWritten done,
                           const std::vector<UntakenText>& untaken = {});
    // The document they are stored as; none when there is nothing to store.
    static std::optional<JSONValue> storedDraftsDocument(std::vector<DraftText> drafts,
                                                         const std::vector<UntakenText>& untaken);
    // As load() and open(); without `takeDraft` a draft of the workflow
    // stays a draft.
    void loadStored(const std::string& workflowID, bool takeDraft, Done done);
    void openTaking(const std::optional<std::string>& workflowID, bool takeDraft, Done done);
    // Stores through the service (busy meanwhile), refreshes the library and
    // opens what was stored, reloading it when it is the open workflow; its
    // draft goes. Failures reach the banner.
    // With `keepEdits` the open workflow's unsaved edits stay as its draft.
    void storeAndOpen(std::function<services::SavedWorkflow(services::WorkflowService&)> store,
                      bool keepEdits, DoneWith done);
    // Moves a refused document to an id free among the stored ids.
    using Rename = std::function<void(Document&, const std::set<std::string>& taken)>;
    static void renumbered(Document& document, const std::set<std::string>& taken);
    void saveNewAvoiding(const std::string& source, const std::string& note, Rename rename,
                         DoneWith done);
    // The live run's step bookkeeping (main thread). `folded` is the state's
    // steps folded; `results` the results read for the steps whose fold
    // changed since the reader last looked.
    void applyState(tarq::workflow::WorkflowRunState state,
                    const std::map<std::string, Aggregate>& folded,
                    std::map<std::string, tarq::workflow::StepResult> results);
    void note(const std::string& step, tarq::workflow::StepStatus status, Date at);
    void fill(const std::string& step, const tarq::workflow::StepResult& result);
    // A run's outcome with what the window shows of it, made off the main
    // thread: the steps folded and the newest result of each.
    struct Finished {
        tarq::workflow::WorkflowOutcome outcome;
        std::map<std::string, Aggregate> folded;
        std::map<std::string, tarq::workflow::StepResult> results;
        static Finished of(tarq::workflow::WorkflowOutcome outcome);
    };
    void finish(Finished finished);
    void noteIn(std::map<std::string, StepRunInfo>& entries, const std::string& step,
                tarq::workflow::StepStatus status, Date at) const;
    // Takes the result's output over.
    static void fillIn(std::map<std::string, StepRunInfo>& entries, const std::string& step,
                       tarq::workflow::StepResult result);
    void startFollowers(const std::string& runID);
    void stopFollowers();
    bool follows(std::uint64_t generation, const std::string& runID) const {
        return generation == m_runGeneration && m_activeRunID == runID;
    }
    InsertionTarget insertionTarget() const;
    // A canvas edit: applied, or its refusal in editMessage. True when applied.
    bool applyEdit(const std::function<Document(const Document&)>& edit);
    void restoreSnapshot(Snapshot snapshot);
    void askBeforeRestoring(const VersionRow& version);

    StudioServices m_services;

    std::vector<Row> m_rows;
    std::uint64_t m_libraryWrites = 0; // one more with every write's list
    // Reloads are numbered as asked; a list read by one asked before the
    // last one applied is older than what the library shows, and is dropped.
    std::uint64_t m_reloadsAsked = 0;
    std::uint64_t m_reloadApplied = 0;
    // The workflow the newest reload asked with one was to open, with the
    // selection then, until a reload as new or newer applies it.
    struct ReloadChoice {
        std::uint64_t number = 0;
        std::string selected;
        std::optional<std::string> asked;
    };
    std::optional<ReloadChoice> m_reloadChoice;
    bool m_libraryLoaded = false;
    std::string m_search;
    std::vector<ToolManifest> m_manifests;
    std::vector<AgentProfile> m_agents;
    std::map<std::string, ToolManifest> m_manifestByID;
    std::optional<std::string> m_workflowID;
    // Loads whose stored document has not come back yet: what the canvas
    // shows then is replaced when one does.
    int m_loadsInFlight = 0;
    std::optional<Document> m_document;
    // Holds the graph and the geometry; never null.
    std::shared_ptr<CanvasScene> m_scene;
    std::optional<Document> m_savedDocument;
    std::string m_storedSource;
    tarq::workflow::WorkflowFormat m_storedFormat = tarq::workflow::WorkflowFormat::yaml;
    std::int64_t m_loadedVersion = 0;
    std::vector<std::string> m_lossNotes;
    bool m_newerVersionAvailable = false;
    std::int64_t m_newerVersion = 0; // meaningful while m_newerVersionAvailable
    // A newer version the person chose to save on top of; the next save goes
    // over it rather than over the loaded one. Gone with the next load or save.
    std::optional<std::int64_t> m_savesOver;
    bool m_showNewerQuestion = false;
    std::optional<VersionRow> m_pendingRestore; // while the question is about a restore
    std::optional<std::string> m_loadError;
    std::vector<Diagnostic> m_diagnostics;
    bool m_isSaving = false;
    bool m_isBusy = false;
    std::optional<std::string> m_editMessage;
    std::vector<Snapshot> m_undoStack;
    std::vector<Snapshot> m_redoStack;
    std::map<std::string, Draft> m_drafts;
    // Further drafts of workflows that have one in m_drafts, each offered
    // once the one before it is taken.
    std::vector<std::pair<std::string, Draft>> m_waitingDrafts;
    // Stored drafts that did not parse: stored on as they were.
    std::vector<DraftText> m_unreadableDrafts;
    std::vector<UntakenText> m_untaken;
    // The keys under which m_untaken stands in ui::typed's held list.
    std::vector<QString> m_heldUntaken;
    // Orders the writes of the drafts document: an older one never lands last.
    ui::WriteOrder m_draftWrites;
    std::set<std::string> m_selection;
    std::optional<std::string> m_selectedEdgeID;
    CanvasViewport m_viewport;
    CanvasSize m_canvasSize;
    std::set<std::string> m_draggingIDs;
    CanvasVector m_dragTranslation;
    bool m_needsFit = true;
    bool m_fitExactly = false;
    bool m_showTemplates = false;
    bool m_showPalette = false;
    // The parallel step and its branch chosen for new steps; kept while that
    // step alone stays selected.
    std::optional<std::pair<std::string, std::string>> m_chosenBranch;
    bool m_showGenerate = false;
    bool m_showHistory = false;
    bool m_showLossConfirmation = false;
    std::optional<Row> m_pendingDelete;
    std::optional<RunKind> m_runRequest;
    std::optional<std::string> m_startFailure;
    std::set<std::string> m_breakpoints;
    // The followed run: written by the run control.
    std::optional<std::string> m_activeRunID;
    RunKind m_runKind = RunKind::run;
    std::optional<RunRecord> m_runRecord;
    std::optional<tarq::workflow::WorkflowRunState> m_runState;
    std::map<std::string, StepRunInfo> m_stepInfo;
    std::optional<tarq::workflow::WorkflowOutcome> m_runOutcome;
    std::optional<RunReceipt> m_runReceipt;
    JSONValue::Object m_runVariables;
    std::shared_ptr<tarq::workflow::WorkflowRun> m_runHandle;
    std::vector<std::jthread> m_runTasks; // the readers following the run's streams
    // One higher with every detach: what a reader posted for an earlier
    // following is dropped.
    std::uint64_t m_runGeneration = 0;
    bool m_showDrawer = false;
    bool m_isStartingRun = false;

    // The pending debounced diagnosis: restarting it cancels the wait.
    QTimer m_diagnoseTimer;
};

} // namespace tarq::features::workflow
