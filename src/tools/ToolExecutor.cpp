#include "tools/ToolExecutor.h"

#include "tools/ProgressRelay.h"
#include "tools/ScopedSecretResolver.h"
#include "tools/ToolCompletion.h"
#include "tools/ToolFlight.h"

#include "core/Cancellation.h"
#include "core/Coding.h"
#include "core/Date.h"
#include "core/Log.h"
#include "core/ToolError.h"
#include "core/UUID.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string_view>
#include <utility>

namespace tarq::tools {

namespace {

const Logger& log() {
    static const Logger logger("tools");
    return logger;
}

// The descriptions of the first `count` violations, joined by "; ".
std::string describe(const std::vector<SchemaViolation>& violations, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < violations.size() && index < count; ++index) {
        if (index > 0)
            text += "; ";
        text += violations[index].description();
    }
    return text;
}

bool isFileCapability(const Capability& capability) {
    return capability.is<Capability::FileRead>() || capability.is<Capability::FileWrite>() ||
           capability.is<Capability::FileDelete>();
}

JSONValue displayStrings(const std::vector<Capability>& capabilities) {
    JSONValue::Array texts;
    for (const auto& capability : capabilities)
        texts.emplace_back(capability.displayString());
    return texts;
}

void appendOnce(std::vector<std::string>& list, std::string_view entry) {
    if (std::find(list.begin(), list.end(), entry) == list.end())
        list.emplace_back(entry);
}

// Rule W: what an authorised call needs becomes part of the confinement its
// child processes get.
void widen(Confinement& confinement, const std::vector<Capability>& capabilities) {
    for (const auto& capability : capabilities) {
        if (capability.is<Capability::FileRead>())
            appendOnce(confinement.readRoots, capability.scope());
        else if (capability.is<Capability::FileWrite>() || capability.is<Capability::FileDelete>())
            appendOnce(confinement.writeRoots, capability.scope());
        else if (capability.is<Capability::Network>())
            appendOnce(confinement.networkHosts, capability.scope());
        else if (capability.is<Capability::Browser>())
            appendOnce(confinement.browserHosts, capability.scope());
    }
}

std::string answerName(const ApprovalResponse& response) {
    return std::visit([](const auto& answer) { return std::string(answer.caseName); },
                      response.value());
}

AuditEntry::Kind auditKind(ToolStatus status) {
    switch (status) {
    case ToolStatus::succeeded:
    case ToolStatus::simulated:
        return AuditEntry::Kind::toolExecuted;
    case ToolStatus::denied:
    case ToolStatus::notApproved:
        return AuditEntry::Kind::toolDenied;
    case ToolStatus::failed:
    case ToolStatus::blockedPermission:
    case ToolStatus::timedOut:
    case ToolStatus::canceled:
    case ToolStatus::invalidInput:
    case ToolStatus::unsupported:
        return AuditEntry::Kind::toolFailed;
    }
    std::unreachable();
}

} // namespace

struct ToolExecutor::Outcome {
    ToolResult result;
    std::shared_ptr<const TARQTool> tool; // null when the tool was not found
    const ToolManifest* manifest = nullptr; // the tool's; null when not found
    std::optional<ApprovalTier> tier;
    std::vector<Capability> capabilities; // as required, file paths canonical
    std::vector<std::string> grantIDs;
    std::optional<JSONValue> redactedArguments; // with the manifest's keys
    bool executed = false;
    bool replayed = false;
};

// Holds a replay key whose first call this is, and settles it when the call ends.
class ToolExecutor::ReplayClaim {
public:
    ReplayClaim(ReplayStore& store, std::string runID, std::string key)
        : m_store(store), m_runID(std::move(runID)), m_key(std::move(key)) {}
    ReplayClaim(const ReplayClaim&) = delete;
    ReplayClaim& operator=(const ReplayClaim&) = delete;
    ~ReplayClaim() { m_store.settle(m_runID, m_key); }

    void store(const ToolResult& result) { m_store.store(m_runID, m_key, result); }

private:
    ReplayStore& m_store;
    const std::string m_runID;
    const std::string m_key;
};

ToolExecutor::ToolExecutor(Services services) : m_services(services) {}

ToolExecutor::~ToolExecutor() = default;

std::vector<ToolManifest> ToolExecutor::manifests() {
    return m_services.registry.manifests();
}

std::shared_ptr<const std::vector<ToolManifest>> ToolExecutor::manifestSnapshot() {
    return m_services.registry.manifestSnapshot();
}

ToolResult ToolExecutor::invoke(const ToolCall& call, const InvocationContext& context,
                                std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    auto flight = std::make_shared<Flight>(context.runID);
    std::uint64_t flightID = 0;
    {
        std::lock_guard lock(m_mutex);
        flightID = ++m_nextFlight;
        m_flights.emplace(flightID, flight);
    }
    Outcome outcome;
    {
        std::stop_callback onStop(stop, [&flight] { flight->cancel(); });
        try {
            pipeline(call, context, *flight, outcome);
        } catch (...) {
            outcome.result = resultFor(std::current_exception());
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_flights.erase(flightID);
    }
    try {
        return finish(outcome, call, context, started);
    } catch (...) {
        log().fault("completing call {} of {} failed", call.id, call.toolID);
        return resultFor(std::current_exception());
    }
}

void ToolExecutor::pipeline(const ToolCall& call, const InvocationContext& context, Flight& flight,
                            Outcome& outcome) {
    auto& redactor = m_services.redactor;
    auto tool = m_services.registry.tool(call.toolID);
    if (!tool) {
        emit(RunEvent::Kind::toolRequested, context, call.toolID,
             JSONValue::object({{"callID", call.id},
                                {"toolID", call.toolID},
                                {"arguments", redactor.redact(call.arguments, {})}}));
        outcome.result = ToolResult::fromFailure(
            ToolStatus::failed, {"not_found", "Unknown tool " + call.toolID,
                                 "Use one of the registered tool identifiers.", false});
        return;
    }

    const ToolManifest& manifest = tool->manifest();
    const std::string& identifier = manifest.identifier;
    outcome.tool = tool;
    outcome.manifest = &manifest;
    outcome.tier = manifest.defaultTier;
    const JSONValue& arguments =
        outcome.redactedArguments.emplace(redactor.redact(call.arguments, manifest.redactedInputKeys));
    emit(RunEvent::Kind::toolRequested, context, identifier,
         JSONValue::object({{"callID", call.id},
                            {"toolID", identifier},
                            {"arguments", arguments},
                            {"tier", encode(manifest.defaultTier)},
                            {"dryRun", call.dryRun}}));

    if (const auto violations = manifest.inputSchema.validate(call.arguments); !violations.empty())
        throw ToolError::invalidInput("Arguments do not match the schema of " + identifier + ": " +
                                      describe(violations, 8));
    if (call.dryRun && !manifest.supportsDryRun)
        throw ToolError::unsupported(identifier + " does not support dry runs; nothing was executed");
    const double limit = callTimeLimit(manifest, call.arguments, context.maxToolSeconds);

    auto relay = std::make_shared<ProgressRelay>(redactor, call.id, context.progress);
    struct CloseRelay {
        ProgressRelay& relay;
        ~CloseRelay() { relay.close(); }
    } closeRelay{*relay};
    ToolExecutionContext toolContext{
        .runID = context.runID,
        .callID = call.id,
        .workflowID = context.workflowID,
        .mode = context.mode,
        .workingDirectory = context.workingDirectory,
        .artifactsDirectory = context.artifactsDirectory,
        .timeoutSeconds = limit,
        .confinement = m_services.policy.confinement(context.runID, context.workflowID),
        .secrets = nullptr,
        .progress = ProgressRelay::handler(relay),
        .stop = flight.stopToken(),
    };
    ToolInput input{call.arguments, call.dryRun, call.idempotencyKey};

    auto requirements = tool->requirements(input, toolContext);
    requirements.capabilities =
        canonicalised(std::move(requirements.capabilities), context.workingDirectory);
    outcome.tier = requirements.tier;
    outcome.capabilities = requirements.capabilities;
    toolContext.judged = requirements.capabilities;

    for (const auto& capability : requirements.capabilities) {
        if (!isFileCapability(capability) || !m_services.paths.isProtected(capability.scope()))
            continue;
        auto message = identifier + " targets a protected location (" +
                       m_services.paths.display(capability.scope()) + ") that no grant can cover";
        record(AuditEntry::Kind::policyViolation, context.runID, identifier, requirements.tier,
               redactor.redact(message),
               JSONValue::object(
                   {{"callID", call.id}, {"capability", capability.displayString()}}));
        throw ToolError::permissionDenied(std::move(message));
    }

    const AccessRequest access{
        .runID = context.runID,
        .callID = call.id,
        .workflowID = context.workflowID,
        .toolID = identifier,
        .capabilities = withoutArtifacts(requirements.capabilities, context),
        .tier = requirements.tier,
        .sideEffect = manifest.sideEffect,
        .mode = context.mode,
        .summary = redactor.redact(requirements.summary),
        .argumentsPreview = arguments,
        .dryRun = call.dryRun,
    };
    const auto decision = m_services.policy.evaluate(access);
    if (const auto* denial = decision.as<PolicyDecision::Deny>())
        throw ToolError::permissionDenied("Policy refused " + identifier + ": " + denial->reason);
    if (const auto* allowed = decision.as<PolicyDecision::Allow>()) {
        outcome.grantIDs = allowed->grantIDs;
    } else if (!approve(access, decision.as<PolicyDecision::NeedsApproval>()->request, call,
                        context, flight, outcome, toolContext.confinement)) {
        return;
    }
    widen(toolContext.confinement, requirements.capabilities);

    if (flight.isCanceled())
        throw ToolError::canceled();

    std::optional<ReplayClaim> claim;
    if (call.idempotencyKey) {
        auto key = context.runID + '\x1f' + identifier + '\x1f' + *call.idempotencyKey;
        auto turn = m_replays.claim(context.runID, key, flight.stopToken());
        switch (turn.kind) {
        case ReplayStore::Turn::Kind::replay:
            outcome.result = std::move(*turn.stored);
            outcome.replayed = true;
            return;
        case ReplayStore::Turn::Kind::canceled:
            throw ToolError::canceled();
        case ReplayStore::Turn::Kind::first:
            claim.emplace(m_replays, context.runID, std::move(key));
            break;
        }
    }

    // Declared after the claim, so the slot is given back before the key is settled.
    FifoSlots::Slot slot;
    try {
        slot = acquireSlot(manifest, flight.stopToken());
    } catch (const CancellationError&) {
        throw ToolError::canceled();
    }
    if (flight.isCanceled())
        throw ToolError::canceled();

    if (m_services.secrets) {
        std::set<std::string, std::less<>> declared;
        for (const auto& capability : requirements.capabilities) {
            if (const auto* secret = capability.as<Capability::Secret>())
                declared.insert(secret->reference);
        }
        toolContext.secrets = std::make_shared<ScopedSecretResolver>(
            *m_services.secrets, std::move(declared), redactor, m_services.audit, context.runID,
            identifier);
    }

    outcome.executed = true;
    double grace = 0;
    {
        std::lock_guard lock(m_mutex);
        grace = m_unwindGraceSeconds;
    }
    const auto answer =
        executeUnderLimit(tool, std::move(input), std::move(toolContext), limit, grace, flight);

    ToolResult result;
    if (flight.hasTimedOut()) {
        result = resultFor(std::make_exception_ptr(ToolError::timeout(limit)));
    } else if (flight.isCanceled() || !answer) {
        result = resultFor(std::make_exception_ptr(ToolError::canceled()));
    } else if (const auto* error = std::get_if<std::exception_ptr>(&*answer)) {
        result = resultFor(*error);
    } else {
        result = std::get<ToolResult>(*answer);
    }

    if (result.status == ToolStatus::succeeded) {
        const auto violations = manifest.outputSchema.validate(result.output);
        if (!violations.empty()) {
            result = ToolResult::fromFailure(
                ToolStatus::failed,
                {"output_invalid",
                 identifier + " returned an output that does not match its schema: " +
                     describe(violations, 6),
                 std::nullopt, false});
        } else if (claim) {
            claim->store(result);
        }
    }
    outcome.result = std::move(result);
}

std::string refusalReason(const ApprovalResponse& response, bool stopped) {
    if (const auto* denial = response.as<ApprovalResponse::Deny>())
        return denial->reason.empty() ? "The user refused." : "The user refused: " + denial->reason;
    // A stop withdraws the request: nobody was left to answer it.
    return stopped ? "The run was stopped before the approval was answered."
                   : "Nobody answered the approval request.";
}

bool ToolExecutor::approve(const AccessRequest& access, const ApprovalRequest& request,
                           const ToolCall& call, const InvocationContext& context, Flight& flight,
                           Outcome& outcome, Confinement& confinement) {
    auto& redactor = m_services.redactor;
    const auto tier = encode(access.tier);
    const auto requested = JSONValue::object({{"callID", call.id},
                                              {"toolID", access.toolID},
                                              {"approvalID", request.id},
                                              {"tier", tier},
                                              {"summary", access.summary},
                                              {"reason", request.reason},
                                              {"missing", displayStrings(request.missing)},
                                              {"arguments", access.argumentsPreview}});
    emit(RunEvent::Kind::approvalRequested, context, access.summary, requested);
    record(AuditEntry::Kind::approvalRequested, context.runID, access.toolID, access.tier,
           redactor.redact(access.summary), requested);

    const auto response = m_services.approvals.requestApproval(request, flight.stopToken());
    const auto name = answerName(response);
    emit(RunEvent::Kind::approvalResolved, context, name,
         JSONValue::object({{"callID", call.id},
                            {"approvalID", request.id},
                            {"response", name},
                            {"approved", response.isApproval()}}));

    if (response.isApproval()) {
        outcome.grantIDs = m_services.policy.recordApproval(response, request);
        JSONValue::Array grants(outcome.grantIDs.begin(), outcome.grantIDs.end());
        record(AuditEntry::Kind::approvalGranted, context.runID, access.toolID, access.tier,
               redactor.redact(name + ": " + access.summary),
               JSONValue::object({{"callID", call.id},
                                  {"approvalID", request.id},
                                  {"grantIDs", std::move(grants)}}));
        confinement = m_services.policy.confinement(context.runID, context.workflowID);
        return true;
    }

    const bool stopped = flight.stopToken().stop_requested();
    // A stop whose reason was noted withdrew the request: nobody refused the call.
    if (const auto stopReason = flight.stopReason();
        stopped && stopReason && !response.is<ApprovalResponse::Deny>()) {
        const std::string ended = *stopReason + " It ended the call while it waited for approval.";
        record(AuditEntry::Kind::approvalDenied, context.runID, access.toolID, access.tier,
               redactor.redact(ended),
               JSONValue::object({{"callID", call.id}, {"approvalID", request.id}}));
        outcome.result = ToolResult::fromFailure(
            ToolStatus::canceled,
            {"canceled", access.toolID + " was not run. " + ended, "Nothing was run; the run has ended.",
             false});
        return false;
    }
    const std::string reason = refusalReason(response, stopped);
    record(AuditEntry::Kind::approvalDenied, context.runID, access.toolID, access.tier,
           redactor.redact(reason),
           JSONValue::object({{"callID", call.id}, {"approvalID", request.id}}));
    outcome.result = ToolResult::fromFailure(
        ToolStatus::notApproved,
        {"not_approved", access.toolID + " was not approved. " + reason,
         "Do not retry the same action or look for another route; continue without it or ask "
         "the user.",
         false});
    return false;
}

std::vector<Capability> ToolExecutor::canonicalised(std::vector<Capability> capabilities,
                                                    const std::string& workingDirectory) const {
    const auto& paths = m_services.paths;
    for (auto& capability : capabilities) {
        if (const auto* read = capability.as<Capability::FileRead>())
            capability = Capability::FileRead{paths.canonical(read->path, workingDirectory)};
        else if (const auto* write = capability.as<Capability::FileWrite>())
            capability = Capability::FileWrite{paths.canonical(write->path, workingDirectory)};
        else if (const auto* erase = capability.as<Capability::FileDelete>())
            capability = Capability::FileDelete{paths.canonical(erase->path, workingDirectory)};
    }
    return capabilities;
}

std::vector<Capability> ToolExecutor::withoutArtifacts(const std::vector<Capability>& capabilities,
                                                       const InvocationContext& context) const {
    if (std::none_of(capabilities.begin(), capabilities.end(), isFileCapability))
        return capabilities;
    std::string root;
    try {
        root = m_services.paths.canonical(context.artifactsDirectory, context.workingDirectory);
    } catch (const ToolError&) {
        return capabilities; // no usable folder: nothing is exempt
    }
    if (!root.starts_with('/') || root == "/")
        return capabilities;
    std::vector<Capability> checked;
    for (const auto& capability : capabilities) {
        const auto scope = capability.scope();
        const bool inside = scope == root || (scope.starts_with(root) && scope.size() > root.size() &&
                                              scope[root.size()] == '/');
        if (!isFileCapability(capability) || !inside)
            checked.push_back(capability);
    }
    return checked;
}

FifoSlots::Slot ToolExecutor::acquireSlot(const ToolManifest& manifest, std::stop_token stop) {
    FifoSlots* slots = nullptr;
    switch (manifest.concurrency) {
    case ToolConcurrency::unlimited:
        return {};
    case ToolConcurrency::exclusive:
        slots = &m_exclusiveSlot;
        break;
    case ToolConcurrency::serial: {
        std::lock_guard lock(m_mutex);
        auto& entry = m_serialSlots[manifest.identifier];
        if (!entry)
            entry = std::make_unique<FifoSlots>(1);
        slots = entry.get();
        break;
    }
    }
    return slots->acquire(std::move(stop));
}

void ToolExecutor::cancel(const std::string& runID) {
    cancelWhere([&](const Flight& flight) { return flight.runID() == runID; });
}

void ToolExecutor::cancelAll() {
    cancelWhere([](const Flight&) { return true; });
}

void ToolExecutor::noteStopReason(const std::string& reason) {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, flight] : m_flights)
        flight->noteStopReason(reason);
}

void ToolExecutor::noteStopReason(const std::string& runID, const std::string& reason) {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, flight] : m_flights) {
        if (flight->runID() == runID)
            flight->noteStopReason(reason);
    }
}

void ToolExecutor::cancelWhere(const std::function<bool(const Flight&)>& matches) {
    std::vector<std::shared_ptr<Flight>> chosen;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, flight] : m_flights) {
            if (matches(*flight))
                chosen.push_back(flight);
        }
    }
    // Outside the lock: cancelling runs the stop callbacks of the call's waits and tool.
    for (const auto& flight : chosen)
        flight->cancel();
}

void ToolExecutor::forgetRun(const std::string& runID) {
    m_replays.forgetRun(runID);
}

std::size_t ToolExecutor::inFlightCount() const {
    std::lock_guard lock(m_mutex);
    return m_flights.size();
}

std::size_t ToolExecutor::slotWaiterCount() const {
    std::vector<const FifoSlots*> slots{&m_exclusiveSlot};
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [identifier, serial] : m_serialSlots)
            slots.push_back(serial.get());
    }
    std::size_t count = 0;
    for (const auto* each : slots)
        count += each->waiterCount();
    return count;
}

void ToolExecutor::setUnwindGrace(double seconds) {
    std::lock_guard lock(m_mutex);
    m_unwindGraceSeconds = seconds > 0 ? seconds : 0;
}

void ToolExecutor::emit(RunEvent::Kind kind, const InvocationContext& context, std::string text,
                        JSONValue data) {
    RunEventSink* sink = context.events ? context.events.get() : m_services.events;
    if (!sink)
        return;
    const std::string& runID = context.runID;
    const RunEvent event{.id = randomUUIDString(),
                         .runID = runID,
                         .seq = 0,
                         .timestamp = Date::now(),
                         .kind = kind,
                         .stepID = std::nullopt,
                         .text = std::move(text),
                         .data = std::move(data)};
    sink->emit(event.redacted(m_services.redactor));
}

void ToolExecutor::record(AuditEntry::Kind kind, const std::string& runID,
                          const std::string& toolID, std::optional<ApprovalTier> tier,
                          std::string detail, JSONValue data) {
    if (!m_services.audit)
        return;
    m_services.audit->record(AuditEntry{.id = randomUUIDString(),
                                        .timestamp = Date::now(),
                                        .kind = kind,
                                        .runID = runID,
                                        .toolID = toolID,
                                        .tier = tier,
                                        .detail = std::move(detail),
                                        .data = std::move(data)});
}

ToolResult ToolExecutor::finish(const Outcome& outcome, const ToolCall& call,
                                const InvocationContext& context,
                                std::chrono::steady_clock::time_point started) {
    auto& redactor = m_services.redactor;
    const ToolManifest* manifest = outcome.manifest;
    ToolResult result = outcome.result;
    result.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
    if (manifest) {
        result.untrusted = result.untrusted ||
                           (manifest->outputIsUntrusted && result.status == ToolStatus::succeeded);
    }

    auto bound = bounded(redactor.redact(result.output, {}),
                         manifest ? manifest->maxOutputBytes : kDefaultOutputBytes);
    result.output = std::move(bound.value);
    result.truncated = result.truncated || bound.shrunk;
    result.summary = truncated(redactor.redact(result.summary), maxSummaryBytes).text;
    if (result.failure) {
        result.failure->message = redactor.redact(result.failure->message);
        if (result.failure->recovery)
            result.failure->recovery = redactor.redact(*result.failure->recovery);
    }
    for (auto& artifact : result.artifacts) {
        artifact.kind = redactor.redact(artifact.kind);
        artifact.note = redactor.redact(artifact.note);
    }

    if ((outcome.executed || outcome.replayed) && !outcome.grantIDs.empty())
        m_services.policy.consume(outcome.grantIDs, call.id);

    const std::string& toolID = manifest ? manifest->identifier : call.toolID;
    JSONValue data = JSONValue::object({
        {"callID", call.id},
        {"toolID", toolID},
        {"status", encode(result.status)},
        {"durationMs", result.durationMs},
        {"summary", result.summary},
        {"arguments", outcome.redactedArguments ? *outcome.redactedArguments
                                                : redactor.redact(call.arguments, {})},
    });
    if (outcome.tier)
        data.set("tier", encode(*outcome.tier));
    if (result.failure)
        data.set("failureCode", result.failure->code);
    // A program's exit code is its caller's to judge, so the call succeeded;
    // the history keeps it, since the output itself is not stored.
    if (const JSONValue* exitCode = result.output.isObject() ? result.output.find("exitCode") : nullptr;
        exitCode && exitCode->intValue())
        data.set("exitCode", *exitCode->intValue());
    // A workflow goes on past a program's exit code; the screens say so.
    if (context.workflowID)
        data.set("workflowID", *context.workflowID);
    if (outcome.replayed)
        data.set("replayed", true);
    if (result.truncated)
        data.set("truncated", true);
    if (!result.artifacts.empty()) {
        JSONValue::Array paths;
        for (const auto& artifact : result.artifacts)
            paths.emplace_back(artifact.path);
        data.set("artifacts", std::move(paths));
    }

    if (m_services.audit) {
        JSONValue auditData = data;
        auditData.set("capabilities", displayStrings(outcome.capabilities));
        const std::string detail =
            outcome.replayed ? std::string(replayPrefix) + result.summary : result.summary;
        record(auditKind(result.status), context.runID, toolID, outcome.tier,
               redactor.redact(detail), std::move(auditData));
    }
    emit(RunEvent::Kind::toolFinished, context, result.summary, std::move(data));
    return result;
}

} // namespace tarq::tools
