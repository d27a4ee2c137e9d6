#pragma once

// How a caller configures an agent run: its limits, the services it uses, and
// what it gets back.

#include "agent/AgentServices.h"

#include "core/AgentOutcome.h"
#include "core/LLMProvider.h"
#include "core/ModelTypes.h"
#include "core/RunEvent.h"
#include "core/RunReceipt.h"
#include "core/ToolContracts.h"
#include "core/ToolManifest.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace tarq::agent {

// Limits of the runtime itself, beside the task's budget. The run manager and
// the workflow service use the defaults and set only `verifier`.
struct AgentRunOptions {
    std::int64_t maxProviderAttempts = 3; // of one model call, the first included
    double retryBaseDelaySeconds = 1.0;   // doubled per attempt, with jitter
    // Estimated history size that starts compaction; absent: 0.6 of the
    // model's context window (200,000 tokens when unknown).
    std::optional<std::int64_t> compactionThresholdTokens;
    std::int64_t maxToolResultBytes = 24'000; // of a rendered tool result
    std::int64_t maxIdenticalCalls = 4;       // in a row that still run; one more stops the run
    std::optional<ModelRef> verifier;         // the independent review's model
    std::int64_t maxDelegationDepth = 2;      // delegation is offered below this depth
    std::int64_t maxOutputTokensPerTurn = 4'096;

    bool operator==(const AgentRunOptions&) const = default;
};

// Waits the given seconds between model-call attempts; a stop ends it early.
using SleepFunction = std::function<void(double seconds, std::stop_token stop)>;

// Waits max(seconds, 0) seconds, less when `stop` fires; never throws.
void defaultSleep(double seconds, std::stop_token stop);

// The services of a run. The required ones are references that outlive every
// run; an absent optional one switches its feature off. All are shared by
// concurrent runs and called from several threads at once.
struct AgentDependencies {
    ProviderResolving& providers;
    ToolInvoking& tools;
    RunEventSink& events;
    MemoryStoring* memory = nullptr;
    AgentCheckpointStoring* checkpoints = nullptr;
    UserInteracting* interaction = nullptr;
    AgentDirectory* agents = nullptr;
    std::filesystem::path artifactsRoot; // each run gets a folder named after its id
    SleepFunction sleep = defaultSleep;
};

// How a resumed run treats the tool call that was running when it stopped.
enum class InFlightResolution {
    requireReview,  // go on only when the tool is idempotent
    treatAsUnknown, // close it as interrupted and go on
};

struct AgentRunResult {
    AgentOutcome outcome;
    RunReceipt receipt;
    std::vector<LLMMessage> messages; // the conversation at the end
    std::optional<AgentPlan> plan;

    bool operator==(const AgentRunResult&) const = default;
};

} // namespace tarq::agent
