#pragma once

// The two interfaces that divide the tool world: TARQTool, which every tool
// implements, and ToolInvoking, which the one tool executor implements for
// everybody who wants a tool run. Callers never reach a tool directly: they
// hand a ToolCall and an InvocationContext to ToolInvoking::invoke, and the
// executor, after its checks, hands the tool a ToolInput and a
// ToolExecutionContext.

#include "core/AccessRequest.h"
#include "core/Coding.h"
#include "core/JSONValue.h"
#include "core/Permissions.h"
#include "core/SecurityContracts.h"
#include "core/ToolInput.h"
#include "core/ToolManifest.h"
#include "core/ToolResult.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq {

class RunEventSink;

// One request to run a tool, as callers make it and checkpoints store it.
// JSON form: "id", "toolID", "arguments", "dryRun", and "idempotencyKey" only
// when present.
struct ToolCall {
    std::string id;     // names the call in events, audit entries and records
    std::string toolID; // "family.action"
    JSONValue arguments;
    bool dryRun = false;
    std::optional<std::string> idempotencyKey; // marks repeated submissions of the same call

    bool operator==(const ToolCall&) const = default;
};
TARQ_CODABLE(ToolCall, id, toolID, arguments, dryRun, idempotencyKey);

// Receives live output of a call: the call's id and the piece, already
// redacted. May be called from any thread, two at once included.
using InvocationProgress = std::function<void(const std::string& callID, const ToolProgress&)>;
// A tool's channel for live output. May be called from any thread.
using ToolProgressHandler = std::function<void(const ToolProgress&)>;

// What a caller of ToolInvoking::invoke says about the run the call belongs to.
// Paths are absolute. Neither compared nor encoded.
struct InvocationContext {
    std::string runID;
    std::optional<std::string> workflowID; // absent for a run of no workflow
    ExecutionMode mode = ExecutionMode::quick;
    std::string workingDirectory;
    std::string artifactsDirectory; // where tools put what they produce
    double maxToolSeconds = 600;    // the caller's cap on one call
    InvocationProgress progress = [](const std::string&, const ToolProgress&) {};
    // Where the tool layer writes the call's events (requested, approvals,
    // finished); its own sink when null. A workflow run passes its event
    // stream, so they reach the timeline in order with the run's own and are
    // written together with them.
    std::shared_ptr<RunEventSink> events;
};

// What a tool receives for one call besides its input. Neither compared nor
// encoded.
struct ToolExecutionContext {
    std::string runID;
    std::string callID; // the ToolCall's id
    std::optional<std::string> workflowID;
    ExecutionMode mode = ExecutionMode::quick;
    std::string workingDirectory;
    std::string artifactsDirectory;
    double timeoutSeconds = 60; // this call's limit (callTimeLimit)
    // The folders and hosts the run may use; tools confine their child processes to it.
    Confinement confinement;
    // Resolves the secret references this call declared; null when none is available.
    std::shared_ptr<SecretResolving> secrets;
    // Never empty; a piece reaches the caller redacted.
    ToolProgressHandler progress = [](const ToolProgress&) {};
    // Fires on time-out, cancellation of the call or its run, and emergency stop;
    // a tool then stops promptly (passing it on to ProcessRunner::run and
    // SecretResolving::secret), returning or throwing CancellationError.
    std::stop_token stop;
    // What the executor judged for this call: the requirements' capabilities
    // with their file paths made canonical, as the policy and the user saw
    // them. A tool that acts on paths acts only on these, refusing a path that
    // resolves elsewhere by the time it runs. Absent while the requirements
    // are worked out, and for a tool run without the executor.
    std::optional<std::vector<Capability>> judged;
};

// The time limit of one call in seconds: the smaller of the manifest's
// defaultTimeoutSeconds and the caller's cap, shortened (never lengthened) by
// an argument "timeoutSeconds" holding a number or integer above 0. Any other
// value of that key, and arguments that are no object, change nothing.
double callTimeLimit(const ToolManifest& manifest, const JSONValue& arguments,
                     double maxToolSeconds);

// What every tool implements. Tools are shared by all runs: requirements and
// execute may run on several threads at once unless the manifest's concurrency
// says otherwise.
class TARQTool {
public:
    virtual ~TARQTool() = default;

    // Must equal manifest().identifier; the registry refuses a tool where it does not.
    virtual std::string identifier() const { return manifest().identifier; }
    // Constant for the tool's life and free of problems().
    virtual const ToolManifest& manifest() const = 0;
    // What this call needs, worked out from the input alone before the policy
    // decides and before any approval; it must have no effect, since the call
    // may be refused. context.secrets is null here. May throw; a ToolError
    // becomes the call's status and failure.
    virtual ToolRequirements requirements(const ToolInput& input,
                                          const ToolExecutionContext& context) const = 0;
    // Does the work; called only once the call is allowed, and never for a dry
    // run when the manifest does not support dry runs. A dry run is answered
    // with ToolResult::simulated and no effect. Failures are returned as a
    // result or thrown (a ToolError becomes its status and failure,
    // CancellationError the canceled status, anything else failed "internal").
    // Artifacts go below context.artifactsDirectory; live output through
    // context.progress. A stop of context.stop asks the tool to end promptly;
    // one that does not is abandoned after the executor's grace and its answer
    // dropped.
    virtual ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const = 0;
};

// What the tool executor implements for the agent runtime, the workflow engine
// and the script workbench. Callable from any thread, any number of calls at once.
class ToolInvoking {
public:
    virtual ~ToolInvoking() = default;

    // The manifests of every registered tool, sorted by identifier.
    virtual std::vector<ToolManifest> manifests() = 0;
    // The same list, immutable and shared with every caller, so that a reader
    // that keeps it copies nothing. By default a list of its own from
    // manifests(); an implementation that keeps one to share returns that.
    virtual std::shared_ptr<const std::vector<ToolManifest>> manifestSnapshot();
    // Runs one call and blocks until it ends. Never throws: an unknown tool,
    // invalid arguments, a refusal, a missing approval, a time-out, a stop of
    // `stop` and an error of the tool all come back as a result with their
    // status and failure.
    virtual ToolResult invoke(const ToolCall& call, const InvocationContext& context,
                              std::stop_token stop) = 0;
};

} // namespace tarq
