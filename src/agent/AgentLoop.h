#pragma once

#include "agent/AgentCheckpoint.h"
#include "agent/AgentDependencies.h"
#include "agent/AgentObserver.h"
#include "agent/AgentRunRequest.h"
#include "agent/RunControl.h"

#include "core/AgentOutcome.h"
#include "core/AgentTypes.h"
#include "core/Date.h"
#include "core/LLMMessages.h"
#include "core/LLMProvider.h"
#include "core/MemoryRecord.h"
#include "core/RunEvent.h"
#include "core/RunRecord.h"
#include "core/ToolContracts.h"
#include "core/ToolManifest.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::agent {

class AgentRuntime;

// A record as the data of an event; null when it cannot be encoded.
template <class T> JSONValue eventData(const T& value) {
    try {
        return jsonEncoding(value);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// What tool handling makes of one reply.
struct TurnResults {
    std::vector<LLMContent> contents;       // one tool result per tool use, in order
    std::optional<std::string> stopMessage; // ends the run as failed
    bool planRejected = false;              // ends the run as canceled
};

// The answer to one tool use: the result text and whether it is an error.
struct ToolReply {
    std::string text;
    bool isError = false;

    bool operator==(const ToolReply&) const = default;
};

// The state of one agent run and the steps that change it. Created, run and
// discarded by AgentRuntime::execute on the run's thread; the state is touched
// by that thread only (a reply's concurrent read-only calls run on threads of
// their own but touch none of it). The state is public so that each step can
// be driven and inspected on its own. Nothing here throws to the caller.
class AgentLoop {
public:
    AgentLoop(const AgentRuntime& runtime, AgentRunRequest request, RunControl& control,
              const AgentObserver& observer, std::stop_token stop);

    // Preparation (the request's history, or its checkpoint), the turns, and
    // finish() with the ending's status. Once per loop.
    AgentRunResult run();

    // --- events and statuses
    // Stores an event of the run, its text and data redacted. Calls no observer.
    void emit(RunEvent::Kind kind, std::string_view text, JSONValue data = nullptr);
    // The observer's onStatus, then the status event. A delegated run tells the
    // observer nothing and writes its status as a log event, so that it never
    // shows as the status of the run it works for.
    void reportStatus(RunStatus status);
    // The observer's onStatus only (a top-level run's).
    void notifyStatus(RunStatus status);

    // --- tools offered
    // The registered tools this profile and mode may use, keyed by identifier;
    // an identifier of an internal tool is left out.
    void refreshManifests();
    // The registered tools (by identifier), then the internal tools; also
    // refills the table that maps the offered names back to identifiers.
    std::vector<LLMToolSpec> offeredTools();
    // The identifier of a requested tool name: from the table of offered
    // names, else with every "__" read as ".".
    std::string toolIDFor(const std::string& name) const;
    // Drops messages without content and merges consecutive ones of one role.
    static std::vector<LLMMessage> normalized(const std::vector<LLMMessage>& messages);

    // --- checkpoints
    // Top-level runs with a store only. With `inFlight`, the copy of the
    // conversation ends with a user message holding `partial` (if any).
    void saveCheckpoint(const std::optional<ToolCall>& inFlight,
                        const std::vector<LLMContent>& partial);
    // Answers every unanswered tool use of the last assistant message with an
    // "interrupted" failure: the unknown outcome for `call`, "not started" for
    // the others.
    void closeInterruptedTurn(const ToolCall& call);

    // --- prompting
    std::vector<MemoryRecord> loadMemories();

    // --- model calls and accounts
    // One streamed call, with retries after transient provider errors. Throws
    // the last error unchanged.
    LLMResponse callModel(LLMProvider& provider, const LLMRequest& request);
    void account(const TokenUsage& reply);
    // The status that ends the run when a limit is reached (and its sentence
    // appended to errors), else nothing. Every limit counts at equality except
    // the tool-call limit: it is reached by the turn after one that asked for
    // a call beyond it (or by more calls than allowed, through delegation).
    std::optional<RunStatus> budgetStatus();
    // The override of a run the model ended (completion or final answer):
    // budgetExceeded, with the tool-call limit's sentence in errors, when it
    // asked for a call beyond the limit; else nothing.
    std::optional<RunStatus> modelEndingStatus();
    std::string toolLimitSentence() const;
    // Summarises the older history once its estimate passes the threshold;
    // trims old tool output when no summary can be had. Never throws.
    void compactIfNeeded(LLMProvider& provider);
    std::int64_t compactionThreshold() const;

    // --- tool calls
    TurnResults handle(const std::vector<LLMToolUse>& uses);
    ToolReply handleOne(const LLMToolUse& use, const std::string& toolID,
                        const std::vector<LLMContent>& partial, TurnResults& results);
    std::vector<LLMContent> runReadsInParallel(const std::vector<LLMToolUse>& uses,
                                               const std::vector<std::string>& ids);
    void record(const ToolCall& call, const ToolResult& result);
    InvocationContext invocationContext() const;
    // The refusal of a call beyond the tool-call limit (which marks the run as
    // over budget), or nothing while calls are left.
    std::optional<ToolReply> refuseBeyondToolLimit();
    // {"error":{"code":…,"message":…},"status":"failed"}
    static std::string errorJSON(std::string_view code, std::string_view message);

    // --- internal tools
    ToolReply handlePlan(const LLMToolUse& use, TurnResults& results);
    ToolReply handleComplete(const LLMToolUse& use);
    ToolReply handleAsk(const LLMToolUse& use);
    ToolReply handleRemember(const LLMToolUse& use);
    ToolReply handleDelegate(const LLMToolUse& use);
    // Guided, interactive, top level and no approved plan yet: nothing may change.
    bool planGateApplies() const;

    // --- the end
    // Verifies, settles the status (the override, when given, wins), writes the
    // closing events and clears a finished top-level run's checkpoint.
    AgentRunResult finish(std::optional<RunStatus> override);
    // The verifier model's audit of the run record; nothing when it cannot be had.
    std::optional<VerificationResult> independentReview(
        const ModelRef& model, const std::vector<VerificationResult>& verifications);
    double elapsedSeconds() const;

    // Fixed at creation.
    const AgentRuntime& rt;
    const AgentTask task;
    const AgentProfile profile;
    const std::string runID;
    const std::optional<std::string> workflowID;
    const std::optional<std::string> stepID; // copied into every event
    RunControl& control;
    const AgentObserver& observer;
    const std::int64_t depth; // 0 for a top-level run
    const Date startedAt;
    const std::chrono::steady_clock::time_point startedClock; // the wall clock's start
    const std::filesystem::path workDir;
    const std::filesystem::path artifactsDir;
    const std::stop_token stop; // the run's cancellation

    // The run's state.
    std::vector<LLMMessage> messages;
    RunUsage usage;
    std::optional<AgentPlan> plan;
    std::vector<ToolCallRecord> records;
    std::vector<Artifact> artifacts;
    std::vector<std::string> errors;
    std::vector<std::string> limitations;
    std::int64_t turn = 0;
    std::map<std::string, ToolManifest> manifests;
    std::map<std::string, std::string> offeredNames; // name in the request → identifier
    std::optional<ModelInfo> modelInfo;
    bool claimedDone = false;
    std::string finalText;
    JSONValue completionResult;
    std::vector<std::string> claimedArtifacts;
    bool planApproved = false;
    std::string lastSignature;
    std::int64_t identicalCount = 0;
    std::set<std::string> succeededConsequential;
    std::map<std::string, std::int64_t> failureCounts;
    std::int64_t delegations = 0;
    std::int64_t escalationAttempts = 0;
    std::int64_t truncationNudges = 0;
    std::optional<std::int64_t> toolLimitTurn; // first turn that asked beyond the tool-call limit

    // Made once per run by run().
    std::vector<LLMToolSpec> internalDefinitions;
    std::string systemPrompt;

private:
    std::optional<AgentRunResult> prepare();
    std::optional<AgentRunResult> stopOrBudgetEnding();
    // The end after the control's stop: timed out, or canceled with the stop's
    // message (if any) in the errors and the timeline.
    AgentRunResult endStopped(RunControl::StopReason reason);
    AgentRunResult endAfterFailedCall(const std::exception_ptr& error);
    void trimOldToolOutput(std::size_t cut);
    std::optional<AgentCheckpoint> m_resumeFrom; // let go once prepared
    InFlightResolution m_inFlight;
    std::mt19937_64 m_jitter;
};

} // namespace tarq::agent
