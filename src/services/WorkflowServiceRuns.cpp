// Engine wiring, workflow runs, their recovery and their receipts.
#include "services/WorkflowService.h"

#include "services/StoreWorkflowCheckpoints.h"

#include "workflow/validation/WorkflowValidator.h"

#include "agent/AgentRuntime.h"
#include "tools/ToolExecutor.h"

#include "core/Cancellation.h"
#include "core/Log.h"
#include "core/PathResolver.h"
#include "core/Redactor.h"
#include "core/UUID.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <future>
#include <set>

namespace tarq::services {
namespace {

using workflow::WorkflowRun;

Logger logger() {
    return Logger("services");
}

// A service the engine shares but does not own.
template <class T> std::shared_ptr<T> borrowed(T& service) {
    return std::shared_ptr<T>(std::shared_ptr<void>(), &service);
}

// Sub-workflow steps read the current version of the workflow they name.
class StoreSubworkflowLoader final : public workflow::SubworkflowLoading {
public:
    explicit StoreSubworkflowLoader(WorkflowService& service) : m_service(service) {}
    workflow::WorkflowDocument loadWorkflow(const std::string& reference) override {
        return m_service.document(reference);
    }

private:
    WorkflowService& m_service;
};

// An agent step reserves what it may spend of the day before it reaches the
// runtime, as an agent run does, so that concurrent starts count it; a step
// with nothing left ends as over budget with the limit's sentence.
class ReservingAgents final : public AgentRunning {
public:
    ReservingAgents(std::shared_ptr<AgentRunning> runtime, RunManager& runs)
        : m_runtime(std::move(runtime)), m_runs(runs) {}

    AgentOutcome run(const AgentTask& task, const AgentProfile& profile, const std::string& runID,
                     const std::optional<std::string>& workflowID,
                     const std::optional<std::string>& stepID, std::stop_token stop) override {
        AgentTask bounded = task;
        try {
            bounded.budget.maxCostUSD = m_runs.reserveStep(runID, task.budget.maxCostUSD);
        } catch (const RunError& refused) {
            AgentOutcome outcome;
            outcome.status = RunStatus::budgetExceeded;
            outcome.errorSummary = refused.what();
            return outcome;
        }
        // Should it throw after all, the whole cap stays counted until the
        // run is finalised.
        auto outcome = m_runtime->run(bounded, profile, runID, workflowID, stepID, stop);
        m_runs.settleStep(runID, bounded.budget.maxCostUSD, outcome.usage.costUSD);
        return outcome;
    }

private:
    std::shared_ptr<AgentRunning> m_runtime;
    RunManager& m_runs;
};

class EngineValidator final : public workflow::WorkflowValidating {
public:
    std::vector<workflow::WorkflowDiagnostic>
    structuralErrors(const workflow::WorkflowDocument& document) const override {
        return workflow::WorkflowValidator::structuralErrors(document);
    }
    std::vector<Capability> declaredCapabilities(const workflow::WorkflowDocument& document,
                                                 const std::string& home,
                                                 const JSONValue::Object& parameters) const override {
        return document.declaredCapabilities(home, parameters);
    }
};

// A run's folders are named after the stored workflow id, which must be a
// plain identifier so that they stay inside the data folder.
std::string checkedFolderName(const std::string& workflowID) {
    if (!workflow::WorkflowValidator::isValidIdentifier(workflowID))
        throw RunError::invalid(fmt::format(
            "The workflow id “{}” cannot name a folder; save the workflow under a plain id.",
            workflowID));
    return workflowID;
}

bool hasAgentStep(const workflow::WorkflowDocument& document) {
    return std::ranges::any_of(document.allSteps(), [](const workflow::WorkflowStepLocation& at) {
        return std::holds_alternative<workflow::AgentStep>(at.step.kind);
    });
}

constexpr const char* kExecutingText = "This run is still executing and cannot be resumed.";
// How often the service looks at a run whose states it publishes.
constexpr auto kStateLook = std::chrono::milliseconds(50);

std::optional<ApprovalTier> tierOf(const JSONValue* value) {
    if (!value)
        return std::nullopt;
    const auto number = value->intValue();
    if (!number || *number < 0 || *number > 3)
        return std::nullopt;
    return static_cast<ApprovalTier>(*number);
}

std::string tierLabel(std::optional<ApprovalTier> tier) {
    switch (tier.value_or(ApprovalTier::readOnly)) {
    case ApprovalTier::readOnly:
        return "Tier 0 · Read-only";
    case ApprovalTier::reversibleWrite:
        return "Tier 1 · Reversible write";
    case ApprovalTier::consequential:
        return "Tier 2 · Consequential";
    case ApprovalTier::highRisk:
        return "Tier 3 · High-risk";
    }
    std::unreachable();
}

ToolCallRecord toolCallOf(const RunEvent& event) {
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto* member = event.data.find(key);
        return member && member->isString() ? member->stringValue() : std::nullopt;
    };
    ToolCallRecord record;
    record.id = text("callID").value_or(event.id);
    record.toolID = text("toolID").value_or("?");
    const auto* arguments = event.data.find("arguments");
    record.arguments = arguments ? *arguments : JSONValue(nullptr);
    record.status = enumFromName<ToolStatus>(text("status").value_or("")).value_or(ToolStatus::failed);
    record.summary = text("summary").value_or(event.text);
    const auto* duration = event.data.find("durationMs");
    record.durationMs = duration ? duration->intValue().value_or(0) : 0;
    record.tier = tierOf(event.data.find("tier"));
    record.startedAt = event.timestamp;
    return record;
}

} // namespace

WorkflowService::~WorkflowService() {
    std::map<std::string, std::jthread> finishers;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, run] : m_handles)
            run->cancel();
        finishers.swap(m_finishers);
    }
    finishers.clear(); // each closes its run, then returns
}

// ---- the engine

namespace {

// An approval step's question and its answer in the audit trail, in the
// words the tool executor gives a tool call's; no answer: the question.
void recordGate(AuditSink* audit, const ApprovalRequest& request,
                const std::optional<ApprovalResponse>& response, bool stopped) {
    if (!audit)
        return;
    const AccessRequest& access = request.access;
    auto kind = AuditEntry::Kind::approvalRequested;
    std::string detail = access.summary;
    if (response && response->isApproval()) {
        kind = AuditEntry::Kind::approvalGranted;
        detail = std::visit([](const auto& answer) { return std::string(answer.caseName); },
                            response->value()) +
                 ": " + access.summary;
    } else if (response) {
        kind = AuditEntry::Kind::approvalDenied;
        detail = tools::refusalReason(*response, stopped);
    }
    audit->record(AuditEntry{.id = randomUUIDString(),
                             .timestamp = Date::now(),
                             .kind = kind,
                             .runID = access.runID,
                             .toolID = access.toolID,
                             .tier = access.tier,
                             .detail = Redactor::shared().redact(detail),
                             .data = JSONValue::object({{"callID", access.callID},
                                                        {"approvalID", request.id},
                                                        {"arguments", access.argumentsPreview}})});
}

} // namespace

std::unique_ptr<workflow::WorkflowEngine> WorkflowService::makeEngine() {
    const AppSettings settings = m_deps.runs.settings();

    agent::AgentDependencies agentDependencies{m_deps.providers,
                                               m_deps.executor,
                                               m_deps.store,
                                               &m_deps.runs.memory(),
                                               nullptr, // agent steps write no agent checkpoints
                                               &m_deps.interaction,
                                               &m_deps.runs.agents(),
                                               m_deps.paths.artifacts(),
                                               agent::defaultSleep};
    agent::AgentRunOptions agentOptions;
    agentOptions.verifier = settings.verifierModel;

    workflow::EngineDependencies dependencies;
    dependencies.tools = borrowed<ToolInvoking>(m_deps.executor);
    dependencies.toolEventsThroughContext = true;
    dependencies.agents = std::make_shared<ReservingAgents>(
        std::make_shared<agent::AgentRuntime>(agentDependencies, agentOptions), m_deps.runs);
    dependencies.events = borrowed<RunEventSink>(m_deps.store);
    dependencies.checkpoints = std::make_shared<StoreWorkflowCheckpoints>(m_deps.store);
    dependencies.loader = std::make_shared<StoreSubworkflowLoader>(*this);
    dependencies.approval = [&approvals = m_deps.approvals, audit = m_deps.audit](
                                const workflow::WorkflowApprovalPrompt& prompt,
                                std::stop_token stop) {
        AccessRequest access;
        access.runID = prompt.runID;
        access.callID = prompt.id;
        access.workflowID = prompt.workflowID;
        access.toolID = "workflow.approval";
        access.tier = ApprovalTier::consequential;
        access.sideEffect = SideEffect::write;
        access.mode = ExecutionMode::guided;
        access.summary = prompt.message;
        access.argumentsPreview = JSONValue::object({{"step", prompt.stepID}});
        access.dryRun = false;
        const ApprovalRequest request{prompt.id, std::move(access), {},
                                      "Manual gate in the workflow (step " + prompt.stepID + ")",
                                      Date::now()};
        recordGate(audit, request, std::nullopt, false);
        ApprovalResponse response = approvals.requestApproval(request, stop);
        recordGate(audit, request, response, stop.stop_requested());
        return response;
    };
    dependencies.agentProfiles = [&agents = m_deps.runs.agents(),
                                  defaultModel = settings.defaultModel](const std::string& name) {
        auto profile = agents.profile(name);
        if (profile && profile->model.model.empty() && defaultModel)
            profile->model = *defaultModel;
        return profile;
    };
    dependencies.clock = std::make_shared<workflow::SystemWorkflowClock>();
    dependencies.configuration =
        workflow::WorkflowEngineConfiguration(4, 8, 600.0, settings.defaultModel, 10'000);
    dependencies.validator = std::make_shared<EngineValidator>();
    return std::make_unique<workflow::WorkflowEngine>(std::move(dependencies));
}

// ---- starting and following

std::string WorkflowService::scheduledRunNeedsReviewText(const JSONValue::Object& values) {
    std::string line;
    for (const auto& [name, value] : values) {
        const auto text = value.stringValue();
        line += fmt::format("{}{}: {}", line.empty() ? "" : ", ", name,
                            text ? *text : value.serialized());
    }
    return fmt::format("This scheduled run waits for you: the permissions for its schedule's values "
                       "({}) have not been accepted, or a grant of them was revoked. Review them on "
                       "the schedule's card in Scheduler.",
                       line.empty() ? "none" : line);
}

void WorkflowService::recordUnanswered(const persistence::WorkflowVersionRow& row,
                                       const std::string& name, const std::string& trigger,
                                       const JSONValue::Object& values) {
    constexpr std::int64_t kLookBack = 20;
    try {
        // One record while the question stays open, not one at every firing,
        // though the workflow's runs with other values go on meanwhile.
        const auto text = Redactor::shared().redact(scheduledRunNeedsReviewText(values));
        for (const auto& earlier : m_deps.store.runs(kLookBack, 0, std::nullopt, row.workflowID))
            if (earlier.status == RunStatus::blockedPermission &&
                earlier.mode == ExecutionMode::scheduled && earlier.errorSummary == text)
                return;
        const Date now = Date::now();
        RunRecord record;
        record.id = RunManager::newRunID();
        record.kind = "workflow";
        record.title = name;
        record.workflowID = row.workflowID;
        record.workflowVersion = row.version;
        record.trigger = trigger;
        record.mode = ExecutionMode::scheduled;
        record.status = RunStatus::blockedPermission;
        record.queuedAt = now;
        record.startedAt = now;
        record.endedAt = now;
        record.errorSummary = text;
        m_deps.store.saveRun(record);
    } catch (const std::exception& error) {
        logger().error("the scheduled run of {} that waits for a review was not recorded: {}",
                       row.workflowID, error.what());
    }
}

std::string WorkflowService::startRun(const WorkflowRunRequest& request) {
    return start(request).id;
}

WorkflowService::StartedRun WorkflowService::start(const WorkflowRunRequest& request) {
    const auto row = versionRow(request.workflowID, request.version);
    const auto document = workflow::WorkflowCodec::parse(
        row.source, row.format == "json" ? workflow::WorkflowFormat::json
                                         : workflow::WorkflowFormat::yaml);
    const auto parameters = resolvedParameters(document, request.parameters);
    const AppSettings settings = m_deps.runs.settings();
    if (hasAgentStep(document) && !request.dryRun &&
        !(settings.dailySpendLimitUSD > m_deps.runs.committedToday()))
        throw RunError::dailyLimit(settings.dailySpendLimitUSD);
    // A run nobody can answer (scheduled, or in a process without a window)
    // only does what was accepted for it.
    const bool canAsk = request.canAsk && request.mode != ExecutionMode::scheduled &&
                        m_deps.approvals.isInteractive();
    if (!canAsk) {
        try {
            requireAcceptance(document, parameters);
        } catch (const RunError&) {
            if (request.mode == ExecutionMode::scheduled)
                recordUnanswered(row, document.metadata.name, request.trigger, parameters);
            throw;
        }
    }

    const std::string workflowID = checkedFolderName(row.workflowID);
    const std::string runID = RunManager::newRunID();
    const auto root = std::filesystem::absolute(m_deps.paths.root);
    const auto workingDirectory = root / "workspace" / workflowID;
    const auto artifactsDirectory = root / "artifacts" / runID;
    // Its record could not be stored, and its folders would make a new data
    // folder where the person is asked to move the old one back.
    if (auto moved = m_deps.store.movedAway())
        throw persistence::MovedAwayError(std::move(*moved));
    std::filesystem::create_directories(workingDirectory);
    std::filesystem::create_directories(artifactsDirectory);

    const Date now = Date::now();
    RunRecord record;
    record.id = runID;
    record.kind = "workflow";
    record.title = document.metadata.name + (request.dryRun ? " (dry run)" : "");
    record.workflowID = workflowID;
    record.workflowVersion = row.version;
    record.trigger = request.trigger;
    record.mode = request.mode;
    record.status = RunStatus::running;
    record.queuedAt = now;
    record.startedAt = now;
    m_deps.store.saveRun(record);

    workflow::WorkflowRunOptions options;
    options.runID = runID;
    options.parameters = parameters;
    options.mode = request.mode;
    options.dryRun = request.dryRun;
    options.workingDirectory = workingDirectory.string();
    options.artifactsDirectory = artifactsDirectory.string();
    options.breakpoints = request.breakpoints;
    options.startPaused = request.startPaused;
    const auto run = makeEngine()->start(document, options);
    const std::string& description = document.metadata.description;
    follow(run, std::move(record), description.empty() ? document.metadata.name : description,
           true);
    return {runID, run};
}

std::shared_ptr<workflow::WorkflowRun> WorkflowService::handle(const std::string& runID) {
    std::lock_guard lock(m_mutex);
    const auto found = m_handles.find(runID);
    return found == m_handles.end() ? nullptr : found->second;
}

void WorkflowService::reap() {
    std::vector<std::jthread> done;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& id : m_finished) {
            if (auto found = m_finishers.find(id); found != m_finishers.end()) {
                done.push_back(std::move(found->second));
                m_finishers.erase(found);
            }
        }
        m_finished.clear();
    }
    // Each has returned from its body; joining only waits for its exit.
}

void WorkflowService::follow(const std::shared_ptr<WorkflowRun>& run, RunRecord record,
                             std::string objective, bool publishStates) {
    reap();
    const std::string runID = record.id;
    auto result = std::make_shared<std::promise<RunRecord>>();
    // Registered before the finisher can finalise, which drops the registration.
    m_deps.runs.registerRun(runID, result->get_future().share(), [run](const std::string& reason) { run->cancel(reason); });

    std::lock_guard lock(m_mutex);
    m_handles.insert_or_assign(runID, run);
    m_finishers.insert_or_assign(
        runID,
        std::jthread([this, run, record = std::move(record), objective = std::move(objective),
                      publishStates, result](std::stop_token) mutable {
            // The run's states are published here, on the finisher's own
            // thread, until the run ends: a second thread per run would only
            // wait beside this one. The run is looked at every kStateLook,
            // only when its state moved: a subscription would have the run
            // copy every step's status under its lock at each change, which
            // makes a foreach over thousands of items quadratic. A step that
            // starts and ends between two looks is published as ended.
            // A resumed run is stored as recovering until its checkpoint is
            // restored; then the record says it runs again.
            bool recovering = record.status == RunStatus::recovering;
            if (publishStates || recovering) {
                auto& live = m_deps.runs.live();
                std::map<std::string, workflow::StepStatus> previous;
                std::optional<std::int64_t> seen;
                // Never stopped: what is left when the service goes is still published.
                for (;;) {
                    // Read before the state, so that the last state read is the final one.
                    const bool finished = run->isFinished();
                    if (finished || seen != run->stateSequence()) {
                        auto state = run->state();
                        seen = state.sequence;
                        if (recovering && !finished && !isTerminal(state.status) &&
                            state.status != RunStatus::queued &&
                            state.status != RunStatus::recovering) {
                            recovering = false;
                            m_deps.runs.noteStatus(record.id, RunStatus::running);
                        }
                        if (publishStates) {
                            for (const auto& [key, status] : state.steps) {
                                const auto before = previous.find(key);
                                if (before == previous.end() || before->second != status)
                                    live.publish(record.id,
                                                 LiveUpdateCases::StepStatus{
                                                     key, std::string(rawValue(status))});
                            }
                            live.publish(record.id, LiveUpdateCases::Status{state.status});
                        }
                        previous = std::move(state.steps);
                    }
                    if (finished)
                        break;
                    run->outcome(std::chrono::steady_clock::now() + kStateLook);
                }
            }
            const auto outcome = run->outcome();
            run->join();
            auto receipt = buildReceipt(outcome, record.title, objective);
            const auto error = outcome.errors.empty() ? std::nullopt
                                                      : std::optional(outcome.errors.front());
            // A run that waits for a decision on its in-flight steps is left
            // without an end time and free for any process to resume.
            auto final = m_deps.runs.finalize(record, outcome.status, outcome.usage, error,
                                              std::move(receipt));
            {
                std::lock_guard done(m_mutex);
                m_handles.erase(final.id);
                m_finished.push_back(final.id);
            }
            result->set_value(std::move(final));
        }));
}

// ---- resuming and recovering

void WorkflowService::resumeRun(
    const std::string& runID,
    const std::map<std::string, workflow::InFlightResolution>& resolutions) {
    std::lock_guard resuming(m_resumeMutex);
    std::optional<workflow::WorkflowCheckpoint> checkpoint =
        StoreWorkflowCheckpoints(m_deps.store).latest(runID);
    auto record = m_deps.store.run(runID);
    if (!record)
        throw RunError::notFound("A checkpoint for this run");
    if (handle(runID) || m_deps.runs.isActive(runID))
        throw RunError::invalid(kExecutingText);
    if (!checkpoint) {
        settleWithoutCheckpoint(runID);
        throw RunError::notFound("A checkpoint for this run");
    }
    if (record->endedAt || (isTerminal(record->status) &&
                            record->status != RunStatus::recoveryRequired))
        throw RunError::invalid("This run has finished and cannot be resumed.");
    const std::string workflowID =
        checkedFolderName(record->workflowID.value_or(checkpoint->workflowID));
    // Takes the run over unless a live process (this one included) has it:
    // the check and the change are one transaction.
    m_deps.store.releaseRun(runID);
    if (!m_deps.store.claimRun(runID))
        throw RunError::invalid(kExecutingText);

    record->status = RunStatus::recovering;
    record->endedAt.reset();
    // The interruption is behind it now; its end writes its own error, if any.
    record->errorSummary.reset();
    m_deps.store.saveRun(*record);

    const auto root = std::filesystem::absolute(m_deps.paths.root);
    workflow::WorkflowRunOptions options;
    options.runID = runID;
    options.parameters = checkpoint->parameters;
    options.mode = checkpoint->mode;
    options.dryRun = checkpoint->dryRun;
    options.workingDirectory = (root / "workspace" / workflowID).string();
    options.artifactsDirectory = (root / "artifacts" / runID).string();
    options.inFlightResolutions = resolutions;
    const auto run = makeEngine()->resume(*checkpoint, options);
    follow(run, *record, record->title, false);
}

bool WorkflowService::settleWithoutCheckpoint(const std::string& runID) {
    if (handle(runID))
        return false;
    // The engine removes a succeeded run's checkpoint once its last events are
    // stored, before its record is: the timeline then says how it ended.
    return m_deps.runs.settleUnfinished(
               runID, "workflow",
               [&] { return StoreWorkflowCheckpoints(m_deps.store).latest(runID).has_value(); },
               [](const RunEvent& event) -> std::optional<RunStatus> {
                   if (event.kind != RunEvent::Kind::statusChanged)
                       return std::nullopt;
                   const auto* to = event.data.find("to");
                   return to && to->isString() ? enumFromName<RunStatus>(*to->stringValue())
                                               : std::nullopt;
               }) == RunManager::Settling::settled;
}

std::vector<RunRecord> WorkflowService::recoverInterrupted(
    Date startedAt, persistence::TARQStore::ExpiredOwners expired) {
    auto marked = m_deps.runs.recoverInterrupted(startedAt, expired);
    std::erase_if(marked, [&](const RunRecord& record) {
        return record.kind == "workflow" &&
               !StoreWorkflowCheckpoints(m_deps.store).latest(record.id) &&
               settleWithoutCheckpoint(record.id);
    });
    return marked;
}

// ---- the receipt

RunReceipt WorkflowService::buildReceipt(const workflow::WorkflowOutcome& outcome,
                                         const std::string& title, const std::string& objective) {
    std::vector<RunEvent> events;
    try {
        events = m_deps.store.events(outcome.runID, 0, 5000, RunEvent::Kind::toolFinished);
    } catch (const std::exception& error) {
        logger().error("events of run {} could not be read for its receipt: {}", outcome.runID,
                       error.what());
    }
    RunReceipt receipt;
    receipt.runID = outcome.runID;
    receipt.title = title;
    receipt.status = outcome.status;
    receipt.objective = objective;
    receipt.startedAt = outcome.startedAt;
    receipt.endedAt = outcome.endedAt;
    receipt.usage = outcome.usage;
    std::set<std::string> used;
    for (const auto& event : events) {
        if (event.kind != RunEvent::Kind::toolFinished)
            continue;
        auto call = toolCallOf(event);
        if (call.status == ToolStatus::succeeded)
            used.insert(fmt::format("{} ({})", call.toolID, tierLabel(call.tier)));
        receipt.toolCalls.push_back(std::move(call));
    }
    receipt.permissionsUsed.assign(used.begin(), used.end());
    receipt.artifacts = outcome.artifacts;
    receipt.verifications = outcome.verifications;
    if (outcome.dryRun)
        receipt.limitations.push_back(
            "Dry run: nothing was changed. Steps listed below were simulated or not executed.");
    std::ranges::copy(outcome.simulations, std::back_inserter(receipt.limitations));
    for (const auto& step : outcome.steps) {
        if (step.status != workflow::StepStatus::skipped)
            continue;
        receipt.limitations.push_back("Step " + step.stepID + " was skipped" +
                                      (step.note ? ": " + *step.note : std::string()));
    }
    receipt.errors = outcome.errors;
    for (const auto& diagnostic : outcome.diagnostics) {
        if (diagnostic.severity == workflow::WorkflowDiagnostic::Severity::error)
            receipt.errors.push_back(diagnostic.message);
    }
    receipt.modelVersion = 1;
    return receipt;
}

} // namespace tarq::services
