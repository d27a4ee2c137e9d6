#pragma once

#include "services/ApprovalCenter.h"
#include "services/InteractionCenter.h"
#include "services/ProviderHub.h"
#include "services/RunManager.h"
#include "services/StoreScheduleStore.h"
#include "services/TARQPaths.h"
#include "services/WorkflowRecords.h"

#include "workflow/document/WorkflowCodec.h"
#include "workflow/document/WorkflowDocument.h"
#include "workflow/engine/WorkflowEngine.h"
#include "workflow/engine/WorkflowOutcome.h"
#include "workflow/engine/WorkflowRun.h"

#include "tools/ToolExecutor.h"

#include "security/PolicyEngine.h"

#include "persistence/TARQStore.h"
#include "persistence/WorkflowRow.h"

#include "core/Capability.h"
#include "core/JSONValue.h"
#include "core/ModelTypes.h"
#include "core/RunReceipt.h"

#include <condition_variable>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tarq::services {

// The shared services the workflow service works with; all outlive it.
struct WorkflowServiceDependencies {
    persistence::TARQStore& store;
    security::PolicyEngine& policy;
    tools::ToolExecutor& executor;
    RunManager& runs;
    ProviderHub& providers;
    ApprovalCenter& approvals;
    InteractionCenter& interaction;
    TARQPaths paths;
    AuditSink* audit = nullptr; // where approval steps record their answers; none: unrecorded
};

// What the scheduler makes of workflow changes. The scheduler's hosting sets
// it; until then nothing follows the changes.
class WorkflowScheduleHooks {
public:
    virtual ~WorkflowScheduleHooks() = default;
    // The schedules of the workflow follow the document's triggers.
    virtual void syncSchedules(const std::string& workflowID,
                               const workflow::WorkflowDocument& document) = 0;
    // The stored schedules changed behind the scheduler's back.
    virtual void storeDidChange() = 0;
    // Stops this process's scheduler, if it runs one.
    virtual void stop() = 0;
};

// Keeps automation documents as numbered versions in the store, diagnoses
// them, reviews and records the permissions they declare, runs them on the
// engine (one fresh engine per run) with receipts, and drafts new ones from a
// description. Every saved workflow, version, acceptance and schedule lives
// in the store; the service keeps only the handles of the runs it started.
//
// Callable from any thread. Operations throw RunError with the texts a user
// reads, and pass on the store's and the codec's errors unchanged, as each
// operation says. Destroying the service cancels its runs and waits for them.
class WorkflowService {
public:
    explicit WorkflowService(WorkflowServiceDependencies dependencies);
    ~WorkflowService();
    WorkflowService(const WorkflowService&) = delete;
    WorkflowService& operator=(const WorkflowService&) = delete;

    StoreScheduleStore& scheduleStore() noexcept { return m_scheduleStore; }
    // The scheduler's side of workflow changes; null: none.
    void setScheduling(std::shared_ptr<WorkflowScheduleHooks> scheduling);
    // Stops this process's scheduler, if any. Never throws.
    void stopScheduler();

    // ---- saved workflows

    // Most recently updated first; empty when the store fails.
    std::vector<persistence::WorkflowRow> list();
    // The version's text (current when absent). Throws RunError notFound
    // ("Workflow <id> was not found.") or the store's error.
    std::string source(const std::string& workflowID,
                       std::optional<std::int64_t> version = std::nullopt);
    // The parsed version; the same errors, and the codec's parse error.
    workflow::WorkflowDocument document(const std::string& workflowID,
                                        std::optional<std::int64_t> version = std::nullopt);
    // Newest first; empty when the store fails.
    std::vector<persistence::WorkflowVersionRow> versions(const std::string& workflowID);
    // Against the registered tools, the agent names and the stored workflows.
    // Never throws.
    workflow::WorkflowDiagnosis diagnose(const std::string& source, workflow::WorkflowFormat format);
    // Stores a new version (the text's metadata.id chooses the workflow).
    // Throws RunError invalid "The workflow has errors and was not saved: line
    // <n>: <message>" (or "…saved.") and the store's errors. A changed
    // permissions block revokes the acceptance. With `seenVersion`, the
    // version the text was edited from, a workflow that stands at another
    // version (whichever process stored it) is left as it is: RunError
    // newerVersion names the version stored, and nothing is written.
    SavedWorkflow save(const std::string& source, workflow::WorkflowFormat format,
                       const std::string& note = "",
                       std::optional<std::int64_t> seenVersion = std::nullopt);
    // Stores version 1 of a new workflow, never over an existing one: the id
    // check and the insert are one store transaction, so a workflow another
    // process made meanwhile is kept. Throws RunError alreadyExists ("A
    // workflow with the id “<id>” already exists.") with nothing written, and
    // save's errors.
    SavedWorkflow saveNew(const std::string& source, workflow::WorkflowFormat format,
                          const std::string& note = "");
    // Revokes the acceptance, removes the schedules, then deletes the
    // workflow with its versions; throws the store's error for the last step.
    void deleteWorkflow(const std::string& workflowID);
    // Saves the built-in example; RunError notFound "Template <slug> …".
    SavedWorkflow installBuiltIn(const std::string& slug);
    persistence::BundleSummary exportBundle(const std::filesystem::path& to);
    // What importBundle would change now; the store's errors for a bad file.
    persistence::BundlePreview previewBundle(const std::filesystem::path& from);
    // Reads and checks the file and plans its import against what is stored
    // now, for the person to confirm; the store's errors for a bad file.
    persistence::PreparedImport prepareImport(const std::filesystem::path& from);
    // Carries out the plan the person confirmed, with documents overwritten.
    // When it replaces stored documents, a database backup is written first
    // to the data folder's "backups" (named in `backupFile`; the copies made
    // before imports are pruned to the newest ten). When the store no longer
    // holds what the plan was made against, nothing is written and the plan
    // made now is given, to be asked about again. A stop before the commit
    // throws CancellationError, and a failure the store's error: nothing is
    // changed, and the backup is removed. Once committed nothing fails it:
    // the workflows it adds or changes are checked, those that do not pass
    // named in `invalidWorkflows`, those it could not check counted.
    std::expected<persistence::BundleSummary, persistence::PreparedImport>
    importPrepared(const persistence::PreparedImport& confirmed,
                   const persistence::ImportProgressCallback& progress = nullptr,
                   std::stop_token stop = {});
    // prepareImport then importPrepared of whatever is stored when it writes.
    persistence::BundleSummary importBundle(const std::filesystem::path& from);

    // ---- permissions

    // The run parameters: provided values checked, defaults filled. Throws
    // RunError invalid "Parameters are not valid: <why>".
    static JSONValue::Object resolvedParameters(const workflow::WorkflowDocument& document,
                                                const JSONValue::Object& provided);
    // The capabilities the document declares with these parameters.
    static std::vector<Capability> capabilities(const workflow::WorkflowDocument& document,
                                                const JSONValue::Object& parameters);
    // SHA-256 (lower-case hex) of the capabilities' display strings, sorted
    // and joined with line feeds; order-independent.
    static std::string digest(const std::vector<Capability>& capabilities);
    // What accepting would store, whether the stored acceptance matches, and
    // the current version and capabilities' digest the review was made for.
    PermissionReview permissionReview(const std::string& workflowID,
                                      const JSONValue::Object& parameters);
    // Stores an acceptance of the capabilities with these values: fresh
    // workflow grants, then the record. It replaces only an earlier acceptance
    // of the same capabilities (its grants revoked); the workflow's
    // acceptances for other values stand beside it.
    // `reviewedDigest` is the review's digest the user saw; when the current
    // capabilities differ from it, nothing is revoked or stored and RunError
    // invalid (permissionsChangedText) is thrown. Throws like the review, and
    // the store's error for the record.
    void acceptPermissions(const std::string& workflowID, const JSONValue::Object& parameters,
                           const std::string& reviewedDigest);
    // Never throws; nothing to revoke is fine. True when a grant or the
    // acceptance was withdrawn.
    bool revokeAcceptance(const std::string& workflowID);
    // The stored acceptances; nothing when absent or unreadable.
    std::optional<AcceptedPermissions> acceptance(const std::string& workflowID);
    // Whether an acceptance of the capabilities with `digest` stands: stored,
    // and each grant it stored still active. Never throws.
    bool acceptanceStands(const std::string& workflowID, const std::string& digest);

    // ---- runs

    // A new engine over the shared services and today's settings.
    std::unique_ptr<workflow::WorkflowEngine> makeEngine();
    // Records and starts a run; its id once it is going. Throws RunError
    // notFound / dailyLimit / invalid (permissions not accepted for these
    // parameters, see permissionsNotAcceptedText; only for a run that cannot
    // ask, see WorkflowRunRequest::canAsk), and the store's, codec's and file
    // system's errors; nothing is stored then, except for a scheduled run
    // refused for want of an acceptance: an ended record says it waits for
    // the person (see recordUnanswered).
    std::string startRun(const WorkflowRunRequest& request);
    // startRun, with the run itself, which stays readable after it ends, when
    // handle() no longer finds it: a quick run can end before its starter looks.
    struct StartedRun {
        std::string id;
        std::shared_ptr<workflow::WorkflowRun> run;
    };
    StartedRun start(const WorkflowRunRequest& request);
    // The live run this service started or resumed; null once closed.
    std::shared_ptr<workflow::WorkflowRun> handle(const std::string& runID);
    // Continues an interrupted run from its stored checkpoint. Throws RunError
    // notFound "A checkpoint for this run …" when there is none (a record
    // left unfinished without one is settled from its timeline first), and
    // RunError invalid when the run is executing here or elsewhere, or ended.
    void resumeRun(const std::string& runID,
                   const std::map<std::string, workflow::InFlightResolution>& resolutions);
    // The receipt of a finished run from its outcome and stored tool events.
    RunReceipt buildReceipt(const workflow::WorkflowOutcome& outcome, const std::string& title,
                            const std::string& objective);
    // Marks the runs of ended processes RECOVERY_REQUIRED (the run manager's
    // recovery) and settles the workflow runs among them that kept no
    // checkpoint; the records still waiting for a resume.
    std::vector<RunRecord> recoverInterrupted(
        Date startedAt, persistence::TARQStore::ExpiredOwners expired =
                            persistence::TARQStore::ExpiredOwners::gone);
    // Ends a workflow run whose record is unfinished but that kept no
    // checkpoint: the end status its timeline recorded, else failed as
    // interrupted. False when the run is executing or there is nothing to settle.
    bool settleWithoutCheckpoint(const std::string& runID);

    // ---- drafting

    // Asks one model for a document for the objective, with one repair round
    // when the answer has errors; books the cost as a run. Throws RunError
    // noModel / dailyLimit, and the provider's errors.
    DraftResult generate(const std::string& objective,
                         const std::optional<ModelRef>& model = std::nullopt);
    // The answer trimmed, without a surrounding code fence, ending in one line feed.
    static std::string stripFence(const std::string& text);
    // The tool lines of the drafting instructions.
    static std::string toolCatalogue(const std::vector<ToolManifest>& manifests);
    static const std::string& draftingInstructions();

    // The refusal of an acceptance whose review no longer holds.
    static constexpr const char* permissionsChangedText =
        "The declared permissions changed. Review them again.";
    // The record of a scheduled run refused for want of an acceptance of
    // these values, which the notifications and the Runs list show.
    static std::string scheduledRunNeedsReviewText(const JSONValue::Object& values);
    // The refusal of a run whose acceptance does not match.
    static constexpr const char* permissionsNotAcceptedText =
        "The permissions this workflow declares for these parameters have not been accepted. "
        "Review and accept them before running it.";

private:
    struct Started;
    // The diagnosis of a text about to be stored; RunError invalid for errors.
    workflow::WorkflowDiagnosis diagnoseForSave(const std::string& source,
                                                workflow::WorkflowFormat format);
    // The schedules follow the saved document's triggers.
    void followTriggers(const std::string& workflowID, const workflow::WorkflowDocument& document);
    // Fills the checks' part of an import's summary; never throws.
    void checkImported(const persistence::StoreBundle& bundle, persistence::BundleSummary& summary,
                       const persistence::ImportProgressCallback& progress) noexcept;
    persistence::WorkflowVersionRow versionRow(const std::string& workflowID,
                                               std::optional<std::int64_t> version);
    // Every acceptance of the workflow, newest first; none when unreadable.
    std::vector<PermissionAcceptance> acceptances(const std::string& workflowID);
    // The workflow's grants in any state; none when unreadable (logged).
    std::vector<PermissionGrant> grantsOf(const std::string& workflowID);
    // Revokes the active grants of `replaced`, one of `all`. Never throws.
    void revokeGrantsOf(const std::string& workflowID, const PermissionAcceptance& replaced,
                        const std::vector<PermissionAcceptance>& all);
    // Stores an ended BLOCKED_PERMISSION record for a scheduled run refused
    // for want of an acceptance of `values`, unless one of the workflow's
    // newest runs is that record already. Never throws.
    void recordUnanswered(const persistence::WorkflowVersionRow& row, const std::string& name,
                          const std::string& trigger, const JSONValue::Object& values);
    // Checks the acceptance against this run's capabilities; throws RunError invalid.
    void requireAcceptance(const workflow::WorkflowDocument& document,
                           const JSONValue::Object& parameters);
    // Observes and finishes a run on a thread of its own, then registers it.
    void follow(const std::shared_ptr<workflow::WorkflowRun>& run, RunRecord record,
                std::string objective, bool publishStates);
    void reap();
    // Stores the drafting's run record so that its cost counts; never throws.
    void bookDraft(const std::string& objective, const ModelRef& model, const TokenUsage& usage,
                   RunStatus status);

    WorkflowServiceDependencies m_deps;
    StoreScheduleStore m_scheduleStore;

    std::mutex m_mutex; // guards the members below
    std::shared_ptr<WorkflowScheduleHooks> m_scheduling;
    std::map<std::string, std::shared_ptr<workflow::WorkflowRun>> m_handles;
    std::map<std::string, std::jthread> m_finishers; // by run id, joined when reaped
    std::vector<std::string> m_finished;             // finishers that have returned
    std::mutex m_resumeMutex; // one resume decision at a time in this process
};

} // namespace tarq::services
