#pragma once

#include "services/AgentRunRequest.h"
#include "services/AppSettings.h"
#include "services/ApprovalCenter.h"
#include "services/InteractionCenter.h"
#include "services/LiveHub.h"
#include "services/StoreAgentDirectory.h"
#include "services/StoreCheckpoints.h"
#include "services/StoreMemory.h"
#include "services/TARQPaths.h"

#include "agent/AgentDependencies.h"
#include "agent/AgentObserver.h"
#include "agent/AgentRunRequest.h"
#include "agent/RunControl.h"

#include "tools/BackgroundQueue.h"
#include "tools/ProcessRunner.h"
#include "tools/ToolExecutor.h"

#include "security/PolicyEngine.h"

#include "persistence/TARQStore.h"

#include "core/BrowserSessions.h"
#include "core/PathResolver.h"
#include "core/RunEvent.h"

#include <expected>
#include "core/RunRecord.h"
#include "core/RunStatus.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarq::services {

// Runs one agent loop for the run manager: the real runtime, or a stand-in
// where a test's point is the manager's own logic.
class AgentExecution {
public:
    virtual ~AgentExecution() = default;
    virtual agent::AgentRunResult execute(const agent::AgentDependencies& deps,
                                          const agent::AgentRunOptions& options,
                                          agent::AgentRunRequest request,
                                          agent::RunControl& control,
                                          const agent::AgentObserver& observer,
                                          std::stop_token stop) = 0;
};

// The agent runtime itself.
class RuntimeExecution final : public AgentExecution {
public:
    agent::AgentRunResult execute(const agent::AgentDependencies& deps,
                                  const agent::AgentRunOptions& options,
                                  agent::AgentRunRequest request, agent::RunControl& control,
                                  const agent::AgentObserver& observer,
                                  std::stop_token stop) override;
};

// The shared services the run manager works with; all outlive it.
struct RunManagerServices {
    persistence::TARQStore& store;
    security::PolicyEngine& policy;
    tools::ToolExecutor& executor;
    ProviderResolving& providers;
    ApprovalCenter& approvals;
    InteractionCenter& interaction;
    BrowserSessions& browser;
    tools::ProcessRunner& runner;
    AuditSink& audit;
    TARQPaths paths;
    AgentExecution* execution = nullptr; // none: the agent runtime
};

// Where every agent run begins and ends: turns a request into a stored run,
// workspace grants and a running agent loop on a thread of its own; follows
// it live (live()), lets it be paused, steered and cancelled; and when the
// loop returns, stores the chat transcript and finalises the run (status,
// usage, redacted error, receipt, grants revoked, live stream ended).
// Workflow runs register here too, so that cancelling, waiting and the
// emergency stop treat both kinds alike.
//
// The daily spending limit holds across concurrent runs: each running agent
// run, and each running agent step of a workflow run, reserves its cost cap
// until it is finalised, and every start that can spend counts today's known
// cost and every reservation against the limit.
//
// Callable from any thread. Destroying the manager cancels its agent runs and
// waits for their threads.
class RunManager {
public:
    static constexpr std::size_t kTitleCharacters = 80;

    explicit RunManager(RunManagerServices services);
    ~RunManager();
    RunManager(const RunManager&) = delete;
    RunManager& operator=(const RunManager&) = delete;

    LiveHub& live() noexcept { return m_live; }
    StoreAgentDirectory& agents() noexcept { return m_agents; }
    StoreMemory& memory() noexcept { return m_memory; }
    StoreCheckpoints& checkpoints() noexcept { return m_checkpoints; }

    // The stored settings; a field that cannot be read keeps its default and
    // is logged, the others are kept. The defaults when there is no record
    // (or it is not an object, logged).
    AppSettings settings();
    // Throws the store's error.
    void save(const AppSettings& settings);
    // Today's known cost (finished and stored usage); 0 when unreadable.
    double spentToday();
    // Today's known cost plus the caps reserved by running agent runs and
    // agent steps, and what finished steps of unfinalised runs spent.
    double committedToday();
    // Reserves for an agent step of the workflow run `runID` what it may
    // spend of the day (at most `wantedUSD`), as a start of an agent run
    // does. Throws RunError dailyLimit when nothing is left.
    double reserveStep(const std::string& runID, double wantedUSD);
    // The step that reserved `reservedUSD` has ended having spent `spentUSD`:
    // only what it spent stays counted, until finalize stores the run's cost.
    void settleStep(const std::string& runID, double reservedUSD, double spentUSD);

    // A new run id: a UUID in upper-case text.
    static std::string newRunID();
    // The first of request, profile and settings' default whose model name is
    // not empty. Throws RunError noModel.
    static ModelRef resolveModel(const std::optional<ModelRef>& requested,
                                 const AgentProfile& profile, const AppSettings& settings);
    // The canonical form of `directory` when it can be a run's workspace (it
    // exists as a folder and is not protected); else the sentence a run that
    // is given it fails with. Throws the resolver's ToolError. Any thread.
    static std::expected<std::string, std::string> workspaceFolder(const std::string& directory);
    // The same with `paths` in place of the process's resolver.
    static std::expected<std::string, std::string> workspaceFolder(const std::string& directory,
                                                                   const PathResolver& paths);
    // Checks the folder (canonical, existing, not protected) and grants it to
    // the run with `access`; the canonical folder. Throws the resolver's
    // ToolError or RunError invalid.
    std::string grantWorkspace(WorkspaceAccess access, const std::string& directory,
                               const std::string& runID);

    // Starts the run and returns its id once its thread exists. Throws
    // RunError, the resolver's error or the store's error; nothing runs then.
    std::string startAgentRun(const AgentRunRequest& request);
    // Restarts an interrupted agent run from its last checkpoint with the
    // workspace access it had (its grants stay; none is added). Refuses a run
    // that is executing, here or in another process (RunError invalid, also
    // to the second of two concurrent resumes), and one without a checkpoint
    // or record (RunError notFound; an unfinished run without a checkpoint is
    // settled from its timeline first).
    void resumeAgentRun(const std::string& runID, agent::InFlightResolution resolution);

    // What settleUnfinished did.
    enum class Settling {
        settled,   // ended, with its timeline's end status or failed as interrupted
        executing, // here or in another process: left alone
        kept,      // finished, of another kind, absent, or it has a checkpoint
    };
    // Reads the end status an event records, if it records one.
    using EndReading = std::function<std::optional<RunStatus>(const RunEvent&)>;
    // Ends an unfinished run of `kind` that keeps no checkpoint, so that it
    // does not wait for a resume that cannot come: with the last end status
    // other than RECOVERY_REQUIRED its timeline records (through `endOf`),
    // else failed as interrupted. Claims the run first, so one executing in
    // another process is left alone; `hasCheckpoint` is asked once claimed.
    // The caller keeps its own resumes of the run out meanwhile. Never
    // throws: a store failure is logged and keeps the run.
    Settling settleUnfinished(const std::string& runID, const std::string& kind,
                              const std::function<bool()>& hasCheckpoint, const EndReading& endOf);

    agent::AgentObserver makeObserver(const std::string& runID);
    // Stores a non-terminal live status into the record of an active run,
    // unless the stored one is terminal or RECOVERY_REQUIRED. Never throws.
    void noteStatus(const std::string& runID, RunStatus status);
    // Ends a run: the final record, the receipt with one line per resolved
    // approval (all of the run's events), grants revoked, idempotent results
    // and browser session dropped, handles removed, live stream finished. A
    // RECOVERY_REQUIRED run waits for a decision instead of ending: it gets
    // no end time and its ownership is let go, so any process may resume it.
    // Never throws; failures to store are logged.
    RunRecord finalize(RunRecord record, RunStatus status, const RunUsage& usage,
                       const std::optional<std::string>& error,
                       std::optional<RunReceipt> receipt);

    // A workflow run, whose task the workflow service runs; `cancel` stops it
    // with the reason the run should record, empty when the person stopped it.
    void registerRun(const std::string& runID, std::shared_future<RunRecord> task,
                     std::function<void(const std::string& reason)> cancel);
    std::vector<std::string> activeRunIDs() const;
    bool isActive(const std::string& runID) const;
    // Stops the run, its tool calls and its waiting approvals ("The run was
    // canceled."); a run id that is not active still gets the last two. A
    // `reason` is recorded by the run as why it stopped, as the emergency
    // stop's is: the screens give kStoppedByUserReason for the person's Stop.
    void cancel(const std::string& runID, const std::string& reason = {});
    static constexpr const char* kStoppedByUserReason = "Stopped by the user.";
    // What a call waiting for approval records for a stop without a reason.
    static constexpr const char* kStoppedReason = "The run was stopped.";
    void pause(const std::string& runID);
    void resume(const std::string& runID);
    // `instructionID` is stored with the instruction once the run reads it
    // (RunControl::Instruction).
    void steer(const std::string& runID, const std::string& instruction,
               const std::string& instructionID = {});
    // The final record once the run is finalised, or the stored record of a
    // run that is not active; nothing when there is none.
    std::optional<RunRecord> wait(const std::string& runID);

    // In this order: an audit entry, every run cancelled, every tool call
    // cancelled, every child process group killed, every waiting approval
    // denied ("Emergency stop"), every question and plan review ended, every
    // browser session closed. A workflow run records kEmergencyStopReason.
    void emergencyStop();
    static constexpr const char* kEmergencyStopReason = "Stopped by the emergency stop.";
    // How many emergency stops have begun in this process: work that is not a
    // run of ours (a script of the Code section) compares it before and after
    // to tell what stopped it.
    std::uint64_t emergencyStops() const noexcept { return m_emergencyStops.load(); }
    // Every grant of every scope. Throws the store's error.
    void revokeAllGrants();
    // Marks RECOVERY_REQUIRED the unfinished runs updated before `startedAt`
    // whose owning process is gone, and settles the agent runs among them
    // that kept no checkpoint; the records still waiting for a resume, empty
    // when the store fails. `expired` as TARQStore::markInterruptedRuns.
    std::vector<RunRecord> recoverInterrupted(
        Date startedAt, persistence::TARQStore::ExpiredOwners expired =
                            persistence::TARQStore::ExpiredOwners::gone);

    // The stored part of a conversation: all of up to 80 messages; else from
    // the first user message among the last 60 that has text and carries no
    // tool traffic; else the last 2. Never a tool result without the tool
    // use it answers, nor a tool use without its result.
    static std::vector<LLMMessage> trimmed(const std::vector<LLMMessage>& messages);

private:
    struct Active {
        std::shared_ptr<agent::RunControl> control; // agent runs
        std::function<void(const std::string&)> cancel; // workflow runs
        std::shared_future<RunRecord> task;
        double reservedUSD = 0; // agent runs' cost cap, counted against the day
    };
    // The pieces of one run's loop, kept until its thread has finished.
    struct Launch {
        agent::AgentRunRequest request;
        agent::AgentRunOptions options;
        RunRecord record;
        std::optional<std::string> sessionID; // the transcript goes back here
        std::shared_ptr<agent::RunControl> control;
        agent::AgentObserver observer;
        std::promise<RunRecord> result;
    };

    // With m_spendMutex held, which the caller keeps until launch() has
    // entered the reservation, so two starts cannot both spend what is left:
    // what the run may spend of the day (at most `wantedUSD`). Throws
    // RunError dailyLimit when nothing is left.
    double reserveSpend(const AppSettings& settings, double wantedUSD);
    double committedLocked();
    void launch(Launch launch);
    // Tells the run's control, or calls its cancel action with the reason.
    void stopRun(const std::string& runID, const std::string& reason = {});
    void runTask(const std::shared_ptr<Launch>& launch, std::stop_token stop);
    std::vector<std::string> approvalLines(const std::string& runID);
    agent::AgentDependencies dependencies();
    void reapWorkers();
    // With m_resumeMutex held: settleUnfinished for an agent run.
    Settling settleAgentRun(const std::string& runID);

    RunManagerServices m_services;
    RuntimeExecution m_runtime;
    StoreAgentDirectory m_agents;
    StoreMemory m_memory;
    StoreCheckpoints m_checkpoints;
    LiveHub m_live;

    mutable std::mutex m_mutex; // guards the members below
    std::map<std::string, Active> m_active;
    // Per workflow run: its running agent steps' caps and what its finished
    // steps spent. Apart from m_active, since a step can start before the run
    // is registered.
    std::map<std::string, double> m_stepReservations;
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> m_workers;

    std::mutex m_spendMutex; // serialises the limit check with reservations
    // Serialises resuming and settling agent runs, so that the check that a
    // run is not active here and its claim and launch are one step.
    std::mutex m_resumeMutex;
    std::atomic<std::uint64_t> m_emergencyStops = 0;

    tools::BackgroundQueue m_statusNotes; // last: stopped before the rest goes
};

} // namespace tarq::services
