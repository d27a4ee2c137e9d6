#pragma once

#include "tools/ReplayStore.h"
#include "tools/ToolRegistry.h"

#include "core/FifoSlots.h"
#include "core/PathResolver.h"
#include "core/Redactor.h"
#include "core/RunEvent.h"
#include "core/SecurityContracts.h"
#include "core/ToolContracts.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::tools {

class Flight;
class ProgressRelay;

// Why an approval request ended without approval, in the audit trail's words:
// the person's refusal ("The user refused." or "The user refused: <reason>"),
// a stop that withdrew it (`stopped`), or nobody's answer.
std::string refusalReason(const ApprovalResponse& response, bool stopped);

// Runs every tool call of the system through one pipeline: lookup, argument
// schema, dry-run support, time limit, the tool's requirements (file paths
// made canonical, and handed to the tool's execution as what was judged),
// protected locations, the artifacts exemption, the policy's
// decision, approval, idempotent replay, the tool's concurrency slot (serial
// per tool, or one slot for all exclusive tools, first in first out), secrets
// scoped to the call, execution on a thread of its own under the time limit,
// the output schema; then completion: output bound, redaction of everything
// that leaves, grant consumption, one audit entry and one run event.
//
// invoke() never throws: every outcome is a ToolResult. It blocks its caller
// until the call ends; any number of calls may run at once from any threads.
// A call is stopped by the caller's token, cancel(runID) or cancelAll(): its
// waits end (approval, a slot, a duplicate's replay), and a running tool sees
// its context's token fire (a child process started through the runner is
// killed with its group). A tool that does not end within the unwind grace
// after a stop or its time limit is abandoned: the call ends, its slot is
// free, and the tool's late answer is dropped.
//
// The services outlive the executor and every tool it started, abandoned ones
// included. The executor lives as long as the process.
class ToolExecutor : public ToolInvoking {
public:
    struct Services {
        ToolRegistry& registry;
        PolicyDeciding& policy;
        ApprovalBroker& approvals;
        AuditSink* audit = nullptr;          // none: no audit entries
        RunEventSink* events = nullptr;      // none: no run events
        SecretResolving* secrets = nullptr;  // none: tools get no secret resolver
        Redactor& redactor = Redactor::shared();
        const PathResolver& paths = PathResolver::shared();
    };

    // Audit detail prefix of a call answered from the idempotency store.
    static constexpr std::string_view replayPrefix = "Replayed stored result: ";
    // Summaries are held to this many bytes.
    static constexpr std::size_t maxSummaryBytes = 2000;

    explicit ToolExecutor(Services services);
    ~ToolExecutor() override;
    ToolExecutor(const ToolExecutor&) = delete;
    ToolExecutor& operator=(const ToolExecutor&) = delete;

    // The registry's manifests, by identifier.
    std::vector<ToolManifest> manifests() override;
    // The same list shared, without a copy: the registry's snapshot.
    std::shared_ptr<const std::vector<ToolManifest>> manifestSnapshot() override;
    ToolResult invoke(const ToolCall& call, const InvocationContext& context,
                      std::stop_token stop) override;

    // Stops every call in flight of the run (exact id) / of every run. Waits
    // for nothing; each call ends on its own.
    void cancel(const std::string& runID);
    void cancelAll();
    // Notes why the calls now in flight are about to be stopped (the
    // emergency stop, before it stops the runs that make them): a call whose
    // approval the stop withdraws then ends canceled with this reason, since
    // nobody refused it.
    void noteStopReason(const std::string& reason);
    // The same for the calls of one run, before a Stop of that run.
    void noteStopReason(const std::string& runID, const std::string& reason);
    // Drops the run's stored results for replay.
    void forgetRun(const std::string& runID);
    // Calls between the start and the end of their pipeline.
    std::size_t inFlightCount() const;
    // Calls waiting for a serial or the exclusive slot.
    std::size_t slotWaiterCount() const;
    // Seconds a stopped or timed-out tool gets to end before it is abandoned;
    // 4 at first. Calls read it when their tool starts. Negative counts as 0.
    void setUnwindGrace(double seconds);

private:
    struct Outcome;
    class ReplayClaim;

    void pipeline(const ToolCall& call, const InvocationContext& context, Flight& flight,
                  Outcome& outcome);
    // Asks the user; false when the call ends here (outcome.result is set then).
    bool approve(const AccessRequest& access, const ApprovalRequest& request, const ToolCall& call,
                 const InvocationContext& context, Flight& flight, Outcome& outcome,
                 Confinement& confinement);
    ToolResult finish(const Outcome& outcome, const ToolCall& call,
                      const InvocationContext& context,
                      std::chrono::steady_clock::time_point started);

    std::vector<Capability> canonicalised(std::vector<Capability> capabilities,
                                          const std::string& workingDirectory) const;
    std::vector<Capability> withoutArtifacts(const std::vector<Capability>& capabilities,
                                             const InvocationContext& context) const;

    FifoSlots::Slot acquireSlot(const ToolManifest& manifest, std::stop_token stop);
    void cancelWhere(const std::function<bool(const Flight&)>& matches);

    // Hands the event on with its text and data redacted; call sites need
    // redact only what a rule of their own hides (the manifest's input keys).
    void emit(RunEvent::Kind kind, const InvocationContext& context, std::string text, JSONValue data);
    void record(AuditEntry::Kind kind, const std::string& runID, const std::string& toolID,
                std::optional<ApprovalTier> tier, std::string detail, JSONValue data);

    const Services m_services;

    ReplayStore m_replays;
    FifoSlots m_exclusiveSlot{1}; // shared by every exclusive tool

    mutable std::mutex m_mutex; // guards the members below
    double m_unwindGraceSeconds = 4.0;
    std::uint64_t m_nextFlight = 0;
    std::map<std::uint64_t, std::shared_ptr<Flight>> m_flights;
    // One slot per serial tool, made on first use and kept.
    std::map<std::string, std::unique_ptr<FifoSlots>, std::less<>> m_serialSlots;
};

} // namespace tarq::tools
