// State publication and the debugger controls of a run.

#include "workflow/engine/WorkflowRun.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ranges>

namespace tarq::workflow {

WorkflowRunState WorkflowRun::state() const
{
    std::lock_guard lock(m_mutex);
    return stateLocked();
}

std::int64_t WorkflowRun::stateSequence() const
{
    std::lock_guard lock(m_mutex);
    return m_stateSequence;
}

WorkflowRunState WorkflowRun::stateLocked() const
{
    WorkflowRunState state;
    state.runID = m_runID;
    state.status = m_status;
    state.pauseRequested = m_pauseRequested;
    for (const auto* waiter : m_gateWaiters) {
        state.pausedAt.push_back(waiter->stepID);
        state.pausedItems.push_back(listItemsLocked(waiter->key));
    }
    for (const auto& key : m_inFlight | std::views::keys)
        state.running.push_back(key);
    state.steps = currentStepStatusesLocked();
    state.breakpoints = m_breakpoints;
    state.sequence = m_stateSequence;
    return state;
}

std::vector<WorkflowListItem> WorkflowRun::listItemsLocked(std::string_view key) const
{
    // An item's steps are keyed "<foreach key>[<index>]/<step>"; a step id
    // holds no bracket, and the foreach keeps its list under its own key.
    std::vector<WorkflowListItem> items;
    for (auto open = key.find('['); open != std::string_view::npos; open = key.find('[', open + 1)) {
        const auto close = key.find("]/", open);
        if (close == std::string_view::npos)
            break;
        std::int64_t index = 0;
        const auto digits = key.substr(open + 1, close - open - 1);
        if (const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
            error != std::errc() || end != digits.data() + digits.size())
            continue;
        const auto list = m_containerState.find(std::string(key.substr(0, open)));
        if (list != m_containerState.end() && list->second.isArray())
            items.push_back({index, static_cast<std::int64_t>(list->second.asArray()->size())});
    }
    return items;
}

std::map<std::string, StepStatus> WorkflowRun::currentStepStatusesLocked() const
{
    std::map<std::string, StepStatus> statuses;
    for (const auto& [key, result] : m_results)
        statuses.emplace(key, result.status);
    for (const auto& key : m_inFlight | std::views::keys)
        statuses.insert_or_assign(key, StepStatus::running);
    return statuses;
}

std::shared_ptr<Channel<WorkflowRunState>> WorkflowRun::states()
{
    auto stream = std::make_shared<Channel<WorkflowRunState>>(KeepNewest{256});
    std::lock_guard lock(m_mutex);
    stream->send(stateLocked());
    if (m_finalOutcome)
        stream->close();
    else
        m_subscribers.push_back(stream);
    return stream;
}

void WorkflowRun::publishLocked()
{
    ++m_stateSequence;
    // A snapshot costs a pass over every result, so none is built for nobody.
    if (m_subscribers.empty())
        return;
    const auto snapshot = stateLocked();
    std::erase_if(m_subscribers, [&snapshot](const auto& subscriber) {
        const auto stream = subscriber.lock();
        if (!stream)
            return true;
        stream->send(snapshot);
        return false;
    });
}

void WorkflowRun::setStatusLocked(RunStatus status)
{
    if (status == m_status) {
        publishLocked();
        return;
    }
    // A resumed run was waiting for recovery, not queued: its first change says
    // so. Its state stays queued until then, since that one counts as ended.
    const auto old =
        m_restored && m_status == RunStatus::queued ? RunStatus::recoveryRequired : m_status;
    m_status = status;
    emitEvent(RunEvent::Kind::statusChanged, std::nullopt,
              fmt::format("{} → {}", enumName(old), enumName(status)),
              JSONValue::object({{"from", enumName(old)}, {"to", enumName(status)}}));
    publishLocked();
}

void WorkflowRun::refreshStatusLocked()
{
    if (m_finishing || (m_status != RunStatus::running && m_status != RunStatus::paused
                        && m_status != RunStatus::waitingApproval)) {
        publishLocked();
        return;
    }
    if (!m_pendingApprovals.empty())
        setStatusLocked(RunStatus::waitingApproval);
    else if (m_pauseRequested && !m_gateWaiters.empty() && m_busyLeaves == 0)
        setStatusLocked(RunStatus::paused);
    else
        setStatusLocked(RunStatus::running);
}

void WorkflowRun::gate(const std::string& stepID, const std::string& key)
{
    std::unique_lock lock(m_mutex);
    if (m_breakpoints.contains(stepID) && !m_halt) {
        if (!m_pauseRequested)
            emitEvent(RunEvent::Kind::log, stepID, fmt::format("breakpoint hit at '{}'", stepID));
        m_pauseRequested = true;
    }
    if (!m_pauseRequested || m_halt)
        return;
    if (m_stepCredits >= 1) {
        --m_stepCredits;
        return;
    }
    GateWaiter waiter{stepID, key};
    m_gateWaiters.push_back(&waiter);
    refreshStatusLocked();
    // Released by resume, stepOver or a halt, each of which unlinks the waiter.
    m_changed.wait(lock, [&waiter] { return waiter.released; });
    refreshStatusLocked();
}

void WorkflowRun::pause()
{
    std::lock_guard lock(m_mutex);
    if (m_finishing)
        return;
    m_pauseRequested = true;
    refreshStatusLocked();
}

void WorkflowRun::resume()
{
    {
        std::lock_guard lock(m_mutex);
        m_pauseRequested = false;
        m_stepCredits = 0;
        for (auto* waiter : m_gateWaiters)
            waiter->released = true;
        m_gateWaiters.clear();
        refreshStatusLocked();
    }
    m_changed.notify_all();
}

void WorkflowRun::stepOver()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_finishing)
            return;
        m_pauseRequested = true;
        if (m_gateWaiters.empty()) {
            ++m_stepCredits;
        } else {
            m_gateWaiters.front()->released = true;
            m_gateWaiters.pop_front();
        }
        refreshStatusLocked();
    }
    m_changed.notify_all();
}

void WorkflowRun::cancel(std::string reason)
{
    setHalt(Halt{Halt::Reason::canceled, std::move(reason)});
}

void WorkflowRun::setBreakpoints(std::set<std::string> stepIDs)
{
    std::lock_guard lock(m_mutex);
    m_breakpoints = std::move(stepIDs);
    publishLocked();
}

void WorkflowRun::addBreakpoint(const std::string& stepID)
{
    std::lock_guard lock(m_mutex);
    m_breakpoints.insert(stepID);
    publishLocked();
}

void WorkflowRun::removeBreakpoint(const std::string& stepID)
{
    std::lock_guard lock(m_mutex);
    m_breakpoints.erase(stepID);
    publishLocked();
}

JSONValue::Object WorkflowRun::variables() const
{
    std::lock_guard lock(m_mutex);
    const auto root = m_frames.find("");
    return root == m_frames.end() ? JSONValue::Object{} : root->second.vars;
}

JSONValue::Object WorkflowRun::parameters() const
{
    std::lock_guard lock(m_mutex);
    const auto root = m_frames.find("");
    return root == m_frames.end() ? JSONValue::Object{} : root->second.params;
}

void WorkflowRun::setVariable(const std::string& name, JSONValue value)
{
    std::lock_guard lock(m_mutex);
    if (m_frames.contains(""))
        setVariableLocked("", name, std::move(value));
    emitEvent(RunEvent::Kind::log, std::nullopt,
              fmt::format("variable '{}' was modified from the debugger", name));
}

std::optional<StepResult> WorkflowRun::inspect(std::string_view keyOrStepID) const
{
    std::lock_guard lock(m_mutex);
    if (const auto found = m_results.find(std::string(keyOrStepID)); found != m_results.end())
        return found->second;
    for (const auto& key : m_order | std::views::reverse) {
        const auto& result = m_results.at(key);
        if (result.stepID == keyOrStepID)
            return result;
    }
    return std::nullopt;
}

} // namespace tarq::workflow
