#include "services/WorkflowScheduling.h"

#include "services/AgentRunRequest.h"
#include "services/Collections.h"

#include "core/Coding.h"
#include "core/Log.h"
#include "core/PathResolver.h"
#include "platform/ProcessIdentity.h"
#include "platform/SystemBus.h"
#include "platform/SystemEvents.h"
#include "platform/SystemWake.h"
#include "workflow/document/WorkflowDocument.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>

namespace tarq::services {

using scheduler::QueueItem;
using scheduler::RunLaunchResult;
using scheduler::Schedule;
using scheduler::SchedulerEngine;
using scheduler::TriggerSpec;
using scheduler::TriggerCases;
using scheduler::RunLaunchCases;

namespace {

const Logger kLog("scheduler");

std::optional<TriggerSpec> scheduleTrigger(const workflow::WorkflowTrigger& trigger) {
    if (const auto* cron = std::get_if<workflow::ScheduleTrigger>(&trigger))
        return TriggerCases::Cron{cron->cron, cron->timezone};
    if (const auto* once = std::get_if<workflow::OnceTrigger>(&trigger)) {
        const auto at = Date::fromISO8601(once->at);
        if (!at)
            return std::nullopt;
        return TriggerCases::Once{*at};
    }
    if (const auto* interval = std::get_if<workflow::IntervalTrigger>(&trigger))
        return TriggerCases::Interval{interval->seconds};
    if (const auto* change = std::get_if<workflow::FileChangeTrigger>(&trigger)) {
        std::string path = change->path;
        try {
            const auto& resolver = PathResolver::shared();
            path = resolver.canonical(change->path, resolver.home());
        } catch (const std::exception&) {
            // Stored as written; the monitor reports it when it cannot be watched.
        }
        return TriggerCases::FileChange{path, true, change->glob, change->debounceSeconds.value_or(2)};
    }
    if (const auto* launch = std::get_if<workflow::AppLaunchTrigger>(&trigger))
        return TriggerCases::AppLaunch{launch->bundleID};
    if (std::holds_alternative<workflow::LoginTrigger>(trigger))
        return TriggerCases::Login{};
    return std::nullopt; // manual
}

bool isDerivedFrom(const Schedule& schedule, const std::string& workflowID) {
    return schedule.workflowID == workflowID && schedule.id.starts_with(workflowID + "#");
}

std::string statusText(RunStatus status) {
    const auto text = encode(status).stringValue();
    return text.value_or("UNKNOWN");
}

// The owner names "<mode>-<pid>": gone when that process has ended.
bool ownerHasEnded(const std::string& owner) {
    const auto dash = owner.rfind('-');
    pid_t pid = 0;
    if (dash == std::string::npos ||
        std::from_chars(owner.data() + dash + 1, owner.data() + owner.size(), pid).ec != std::errc{})
        return true;
    return platform::processHasEnded(pid);
}

} // namespace

SchedulerSystem SchedulerSystem::real() {
    SchedulerSystem system;
    std::shared_ptr<platform::BusConnection> bus;
    if (auto opened = platform::BusConnection::open())
        bus = std::move(*opened);
    else
        kLog.notice("{}; login triggers cannot tell the session start, power comes from /sys",
                    opened.error());
    system.loginDate = [bus] { return platform::loginSessionStart(bus.get()); };
    system.wake = platform::makeSystemWake(bus);
    system.power = platform::makePowerMonitor(bus);
    system.network = platform::makeNetworkMonitor();
    system.appLaunches = platform::makeAppLaunchMonitor();
    return system;
}

WorkflowScheduling::Options WorkflowScheduling::Options::forThisComputer() {
    Options options;
    options.system = SchedulerSystem::real();
    return options;
}

struct WorkflowScheduling::Hosted {
    std::shared_ptr<SchedulerEngine> engine;
    std::unique_ptr<scheduler::TriggerMonitor> monitor;
    std::jthread loop;
    std::jthread listener;
};

WorkflowScheduling::WorkflowScheduling(persistence::TARQStore& store, ScheduledRunStarting& runs,
                                       Options options)
    : m_store(store), m_runs(runs), m_options(std::move(options)), m_scheduleStore(store),
      m_clock(m_options.clock ? m_options.clock
                              : std::make_shared<scheduler::SystemSchedulerClock>()) {}

WorkflowScheduling::~WorkflowScheduling() {
    stopScheduler();
}

std::string WorkflowScheduling::ownerName(bool backgroundAgent) {
    return fmt::format("{}-{}", backgroundAgent ? "agent" : "app", ::getpid());
}

void WorkflowScheduling::syncSchedules(const std::string& workflowID,
                                       const workflow::WorkflowDocument& document) {
    std::vector<Schedule> derived;
    try {
        for (auto& schedule : m_scheduleStore.schedules())
            if (isDerivedFrom(schedule, workflowID))
                derived.push_back(std::move(schedule));
    } catch (const std::exception& error) {
        // Rebuilding from defaults would switch every derived schedule off.
        kLog.error("schedules of workflow {} were not synchronised: {}", workflowID, error.what());
        return;
    }
    std::set<std::string> kept;
    const auto& triggers = document.spec.triggers;
    for (std::size_t position = 0; position < triggers.size(); ++position) {
        const auto trigger = scheduleTrigger(triggers[position]);
        if (!trigger)
            continue;
        const std::string id = fmt::format("{}#{}", workflowID, position);
        kept.insert(id);
        Schedule schedule;
        if (auto found = std::ranges::find(derived, id, &Schedule::id); found != derived.end()) {
            schedule = *found;
        } else {
            schedule.id = id;
            schedule.workflowID = workflowID;
            schedule.enabled = false;
            schedule.missedRunPolicy = scheduler::MissedRunCases::Skip{};
            schedule.concurrency = scheduler::ConcurrencyCases::SkipIfRunning{};
            schedule.maxRetries = 0;
            schedule.retryBackoffSeconds = 30;
            schedule.createdAt = m_clock->now();
        }
        schedule.trigger = *trigger;
        schedule.name = document.metadata.name;
        try {
            m_store.put(schedule, Collections::schedules, id);
        } catch (const std::exception& error) {
            kLog.error("schedule {} was not written: {}", id, error.what());
        }
    }
    for (const auto& schedule : derived) {
        if (kept.contains(schedule.id))
            continue;
        try {
            m_store.remove(Collections::schedules, schedule.id);
        } catch (const std::exception& error) {
            kLog.error("schedule {} was not removed: {}", schedule.id, error.what());
        }
    }
    if (auto running = engine())
        running->storeDidChange();
    refreshMonitor();
}

std::vector<Schedule> WorkflowScheduling::schedules() {
    try {
        return m_scheduleStore.schedules();
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<QueueItem> WorkflowScheduling::queue() {
    std::vector<QueueItem> items;
    try {
        items = m_scheduleStore.queueItems();
    } catch (const std::exception&) {
        return {};
    }
    std::ranges::stable_sort(items, [](const QueueItem& a, const QueueItem& b) {
        return a.enqueuedAt > b.enqueuedAt;
    });
    return items;
}

void WorkflowScheduling::saveSchedule(const Schedule& schedule) {
    if (const auto problems = schedule.problems(); !problems.empty())
        throw RunError::invalid(fmt::format("{}", fmt::join(problems, "; ")));
    const auto before = m_scheduleStore.schedule(schedule.id);
    const bool switched = before && before->enabled != schedule.enabled;
    if (auto running = engine())
        running->save(schedule);
    else
        m_store.put(schedule, Collections::schedules, schedule.id);
    if (switched)
        switchEnabled(schedule);
    refreshMonitor();
}

std::shared_ptr<SchedulerEngine> WorkflowScheduling::operatingEngine() {
    if (auto running = engine())
        return running;
    return std::make_shared<SchedulerEngine>(
        m_scheduleStore, *m_clock,
        [](const QueueItem&, const Schedule&, std::stop_token) {
            return RunLaunchResult(RunLaunchCases::Canceled{});
        },
        "switch", m_options.configuration);
}

void WorkflowScheduling::switchEnabled(const Schedule& schedule) {
    auto running = operatingEngine();
    if (schedule.enabled)
        running->enable(schedule.id);
    else
        running->disable(schedule.id);
}

void WorkflowScheduling::storeDidChange() {
    if (auto running = engine())
        running->storeDidChange();
    refreshMonitor();
}

std::string ServiceScheduledRuns::startRun(const ScheduledRunRequest& request) {
    WorkflowRunRequest run(request.workflowID);
    run.parameters = JSONValue::Object(request.parameters.begin(), request.parameters.end());
    run.mode = ExecutionMode::scheduled;
    run.trigger = request.trigger;
    return m_workflows.startRun(run);
}

std::optional<RunRecord> ServiceScheduledRuns::wait(const std::string& runID) {
    return m_runs.wait(runID);
}

void ServiceScheduledRuns::cancel(const std::string& runID) {
    m_runs.cancel(runID);
}

void ServiceScheduledRuns::recoverRunsOfGoneOwners() {
    try {
        m_workflows.recoverInterrupted(Date::now(),
                                       persistence::TARQStore::ExpiredOwners::unlessTheirProcessRuns);
    } catch (const std::exception& error) {
        kLog.error("runs of ended processes were not looked for: {}", error.what());
    }
}

void WorkflowScheduling::removeSchedule(const std::string& id) {
    m_store.remove(Collections::schedules, id);
    if (auto running = engine())
        running->storeDidChange();
    refreshMonitor();
}

void WorkflowScheduling::setSchedule(const std::string& id, bool enabled) {
    auto schedule = m_store.get<Schedule>(Collections::schedules, id);
    if (!schedule)
        throw RunError::notFound("Schedule");
    schedule->enabled = enabled;
    saveSchedule(*schedule);
}

void WorkflowScheduling::setPaused(const std::string& id, bool paused) {
    try {
        if (paused)
            operatingEngine()->pause(id);
        else
            operatingEngine()->resume(id);
    } catch (const scheduler::SchedulerError& error) {
        if (error.kind() == scheduler::SchedulerError::Case::unknownSchedule)
            throw RunError::notFound("Schedule");
        throw;
    }
    refreshMonitor();
}

void WorkflowScheduling::updateSchedule(const Schedule& edited) {
    if (const auto problems = edited.problems(); !problems.empty())
        throw RunError::invalid(fmt::format("{}", fmt::join(problems, "; ")));
    const Date now = m_clock->now();
    std::optional<Schedule> before;
    std::optional<Schedule> after;
    m_store.updateDocuments(Collections::schedules, [&](const auto& documents) {
        const auto stored = std::ranges::find(documents, edited.id,
                                              &persistence::TARQStore::CollectionDocument::id);
        if (stored == documents.end())
            throw RunError::notFound("Schedule");
        before = persistence::TARQStore::decode<Schedule>(stored->json);
        Schedule merged = *before;
        merged.workflowID = edited.workflowID;
        merged.name = edited.name;
        merged.trigger = edited.trigger;
        merged.enabled = edited.enabled;
        merged.missedRunPolicy = edited.missedRunPolicy;
        merged.concurrency = edited.concurrency;
        merged.maxRetries = edited.maxRetries;
        merged.retryBackoffSeconds = edited.retryBackoffSeconds;
        merged.parameters = edited.parameters;
        // A new trigger fires at new times; the old next firing would mislead.
        if (!(merged.trigger == before->trigger)) {
            const Date from = std::max(merged.lastEvaluatedAt.value_or(now), now);
            merged.nextFireAt =
                merged.enabled && !merged.paused
                    ? scheduler::nextFireDate(merged.trigger, from, merged.createdAt)
                    : std::nullopt;
        }
        after = merged;
        return std::vector<persistence::TARQStore::CollectionDocument>{
            {merged.id, persistence::TARQStore::encode(merged)}};
    });
    if (after->enabled != before->enabled)
        switchEnabled(*after);
    if (auto running = engine())
        running->storeDidChange();
    refreshMonitor();
}

std::vector<std::pair<Schedule, Date>> WorkflowScheduling::upcoming(std::int64_t limit) {
    if (auto running = engine()) {
        try {
            return running->upcoming(limit);
        } catch (const std::exception&) {
            // Answered from the store below.
        }
    }
    if (limit < 1)
        return {};
    const Date now = m_clock->now();
    std::vector<std::pair<Schedule, Date>> pairs;
    for (const auto& schedule : schedules()) {
        if (!schedule.enabled || schedule.paused)
            continue;
        if (auto next = scheduler::nextFireDate(schedule.trigger, now, schedule.createdAt))
            pairs.emplace_back(schedule, *next);
    }
    std::ranges::stable_sort(pairs, [](const auto& a, const auto& b) { return a.second < b.second; });
    if (std::int64_t(pairs.size()) > limit)
        pairs.resize(std::size_t(limit));
    return pairs;
}

std::shared_ptr<SchedulerEngine> WorkflowScheduling::engine() {
    std::lock_guard lock(m_mutex);
    return m_hosted ? m_hosted->engine : nullptr;
}

bool WorkflowScheduling::schedulerIsActive() {
    auto running = engine();
    return running && running->isActive();
}

WorkflowScheduling::Firing WorkflowScheduling::firing() {
    const auto running = engine();
    if (running && running->isActive())
        return Firing::here;
    std::optional<std::string> owner;
    try {
        owner = m_scheduleStore.leaseOwner(m_options.configuration.leaseName);
    } catch (const std::exception& error) {
        kLog.error("the scheduler's lease was not read: {}", error.what());
    }
    if (!owner)
        return Firing::nobody;
    // An engine here ticks on and takes the lease once it runs out; a window
    // whose boot has not started its engine yet does so before then.
    if (ownerHasEnded(*owner))
        return Firing::endedHolder;
    return owner->starts_with("agent-") ? Firing::backgroundAgent : Firing::anotherWindow;
}

std::optional<Date> WorkflowScheduling::leaseRunsOut() {
    try {
        return m_scheduleStore.leaseExpiry(m_options.configuration.leaseName);
    } catch (const std::exception& error) {
        kLog.error("the scheduler's lease was not read: {}", error.what());
        return std::nullopt;
    }
}

void WorkflowScheduling::refreshMonitor() {
    std::lock_guard refreshing(m_refreshMutex);
    std::shared_ptr<Hosted> hosted;
    {
        std::lock_guard lock(m_mutex);
        hosted = m_hosted;
    }
    if (hosted && hosted->monitor)
        updateMonitor(*hosted->monitor);
}

void WorkflowScheduling::updateMonitor(scheduler::TriggerMonitor& monitor) {
    std::vector<Schedule> current;
    try {
        current = m_scheduleStore.schedules();
    } catch (const std::exception& error) {
        // An unreadable moment keeps what is watched rather than dropping it all.
        kLog.notice("the watched triggers were not refreshed: {}", error.what());
        return;
    }
    monitor.update(current);
}

void WorkflowScheduling::startScheduler(const std::string& owner) {
    auto hosted = std::make_shared<Hosted>();
    {
        std::lock_guard lock(m_mutex);
        if (m_hosted || m_starting)
            return;
        m_starting = true;
    }
    const auto& system = m_options.system;
    scheduler::SchedulerHooks hooks;
    hooks.claimerIsGone = ownerHasEnded;
    hooks.systemWake = system.wake.get();
    hosted->engine = std::make_shared<SchedulerEngine>(
        m_scheduleStore, *m_clock,
        [this](const QueueItem& item, const Schedule& schedule, std::stop_token stop) {
            return launch(item, schedule, std::move(stop));
        },
        owner, m_options.configuration, hooks);

    scheduler::TriggerMonitor::Configuration monitorConfiguration;
    monitorConfiguration.loginWindowSeconds = 600;
    monitorConfiguration.loginDate = system.loginDate;
    monitorConfiguration.now = [clock = m_clock] { return clock->now(); };
    monitorConfiguration.observesSystem = true;
    monitorConfiguration.power = system.power.get();
    monitorConfiguration.network = system.network.get();
    monitorConfiguration.appLaunches = system.appLaunches.get();
    hosted->monitor =
        std::make_unique<scheduler::TriggerMonitor>(*hosted->engine, monitorConfiguration);

    hosted->loop =
        std::jthread([engine = hosted->engine](std::stop_token stop) { engine->run(stop); });
    // Store changes of other processes wake the loop and bring their schedule
    // changes to the monitor; settled items are pruned now and daily; the runs
    // of processes that went are looked for every kOwnerWatch.
    auto stream = m_options.changeSignal
                      ? persistence::TARQStore::crossProcessChanges(*m_options.changeSignal)
                      : m_store.crossProcessChanges();
    hosted->listener = std::jthread([this, engine = hosted->engine, monitor = hosted->monitor.get(),
                                     stream = std::move(stream)](std::stop_token stop) mutable {
        auto nextPrune = std::chrono::steady_clock::now();
        auto nextWatch = nextPrune + kOwnerWatch;
        while (!stop.stop_requested()) {
            if (std::chrono::steady_clock::now() >= nextPrune) {
                m_scheduleStore.prune(m_options.retentionDays(), m_clock->now());
                nextPrune = std::chrono::steady_clock::now() + std::chrono::hours(24);
            }
            if (std::chrono::steady_clock::now() >= nextWatch) {
                m_runs.recoverRunsOfGoneOwners();
                nextWatch = std::chrono::steady_clock::now() + kOwnerWatch;
            }
            if (stream.next(stop, std::min(nextPrune, nextWatch))) {
                engine->storeDidChange();
                std::lock_guard refreshing(m_refreshMutex);
                updateMonitor(*monitor);
            } else if (stream.isFinished())
                return;
        }
    });
    {
        std::lock_guard lock(m_mutex);
        m_hosted = std::move(hosted);
        m_starting = false;
    }
    refreshMonitor();
}

void WorkflowScheduling::stopScheduler() {
    std::shared_ptr<Hosted> hosted;
    {
        std::lock_guard lock(m_mutex);
        hosted = std::move(m_hosted);
    }
    if (!hosted)
        return;
    // The listener refreshes the monitor: it ends first.
    hosted->listener.request_stop();
    hosted->listener = {};
    {
        std::lock_guard refreshing(m_refreshMutex);
        hosted->monitor->stop();
        hosted->monitor.reset();
    }
    hosted->engine->stop();
    hosted->loop.request_stop();
    hosted->loop = {};
    // The engine's destructor stops the runs it launched and writes their results.
}

RunLaunchResult WorkflowScheduling::launch(const QueueItem&, const Schedule& schedule,
                                           std::stop_token stop) {
    // The schedule's own values, shown on its card: never those accepted for
    // one run in the review sheet, which would apply unseen.
    const auto values = schedule.parameters.value_or(JSONValue::Object{});
    ScheduledRunRequest request{schedule.workflowID, {values.begin(), values.end()},
                                std::string(scheduler::triggerKind(schedule.trigger))};
    std::string runID;
    try {
        runID = m_runs.startRun(request);
    } catch (const std::exception& error) {
        return RunLaunchCases::Failed{std::nullopt, error.what(), false};
    }
    std::optional<RunRecord> record;
    {
        std::stop_callback cancelRun(stop, [&] { m_runs.cancel(runID); });
        record = m_runs.wait(runID);
    }
    if (!record)
        return RunLaunchCases::Failed{runID, "The run record is missing", false};
    const auto failure = [&](bool retryable) {
        return RunLaunchCases::Failed{runID, record->errorSummary.value_or(statusText(record->status)),
                                      retryable};
    };
    switch (record->status) {
    case RunStatus::succeeded:
    case RunStatus::partiallySucceeded:
        return RunLaunchCases::Succeeded{runID};
    case RunStatus::canceled:
        return RunLaunchCases::Canceled{runID};
    case RunStatus::timedOut:
        return failure(true);
    // A run that stopped for an approval has ended here: settle the item so it
    // no longer holds the workflow's later firings back.
    case RunStatus::waitingApproval:
    case RunStatus::blockedPermission:
    case RunStatus::failed:
    case RunStatus::budgetExceeded:
    case RunStatus::recoveryRequired:
    case RunStatus::queued:
    case RunStatus::running:
    case RunStatus::paused:
    case RunStatus::recovering:
        return failure(false);
    }
    std::unreachable();
}

bool WorkflowScheduling::canTellLogin() const {
    return m_options.system.loginDate && m_options.system.loginDate().has_value();
}

} // namespace tarq::services
