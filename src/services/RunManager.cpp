// Starting and finishing agent runs, settings, spend and the transcript.
#include "services/RunManager.h"

#include "services/Collections.h"

#include "agent/AgentRuntime.h"

#include "core/Log.h"
#include "core/PathResolver.h"
#include "core/Redactor.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace tarq::services {
namespace {

Logger logger() {
    return Logger("services");
}

} // namespace

std::string RunManager::newRunID() {
    std::string id = randomUUIDString();
    std::ranges::transform(id, id.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return id;
}


RunError RunError::unknownAgent(const std::string& name) {
    return {Case::unknownAgent, "There is no agent named “" + name + "”."};
}

RunError RunError::dailyLimit(double limitUSD) {
    return {Case::dailyLimit,
            fmt::format("Today's spending limit of ${:.2f} is reached. Raise it in Settings › "
                        "Providers or wait until tomorrow.",
                        limitUSD),
            limitUSD};
}

RunError RunError::notFound(const std::string& what) {
    return {Case::notFound, what + " was not found."};
}

RunError RunError::invalid(const std::string& message) {
    return {Case::invalid, message};
}

RunError RunError::newerVersion(const std::string& workflowID, std::int64_t stored) {
    RunError error{Case::newerVersion,
                   fmt::format("Version {} of workflow “{}” was saved elsewhere after the version "
                               "these edits were made on. Nothing was saved.",
                               stored, workflowID)};
    error.m_storedVersion = stored;
    return error;
}

RunError RunError::noModel() {
    return {Case::noModel, "No model is selected. Add a provider key and choose a default model "
                           "in Settings › Providers."};
}

agent::AgentRunResult RuntimeExecution::execute(const agent::AgentDependencies& deps,
                                                const agent::AgentRunOptions& options,
                                                agent::AgentRunRequest request,
                                                agent::RunControl& control,
                                                const agent::AgentObserver& observer,
                                                std::stop_token stop) {
    return agent::AgentRuntime(deps, options).execute(std::move(request), control, observer, stop);
}

RunManager::RunManager(RunManagerServices services)
    : m_services(std::move(services)), m_agents(m_services.store), m_memory(m_services.store),
      m_checkpoints(m_services.store) {}

RunManager::~RunManager() {
    std::list<Worker> workers;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, active] : m_active) {
            if (active.control)
                active.control->cancel();
        }
        workers.swap(m_workers);
    }
    workers.clear(); // requests each thread's stop and joins it
}

// ---- settings and spend

AppSettings RunManager::settings() {
    std::optional<JSONValue> stored;
    try {
        stored = m_services.store.get<JSONValue>(Collections::settings, AppSettings::documentID);
    } catch (const std::exception& error) {
        logger().error("settings could not be read, using the defaults: {}", error.what());
        return {};
    }
    if (!stored)
        return {};
    try {
        std::vector<std::string> bad;
        auto settings = AppSettings::decodeKeepingGoodFields(*stored, bad);
        for (const auto& key : bad)
            logger().error("setting {} could not be read; its default applies", key);
        return settings;
    } catch (const std::exception& error) {
        logger().error("settings are not a record, using the defaults: {}", error.what());
        return {};
    }
}

void RunManager::save(const AppSettings& settings) {
    m_services.store.put(settings, Collections::settings, AppSettings::documentID);
}

double RunManager::spentToday() {
    try {
        const auto days = m_services.store.usageByDay(1);
        return days.empty() ? 0.0 : days.back().costUSD;
    } catch (const std::exception& error) {
        logger().error("today's usage could not be read: {}", error.what());
        return 0.0;
    }
}

double RunManager::committedToday() {
    std::lock_guard spend(m_spendMutex);
    return committedLocked();
}

double RunManager::committedLocked() {
    const double spent = spentToday();
    std::lock_guard lock(m_mutex);
    double reserved = 0;
    for (const auto& [id, active] : m_active)
        reserved += active.reservedUSD;
    for (const auto& [id, steps] : m_stepReservations)
        reserved += steps;
    return spent + reserved;
}

double RunManager::reserveStep(const std::string& runID, double wantedUSD) {
    const AppSettings settings = this->settings();
    std::lock_guard spend(m_spendMutex);
    const double granted = reserveSpend(settings, wantedUSD);
    std::lock_guard lock(m_mutex);
    m_stepReservations[runID] += granted;
    return granted;
}

void RunManager::settleStep(const std::string& runID, double reservedUSD, double spentUSD) {
    std::lock_guard spend(m_spendMutex);
    std::lock_guard lock(m_mutex);
    if (const auto found = m_stepReservations.find(runID); found != m_stepReservations.end())
        found->second = std::max(0.0, found->second - reservedUSD + std::max(0.0, spentUSD));
}

double RunManager::reserveSpend(const AppSettings& settings, double wantedUSD) {
    const double committed = committedLocked();
    const double left = settings.dailySpendLimitUSD - committed;
    if (!(left > 0))
        throw RunError::dailyLimit(settings.dailySpendLimitUSD);
    return std::min(wantedUSD, left);
}

ModelRef RunManager::resolveModel(const std::optional<ModelRef>& requested,
                                  const AgentProfile& profile, const AppSettings& settings) {
    if (requested && !requested->model.empty())
        return *requested;
    if (!profile.model.model.empty())
        return profile.model;
    if (settings.defaultModel && !settings.defaultModel->model.empty())
        return *settings.defaultModel;
    throw RunError::noModel();
}

std::expected<std::string, std::string> RunManager::workspaceFolder(const std::string& directory) {
    return workspaceFolder(directory, PathResolver::shared());
}

std::expected<std::string, std::string> RunManager::workspaceFolder(const std::string& directory,
                                                                    const PathResolver& paths) {
    const std::string folder = paths.canonical(directory, paths.home());
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return std::unexpected("The workspace folder " + paths.display(folder) + " does not exist.");
    if (paths.isProtected(folder))
        return std::unexpected(paths.display(folder) +
                               " is a protected location and cannot be a workspace.");
    return folder;
}

std::string RunManager::grantWorkspace(WorkspaceAccess access, const std::string& directory,
                                       const std::string& runID) {
    const auto checked = workspaceFolder(directory);
    if (!checked)
        throw RunError::invalid(checked.error());
    const std::string& folder = *checked;
    if (access == WorkspaceAccess::none)
        return folder;
    const auto grant = [&](Capability capability) {
        m_services.policy.add(PermissionGrant{randomUUIDString(), std::move(capability),
                                              GrantScope::Run{runID}, ApprovalTier::reversibleWrite,
                                              Date::now(), std::nullopt, std::nullopt, "user",
                                              "Workspace of this run"});
    };
    grant(Capability::FileRead{folder});
    if (access == WorkspaceAccess::readWrite)
        grant(Capability::FileWrite{folder});
    return folder;
}

agent::AgentDependencies RunManager::dependencies() {
    return agent::AgentDependencies{m_services.providers,    m_services.executor,
                                    m_services.store,        &m_memory,
                                    &m_checkpoints,          &m_services.interaction,
                                    &m_agents,               m_services.paths.artifacts(),
                                    agent::defaultSleep};
}

// ---- the start

std::string RunManager::startAgentRun(const AgentRunRequest& request) {
    const AppSettings settings = this->settings();
    auto profile = m_agents.profile(request.agent);
    if (!profile)
        throw RunError::unknownAgent(request.agent);
    profile->model = resolveModel(request.model, *profile, settings);

    Budget budget = request.budget                          ? *request.budget
                    : request.mode == ExecutionMode::quick ? Budget::quick()
                                                           : settings.defaultBudget;

    std::unique_lock spend(m_spendMutex);
    budget.maxCostUSD = reserveSpend(settings, budget.maxCostUSD);

    const std::string runID = newRunID();
    const WorkspaceAccess access = request.mode == ExecutionMode::review &&
                                           request.workspaceAccess == WorkspaceAccess::readWrite
                                       ? WorkspaceAccess::read
                                       : request.workspaceAccess;
    const std::string folder = grantWorkspace(access, request.workingDirectory, runID);

    const Date now = Date::now();
    RunRecord record;
    record.id = runID;
    record.kind = "agent";
    // Redacted before it is cut: a secret cut in two is no longer recognised.
    record.title = request.title
                       ? *request.title
                       : unicode::truncatedToGraphemes(Redactor::shared().redact(request.objective),
                                                       kTitleCharacters);
    record.sessionID = request.sessionID;
    record.trigger = request.trigger;
    record.mode = request.mode;
    record.status = RunStatus::running;
    record.model = profile->model;
    record.queuedAt = now;
    record.startedAt = now;
    m_services.store.saveRun(record);

    std::vector<LLMMessage> history;
    if (request.sessionID) {
        try {
            if (auto transcript = m_services.store.get<SessionTranscript>(
                    Collections::sessionMessages, *request.sessionID))
                history = std::move(transcript->messages);
        } catch (const std::exception& error) {
            logger().error("transcript of session {} could not be read: {}", *request.sessionID,
                           error.what());
        }
    }

    Launch made;
    made.request.task = AgentTask{randomUUIDString(), request.objective,  request.mode, folder,
                                  budget,             JSONValue(nullptr), request.expectations};
    made.request.profile = std::move(*profile);
    made.request.runID = runID;
    made.request.history = std::move(history);
    made.options.verifier = settings.verifierModel;
    made.record = std::move(record);
    made.sessionID = request.sessionID;
    launch(std::move(made));
    return runID;
}

void RunManager::launch(Launch made) {
    auto shared = std::make_shared<Launch>(std::move(made));
    shared->control = std::make_shared<agent::RunControl>();
    shared->observer = makeObserver(shared->request.runID);
    auto done = std::make_shared<std::atomic<bool>>(false);

    reapWorkers();
    std::lock_guard lock(m_mutex);
    m_active.insert_or_assign(shared->request.runID,
                              Active{shared->control, nullptr, shared->result.get_future().share(),
                                     shared->request.task.budget.maxCostUSD});
    m_workers.push_back(Worker{std::jthread([this, shared, done](std::stop_token stop) {
                                   runTask(shared, stop);
                                   done->store(true);
                               }),
                               done});
}

void RunManager::reapWorkers() {
    std::list<Worker> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            auto next = std::next(it);
            if (it->done->load())
                finished.splice(finished.end(), m_workers, it);
            it = next;
        }
    }
    // Each has returned from its body; joining only waits for its exit.
}

void RunManager::runTask(const std::shared_ptr<Launch>& launch, std::stop_token stop) {
    auto& execution = m_services.execution ? *m_services.execution
                                           : static_cast<AgentExecution&>(m_runtime);
    auto result = execution.execute(dependencies(), launch->options, launch->request,
                                    *launch->control, launch->observer, stop);
    if (launch->sessionID) {
        try {
            m_services.store.put(SessionTranscript{trimmed(result.messages)},
                                 Collections::sessionMessages, *launch->sessionID);
        } catch (const std::exception& error) {
            logger().error("transcript of session {} was not stored: {}", *launch->sessionID,
                           error.what());
        }
    }
    launch->result.set_value(finalize(launch->record, result.outcome.status, result.outcome.usage,
                                      result.outcome.errorSummary, std::move(result.receipt)));
}

// ---- the finish

std::vector<std::string> RunManager::approvalLines(const std::string& runID) {
    constexpr std::int64_t kPage = 5000;
    std::vector<std::string> lines;
    try {
        for (std::int64_t after = 0;;) {
            const auto events =
                m_services.store.events(runID, after, kPage, RunEvent::Kind::approvalResolved);
            for (const auto& event : events) {
                const JSONValue* approved = event.data.find("approved");
                const bool yes = approved && approved->isBool() && *approved == JSONValue(true);
                std::string when;
                try {
                    when = event.timestamp.iso8601();
                } catch (const std::out_of_range&) {
                    when = "an unknown time";
                }
                lines.push_back(fmt::format("{} ({}) at {}", yes ? "Approved" : "Not approved",
                                            event.text, when));
            }
            if (std::int64_t(events.size()) < kPage)
                break;
            after = events.back().seq;
        }
    } catch (const std::exception& error) {
        logger().error("events of run {} could not be read for its receipt: {}", runID,
                       error.what());
        return {};
    }
    return lines;
}

RunRecord RunManager::finalize(RunRecord record, RunStatus status, const RunUsage& usage,
                               const std::optional<std::string>& error,
                               std::optional<RunReceipt> receipt) {
    record.status = status;
    // It waits for a decision on its in-flight call: not ended, and let go
    // below, for any process to resume.
    const bool waitsForDecision = status == RunStatus::recoveryRequired;
    record.endedAt = waitsForDecision ? std::nullopt : std::optional(Date::now());
    record.usage = usage;
    record.errorSummary =
        error ? std::optional(Redactor::shared().redact(*error)) : std::nullopt;
    if (receipt) {
        receipt->approvals = approvalLines(record.id);
        try {
            m_services.store.saveReceipt(*receipt);
        } catch (const std::exception& failure) {
            logger().error("receipt of run {} was not stored: {}", record.id, failure.what());
        }
    }
    {
        // The stored cost replaces the reservation in one step for starts.
        std::lock_guard spend(m_spendMutex);
        try {
            // Over the state it moved from only: an end or an interruption
            // mark another process wrote meanwhile stands, and is the answer.
            if (!m_services.store.advanceRun(record)) {
                const auto stored = m_services.store.run(record.id);
                logger().notice("run {} ended {}, but its record had been closed meanwhile as {}",
                                record.id, enumName(status),
                                stored ? enumName(stored->status) : std::string_view("deleted"));
                if (stored)
                    record = *stored;
            }
        } catch (const std::exception& failure) {
            logger().error("final record of run {} was not stored: {}", record.id, failure.what());
        }
        std::lock_guard lock(m_mutex);
        if (auto found = m_active.find(record.id); found != m_active.end())
            found->second.reservedUSD = 0;
        m_stepReservations.erase(record.id);
    }
    // Before the run stops being active here: a resume in this process that
    // follows claims it for itself, and this release cannot undo that claim.
    if (waitsForDecision) {
        try {
            m_services.store.releaseRun(record.id);
        } catch (const std::exception& failure) {
            logger().error("run {} was not left open for recovery: {}", record.id, failure.what());
        }
    }
    try {
        m_services.policy.revokeRun(record.id);
    } catch (const std::exception& failure) {
        logger().error("grants of run {} were not revoked: {}", record.id, failure.what());
    }
    m_services.executor.forgetRun(record.id);
    m_services.browser.close(record.id);
    {
        std::lock_guard lock(m_mutex);
        m_active.erase(record.id);
    }
    m_live.publish(record.id, LiveUpdateCases::Finished{record.status});
    m_live.finish(record.id);
    return record;
}

// ---- the transcript

namespace {

bool carriesToolTraffic(const LLMMessage& message) {
    return std::ranges::any_of(message.content, [](const LLMContent& part) {
        return part.is<LLMContent::ToolUse>() || part.is<LLMContent::ToolResult>();
    });
}

// Drops tool results whose use is not in the list before them and tool uses
// left without a result after them, then the messages left empty: vendors
// refuse a history with either.
std::vector<LLMMessage> withPairedToolTraffic(std::vector<LLMMessage> messages) {
    std::set<std::string> answered;
    for (const auto& message : messages)
        for (const auto& part : message.content)
            if (const auto* result = part.as<LLMContent::ToolResult>())
                answered.insert(result->toolUseID);
    std::set<std::string> used;
    for (auto& message : messages) {
        std::erase_if(message.content, [&](const LLMContent& part) {
            if (const auto* use = part.as<LLMContent::ToolUse>()) {
                if (!answered.contains(use->use.id))
                    return true;
                used.insert(use->use.id);
                return false;
            }
            if (const auto* result = part.as<LLMContent::ToolResult>())
                return !used.contains(result->toolUseID);
            return false;
        });
    }
    std::erase_if(messages, [](const LLMMessage& message) { return message.content.empty(); });
    return messages;
}

} // namespace

std::vector<LLMMessage> RunManager::trimmed(const std::vector<LLMMessage>& messages) {
    constexpr std::size_t kKeepWhole = 80;
    constexpr std::size_t kLookBack = 60;
    if (messages.size() <= kKeepWhole)
        return messages;
    for (std::size_t i = messages.size() - kLookBack; i < messages.size(); ++i) {
        const auto& message = messages[i];
        if (message.role == LLMRole::user && !carriesToolTraffic(message) &&
            !message.text().empty())
            return {messages.begin() + std::ptrdiff_t(i), messages.end()};
    }
    return withPairedToolTraffic({messages.end() - 2, messages.end()});
}

} // namespace tarq::services
