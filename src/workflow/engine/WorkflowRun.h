#pragma once

#include "workflow/engine/EngineDependencies.h"
#include "workflow/expression/ExpressionContext.h"
#include "workflow/engine/RunEventStream.h"
#include "workflow/engine/StepResult.h"
#include "workflow/engine/WorkflowCheckpoint.h"
#include "workflow/document/WorkflowDocument.h"
#include "workflow/expression/WorkflowExpressionError.h"
#include "workflow/engine/WorkflowOutcome.h"
#include "workflow/engine/WorkflowRunOptions.h"

#include "core/Cancellation.h"
#include "core/Channel.h"
#include "core/FifoSlots.h"
#include "core/JSONValue.h"
#include "core/OneShot.h"
#include "core/RunStatus.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarq::workflow {

// Executes one run of one document and owns all of its state. The engine
// makes one per run (always held by std::shared_ptr), registers it and starts
// it; callers follow it through states() and outcome() and steer it with the
// debugger controls. Every public member may be called from any thread.
//
// Each step list runs as a dependency graph: ready steps start in list order
// on the list's pool of 4 x maxConcurrentSteps workers, first in, first out (a
// lone ready step runs on the list's own thread); tool calls and agent runs of
// the whole run pass through a first-in-first-out queue of maxConcurrentSteps
// slots. The run's state sits behind one mutex that
// is never held while calling out (tools, agents, the checkpoint store, the
// sink, the approval function, the clock's sleep). A halt (cancel, time or
// budget) stops one stop source from which every step, slot wait, sleep and
// tool call takes its token. Nothing here throws: a run's problems end up in
// its outcome.
class WorkflowRun : public std::enable_shared_from_this<WorkflowRun> {
public:
    // Told the run id once the run has ended, on the run's own thread.
    using FinishHook = std::function<void(const std::string& runID)>;

    // One document being executed: the root document (frame id "") or a
    // sub-workflow.
    struct Frame {
        std::shared_ptr<const WorkflowDocument> document; // shared, never null
        JSONValue::Object params;
        JSONValue::Object vars;
        std::vector<std::string> readableRoots; // folders verify steps may inspect
    };

    // Where a step list runs: result keys are prefix + step id; expressions see
    // the views of the chain's prefixes (inner first), the frame's params and
    // vars, and the locals.
    struct Scope {
        std::string prefix; // "" at the root, otherwise ending in "/"
        std::vector<std::string> chain;
        std::string frame; // "" is the root document's frame
        JSONValue::Object locals;
        std::int64_t depth = 0; // sub-workflow nesting

        static Scope root() { return Scope{"", {""}, "", {}, 0}; }
        // A body of a container in this scope: results under `inner`, whose
        // views hide this scope's.
        Scope nested(std::string inner) const
        {
            Scope scope = *this;
            scope.chain.insert(scope.chain.begin(), inner);
            scope.prefix = std::move(inner);
            return scope;
        }
    };

    // The outcome of one attempt of a step, or of a whole container.
    struct Exec {
        StepStatus status = StepStatus::succeeded;
        JSONValue output;
        std::optional<std::string> error;
        std::optional<std::string> code; // short snake_case: "timeout", "expression"
        std::optional<std::string> note;

        static Exec success(JSONValue output) { return Exec{StepStatus::succeeded, std::move(output), {}, {}, {}}; }
        static Exec failure(StepStatus status, std::string error, std::string code)
        {
            return Exec{status, {}, std::move(error), std::move(code), {}};
        }
        static Exec canceled() { return failure(StepStatus::canceled, "canceled", "canceled"); }
    };

    // Why the run was stopped from outside the step logic. Set once.
    struct Halt {
        enum class Reason { timedOut, budget, canceled };
        Reason reason = Reason::canceled;
        std::string message; // for canceled, the reason given, often none
    };

    // Failure codes that are never retried.
    static const std::set<std::string, std::less<>>& nonRetryableCodes();

    WorkflowRun(WorkflowDocument document, WorkflowRunOptions options,
                EngineDependencies dependencies, std::optional<WorkflowCheckpoint> restored,
                FinishHook onFinished);
    // Halts a run still going and waits for its threads.
    ~WorkflowRun();
    WorkflowRun(const WorkflowRun&) = delete;
    WorkflowRun& operator=(const WorkflowRun&) = delete;

    // Starts the run once; returns at once. The run keeps itself alive until
    // it has finished.
    void start();

    // Waits for the end. Callers waiting together get equal outcomes.
    WorkflowOutcome outcome();
    // nullopt when the deadline passes first.
    std::optional<WorkflowOutcome> outcome(Deadline deadline);
    bool isFinished() const;
    // Waits until the run's own thread has let go of the run, which happens
    // just after the outcome is published; at once for a run never started.
    // A caller still holding the run then destroys it on its own thread, which
    // joins that thread, so nothing of the run outlives it (orderly shutdown,
    // tests). Never call it from a step, a hook or a sink of this run.
    void join();

    const WorkflowDocument& document() const noexcept { return *m_document; }
    bool isDryRun() const noexcept { return m_options.dryRun; }
    const std::string& runID() const noexcept { return m_runID; }
    const std::string& workflowID() const noexcept { return m_workflowID; }

    // ---- observation and the debugger ----

    WorkflowRunState state() const;
    // The sequence the next state() would carry, without building the
    // snapshot: a follower that looks now and then asks for a state only
    // once this has moved.
    std::int64_t stateSequence() const;
    // A stream of snapshots keeping the newest 256, starting with the current
    // one; closed at the end of the run (at once for a finished run). Dropping
    // the stream ends the subscription.
    std::shared_ptr<Channel<WorkflowRunState>> states();

    // Steps not yet past their gate stop there; steps already executing go on.
    void pause();
    // Lifts the pause and releases every waiting step; breakpoints stay.
    void resume();
    // Releases the first waiting step, or lets the next one to arrive pass.
    void stepOver();
    // Ends the run as canceled. A reason ("Stopped by the emergency stop.")
    // goes into the run's events as it stops and into its errors; a run
    // already halted or finishing keeps its first ending.
    void cancel(std::string reason = {});
    void setBreakpoints(std::set<std::string> stepIDs);
    void addBreakpoint(const std::string& stepID);
    void removeBreakpoint(const std::string& stepID);
    // Of the root document; empty before its frame exists.
    JSONValue::Object variables() const;
    JSONValue::Object parameters() const;
    // Sets a variable of the root document (nothing before its frame exists)
    // and logs that the debugger changed it, without the value.
    void setVariable(const std::string& name, JSONValue value);
    // The result under that key, or else the latest first-recorded result of
    // that step id.
    std::optional<StepResult> inspect(std::string_view keyOrStepID) const;

    // ---- values and texts of error routing ----

    // {"status", "output", "error" (or null), "attempts"}: a step as expressions read it.
    static JSONValue view(const StepResult& result);
    // {"stepID", "message" ("" when none), "status", "code" (or null)}: the local "error".
    static JSONValue errorValue(const StepResult& result);
    // The user-facing text of an error.
    static std::string message(const std::exception& error);
    // 30.0 as "30", 2.5 as "2.5": seconds in messages.
    static std::string trim(double seconds);
    // The first unabsorbed failure of a container's body as the container's
    // own: "<context>step '<id>' <status>: <detail>".
    static Exec containerFailure(const StepResult& inner, std::string_view context);
    // Runs `operation` against a time limit of real time (capped at a year):
    // its answer, or nullopt when the limit passed first, after `operation`
    // was stopped and has returned. A stop of `stop` reaches the operation,
    // whose answer then counts.
    static std::optional<Exec> race(double seconds,
                                    const std::function<Exec(std::stop_token)>& operation,
                                    std::stop_token stop);

private:
    // A step suspended at the debugger gate, on its own stack.
    struct GateWaiter {
        std::string stepID;
        std::string key; // the result key of the step's instance
        bool released = false;
    };
    // Which kinds of state moved since the last checkpoint written.
    struct CheckpointChanges {
        std::optional<std::int64_t> base; // sequence of the last checkpoint written
        bool parameters = false;
        std::set<std::string> results, inFlight, variables, outputs, containerState;
        std::size_t artifactsWritten = 0;
        std::size_t verificationsWritten = 0;
    };
    // Readiness of one pending step: ready when reason is absent and waiting false.
    struct Readiness {
        bool waiting = false;
        std::optional<std::string> skipReason;
    };

    // Lifecycle (WorkflowRun.cpp). Members ending in Locked need m_mutex held.
    void execute();
    void executeSteps(std::stop_token stop);
    std::optional<std::string> makeFrame(const std::string& frameID,
                                         std::shared_ptr<const WorkflowDocument> document,
                                         const JSONValue::Object& params);
    void storeLocked(const StepResult& result);
    void setHalt(Halt halt);
    bool isHaltedLocked() const { return m_halt.has_value(); }
    bool isHalted() const;
    void finish(std::optional<StepResult> failure);
    RunStatus finalStatusLocked(const std::optional<StepResult>& failure);
    StepResult runLevelFailure(std::string error) const;
    void emitEvent(RunEvent::Kind kind, std::optional<std::string> stepID, std::string_view text,
                   JSONValue data = {});
    void startWatchdog(double limitSeconds);
    // The halt of a run over its budget.maxDurationSeconds.
    static Halt durationExceeded(double limitSeconds);

    // State publication and the debugger (WorkflowRunDebugger.cpp).
    WorkflowRunState stateLocked() const;
    std::map<std::string, StepStatus> currentStepStatusesLocked() const;
    void publishLocked();
    void setStatusLocked(RunStatus status);
    void refreshStatusLocked();
    void gate(const std::string& stepID, const std::string& key);
    // The foreach items the result key `key` runs in, outermost first.
    std::vector<WorkflowListItem> listItemsLocked(std::string_view key) const;

    // Checkpoints, restore and expression contexts (WorkflowRunCheckpoints.cpp).
    void saveCheckpoint(std::optional<std::string> stepID, bool announce, bool keepWhole = false);
    // Where the checkpoint store keeps the run's events with its checkpoint
    // changes, an idempotent leaf step gets no write-ahead checkpoint once the
    // run has a stored base: a resumed run runs such a step again whether or
    // not it was marked in flight, so its start is written with its end,
    // events and all, in one transaction. The number the write-ahead
    // checkpoint would have had is used up all the same, so the numbers of
    // the checkpoints written stay as they were.
    bool writesAheadLocked(bool idempotent, bool container) const;
    void skipCheckpoint();
    WorkflowCheckpoint checkpointLocked(std::int64_t sequence) const;
    WorkflowCheckpointChange checkpointChangeLocked(std::int64_t sequence) const;
    void checkpointWrittenLocked(std::int64_t sequence);
    bool restore(const WorkflowCheckpoint& checkpoint);
    ExpressionContext contextLocked(const Scope& scope) const;
    ExpressionContext context(const Scope& scope) const;
    void setInFlightLocked(InFlightStep marker);
    void clearInFlightLocked(const std::string& key);
    void setVariableLocked(const std::string& frame, const std::string& name, JSONValue value);
    void setFrameOutputLocked(const std::string& frame, const std::string& name, JSONValue value);
    void setContainerStateLocked(const std::string& key, std::optional<JSONValue> value);

    // Scheduling (WorkflowRunScheduling.cpp).
    std::optional<StepResult> runSteps(const std::vector<WorkflowStep>& steps, const Scope& scope,
                                       std::stop_token stop);
    Readiness readinessLocked(const WorkflowStep& step, const Scope& scope,
                              std::span<const WorkflowStep* const> gates) const;
    bool blocksListLocked(const std::vector<WorkflowStep>& steps, const Scope& scope,
                          const std::set<std::string>& handlerIDs) const;
    // Threads one list runs its steps on at most; the steps beyond start first
    // in, first out as workers free up.
    std::size_t stepWorkers() const;
    static constexpr std::size_t kStepWorkersPerSlot = 4;
    // Records a finished step, announces it and writes a checkpoint. With
    // `stoppedList`, the failure stops new starts in the list of that prefix.
    void complete(const StepResult& result, const std::string* stoppedList = nullptr);
    // A failure the list does not go past: neither a success, a skip, nor absorbed.
    static bool stopsList(const StepResult& result);
    // An empty slot when the run is halted, or stopped while waiting.
    FifoSlots::Slot acquireSlot(std::stop_token stop);

    // Containers: bodies run through runSteps, each in a scope of its own
    // (WorkflowRunContainers.cpp, WorkflowRunLoop.cpp). The first unabsorbed
    // failure of a body becomes the container's; an expression error of
    // `items` or of the loop condition is thrown to dispatch.
    Exec runForeach(const ForeachStep& foreach, const WorkflowStep& step, const Scope& scope,
                    const std::string& key, std::stop_token stop);
    Exec runParallel(const ParallelStep& parallel, const Scope& scope, const std::string& key,
                     std::stop_token stop);
    Exec runLoop(const LoopStep& loop, const WorkflowStep& step, const Scope& scope,
                 const std::string& key, std::stop_token stop);
    // Drops the results under the bodies of container `key` that a resume
    // would not keep, so a container retried as a whole runs them again.
    void forgetUnkeptBodyResults(const std::string& key);

    // Execution of one step (WorkflowRunSteps.cpp).
    std::optional<StepResult> executeStep(const WorkflowStep& step, const Scope& scope,
                                          const std::vector<WorkflowStep>& siblings,
                                          std::optional<std::string> handlerKey,
                                          std::span<const std::string> handling,
                                          std::stop_token stop);
    void routeFailure(StepResult& result, const WorkflowStep& step, const Scope& scope,
                      const std::vector<WorkflowStep>& siblings,
                      std::span<const std::string> handling, std::stop_token stop);
    std::pair<Exec, std::int64_t> runWithPolicies(const WorkflowStep& step, const Scope& scope,
                                                  const std::string& key, std::stop_token stop);
    std::pair<bool, std::string> idempotencyLocked(const WorkflowStep& step) const;
    // The manifest of the tool as the run began; null for a tool unknown then.
    const ToolManifest* manifestLocked(std::string_view toolID) const;
    Exec expressionFailure(const WorkflowExpressionError& error, const WorkflowStep& step,
                           std::string_view field);
    double durationBudgetLocked() const;
    // The time limit of one attempt: absent for no limit (unset, not above 0,
    // or not finite); at most a year.
    static std::optional<double> attemptTimeLimit(const WorkflowStep& step);
    void runErrorHandlers(const std::vector<WorkflowStep>& handlers, const Scope& outer,
                          const StepResult& failure, std::stop_token stop);

    // One attempt of one step, by kind (WorkflowRunDispatch.cpp). Each runner
    // below may throw expression, tool and cancellation errors, which dispatch
    // turns into the attempt's failure.
    Exec dispatch(const WorkflowStep& step, const Scope& scope, const std::string& key,
                  std::int64_t attempt, std::stop_token stop);
    Exec dispatchKind(const WorkflowStep& step, const Scope& scope, const std::string& key,
                      std::stop_token stop);
    JSONValue resolved(const JSONValue& value, const Scope& scope) const;
    // A template's value as text: a string as it is, anything else as compact JSON.
    std::string interpolatedText(std::string_view text, const Scope& scope) const;
    static std::string textOf(const JSONValue& value);
    // Numbers compare as doubles (1 equals 1.0); other values structurally.
    static bool sameValue(const JSONValue& left, const JSONValue& right);
    // Appends the artifact unless one with its id is already there.
    void addArtifactLocked(Artifact artifact);
    void addSimulationLocked(const std::string& stepID, const std::string& note);
    // A dry run's view of a step stands in for work it did not do when the
    // step was simulated without a real answer (a tool not called or one that
    // only described its effect, an agent, an approval, a verify, a loop cut
    // short) or is a container whose body holds such a step. A delay is not a
    // stand-in: its output is what a real run gives.
    bool standsInLocked(const StepResult& result) const;
    void setStandInLocked(const std::string& prefix, const std::string& stepID, bool standsIn);
    // Whether the field's expressions read a step whose view, as the scope
    // sees it, stands in for work the dry run did not do, or a variable of the
    // scope's frame that a set or transform step filled from one.
    bool readsStandIn(std::string_view text, bool isExpressionField, const Scope& scope) const;
    // The same for every template in `value`.
    bool templatesReadStandIn(const JSONValue& value, const Scope& scope) const;
    // A set or transform step passes on what it reads: in a dry run, a result
    // or variable filled from a stand-in is as unknown as the stand-in.
    void markPassedOnLocked(const std::string& key, const std::string& frame,
                            const std::set<std::string>& unknownVariables, bool unknownResult);
    // How a dry-run call's note begins when the tool gave a real answer.
    static constexpr std::string_view kRealAnswerNote = "dry run: ";
    // Appends to the run's verifications and announces it: text "PASS "/"FAIL "
    // and `label`, redacted.
    void recordVerification(VerificationResult verification, const std::string& stepID,
                            std::string_view label, JSONValue data);

    // The kinds computed in the run itself (WorkflowRunComputedSteps.cpp).
    Exec runCondition(const ConditionStep& condition, const Scope& scope);
    Exec runSwitch(const SwitchStep& choice, const Scope& scope);
    Exec runDelay(const DelayStep& delay, const WorkflowStep& step, const Scope& scope,
                  std::stop_token stop);
    Exec runSet(const SetStep& set, const Scope& scope, const std::string& key);
    Exec runTransform(const TransformStep& transform, const Scope& scope, const std::string& key);
    Exec runNotify(const NotifyStep& notify, const WorkflowStep& step, const Scope& scope,
                   const std::string& key, std::stop_token stop);
    Exec runFail(const FailStep& failure, const Scope& scope);
    Exec runOutput(const OutputStep& output, const WorkflowStep& step, const Scope& scope);

    // The one path to a tool: dry-run rules, the tool-call budget, a slot
    // (WorkflowRunToolStep.cpp).
    Exec callTool(const std::string& toolID, JSONValue arguments, const std::string& stepID,
                  const std::string& key, std::stop_token stop);

    // Another document as a nested list with a frame of its own
    // (WorkflowRunSubworkflow.cpp).
    Exec runSubworkflow(const SubworkflowStep& subworkflow, const Scope& scope,
                        const std::string& key, std::stop_token stop);

    // Assertions about files, values and steps (WorkflowRunVerify.cpp).
    Exec runVerify(const VerifyStep& verify, const WorkflowStep& step, const Scope& scope);
    VerificationResult check(const WorkflowAssertion& assertion, const Scope& scope);

    // An agent run through AgentRunning, within what the budget leaves
    // (WorkflowRunAgentStep.cpp).
    Exec runAgent(const AgentStep& agent, const WorkflowStep& step, const Scope& scope,
                  std::stop_token stop);

    // A question to a person; a stop of `stop` (the step's time limit or a
    // halt) withdraws it (WorkflowRunApproval.cpp).
    Exec runApproval(const ApprovalStep& approval, const WorkflowStep& step, const Scope& scope,
                     std::stop_token stop);

    // Fixed at creation.
    const std::string m_runID;
    const std::string m_workflowID;
    const std::shared_ptr<const WorkflowDocument> m_document; // never null
    const WorkflowRunOptions m_options;
    const EngineDependencies m_deps;
    const std::optional<WorkflowCheckpoint> m_restored;
    const FinishHook m_onFinished;
    const Date m_startedAt;
    const std::string m_timeZone;
    const ExpressionContext::Environment m_environment;

    RunEventStream m_events; // thread-safe on its own
    FifoSlots m_slots;       // thread-safe on its own
    std::stop_source m_stop; // stopped by the halt

    // Taken before m_mutex, around building and saving one checkpoint, so that
    // checkpoints reach the store in the order of their sequence numbers.
    std::mutex m_checkpointWriteMutex;
    std::jthread m_watchdog; // the duration budget; touched only by the root thread

    mutable std::mutex m_mutex; // guards every member below
    std::condition_variable_any m_changed; // gate releases and the end of the run
    RunStatus m_status = RunStatus::queued;
    std::map<std::string, Frame> m_frames;
    std::map<std::string, JSONValue::Object> m_restoredVariables;
    std::map<std::string, StepResult> m_results;
    std::vector<std::string> m_order; // result keys in the order first recorded
    std::map<std::string, JSONValue::Object> m_views; // scope prefix, then step id
    // Dry run: scope prefix, then the ids of m_views whose view stands in.
    std::map<std::string, std::set<std::string>> m_standIns;
    // Dry run: frame, then the variables a set or transform step filled from
    // a stand-in; and the keys of such steps' results, which stand in too.
    std::map<std::string, std::set<std::string>> m_unknownVariables;
    std::set<std::string> m_passedOnStandIns;
    JSONValue::Object m_containerState;
    std::map<std::string, InFlightStep> m_inFlight;
    // The tool layer's list as the steps began, shared, not copied; sorted by
    // identifier. Null before then, and when it could not be read.
    std::shared_ptr<const std::vector<ToolManifest>> m_manifests;
    RunUsage m_usage;
    std::vector<Artifact> m_artifacts;
    std::vector<VerificationResult> m_verifications;
    std::map<std::string, JSONValue::Object> m_frameOutputs;
    std::vector<std::string> m_simulations;
    std::vector<std::string> m_errors;
    std::vector<WorkflowDiagnostic> m_diagnostics;
    std::optional<Halt> m_halt;
    bool m_anyContinued = false;
    std::set<std::string> m_handlerKeysTaken; // so two routings never share a key
    std::set<std::string> m_stoppedLists; // prefixes of lists a recorded failure stopped
    std::int64_t m_checkpointSequence = 0;
    std::optional<WorkflowCheckpoint> m_lastCheckpoint;
    CheckpointChanges m_changes;
    bool m_pauseRequested = false;
    std::set<std::string> m_breakpoints;
    std::list<GateWaiter*> m_gateWaiters; // first in, first out
    std::int64_t m_stepCredits = 0;
    std::int64_t m_busyLeaves = 0;
    std::map<std::string, std::shared_ptr<OneShot<ApprovalResponse>>> m_pendingApprovals;
    bool m_started = false;
    bool m_finishing = false;
    std::optional<WorkflowOutcome> m_finalOutcome;
    std::int64_t m_stateSequence = 0;
    std::vector<std::weak_ptr<Channel<WorkflowRunState>>> m_subscribers;
    std::thread m_root; // runs execute(); set once by start

    // Told by the root thread once it has dropped its hold on the run; shared,
    // because the run may be gone by then.
    struct RootRelease {
        std::mutex mutex;
        std::condition_variable cv;
        bool released = false; // guarded by mutex
    };
    const std::shared_ptr<RootRelease> m_rootRelease = std::make_shared<RootRelease>();
};

} // namespace tarq::workflow
