#include "app/AgentNotifier.h"

#include "ui/StatusStyle.h"

#include "core/Cancellation.h"
#include "core/Coding.h"
#include "core/Log.h"
#include "core/Permissions.h"
#include "core/Redactor.h"

#include <algorithm>
#include <variant>

namespace tarq::app {

namespace {

const Logger& logger() {
    static const Logger log{"notifications"};
    return log;
}

} // namespace

std::optional<std::string> runNotificationTitle(RunStatus status) {
    switch (status) {
    case RunStatus::queued:
    case RunStatus::running:
    case RunStatus::paused:
    case RunStatus::recovering:
    case RunStatus::waitingApproval:
        return std::nullopt;
    case RunStatus::succeeded:
        return "Finished";
    case RunStatus::blockedPermission:
        return "Waiting for you";
    case RunStatus::partiallySucceeded:
    case RunStatus::failed:
    case RunStatus::canceled:
    case RunStatus::timedOut:
    case RunStatus::budgetExceeded:
    case RunStatus::recoveryRequired:
        return "Did not complete";
    }
    std::unreachable();
}

AgentNotifier::AgentNotifier(ShellServices& services, platform::NotificationCenter& center,
                             Hooks hooks)
    : m_services(services), m_center(center), m_hooks(std::move(hooks)) {}

AgentNotifier::~AgentNotifier() {
    if (m_listener)
        m_center.removeListener(m_listener);
    for (auto& watcher : m_watchers)
        watcher.request_stop();
    m_watchers.clear();
}

void AgentNotifier::start() {
    {
        std::lock_guard lock(m_mutex);
        if (m_started)
            return;
        m_started = true;
    }
    m_listener = m_center.addListener([this](const platform::NotificationEvent& event) { answer(event); });
    m_watchers.emplace_back([this, updates = m_services.approvalUpdates()](std::stop_token stop) mutable {
        watchApprovals(std::move(updates), stop);
    });
    m_watchers.emplace_back([this, changes = m_services.storeChanges()](std::stop_token stop) mutable {
        watchRuns(std::move(changes), stop);
    });
}

void AgentNotifier::watchApprovals(services::Subscription<std::vector<ApprovalRequest>> updates,
                                   std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::optional<std::vector<ApprovalRequest>> list;
        try {
            list = updates.next(stop);
        } catch (const CancellationError&) {
            return;
        }
        if (!list)
            return;
        for (const auto& request : *list)
            post("approval-" + request.id, "Approval needed", request.access.summary, &request,
                 request.access.runID);
        // Withdraw the notes of requests answered meanwhile (in the window, or
        // by a stop), so no button acts on a question that is gone.
        std::vector<std::uint32_t> withdrawn;
        {
            std::lock_guard lock(m_mutex);
            for (auto note = m_approvalNotes.begin(); note != m_approvalNotes.end();) {
                const bool waiting = std::ranges::any_of(
                    *list, [&](const ApprovalRequest& request) { return request.id == note->first; });
                if (waiting) {
                    ++note;
                    continue;
                }
                withdrawn.push_back(note->second);
                m_posted.erase(note->second);
                note = m_approvalNotes.erase(note);
            }
        }
        for (const auto id : withdrawn)
            m_center.close(id);
    }
}

void AgentNotifier::watchRuns(persistence::ChangeStream changes, std::stop_token stop) {
    while (!stop.stop_requested()) {
        const auto change = changes.next(stop);
        if (!change)
            return;
        const auto* run = std::get_if<persistence::StoreChange::Run>(&change->change);
        if (!run)
            continue;
        std::optional<RunRecord> record;
        try {
            record = m_services.run(run->runID);
        } catch (const std::exception& error) {
            logger().error("run {} could not be read for its notification: {}", run->runID,
                           error.what());
            continue;
        }
        if (!record)
            continue;
        const auto title = runNotificationTitle(record->status);
        if (!title)
            continue;
        // The id keeps the stored name; the person reads the status badge's words.
        const std::string status(enumName(record->status));
        post("run-" + run->runID + "-" + status, *title,
             record->title + " — " + ui::StatusStyle::of(record->status).label.toStdString(),
             nullptr, run->runID);
    }
}

void AgentNotifier::post(const std::string& id, const std::string& title, const std::string& body,
                         const ApprovalRequest* approval, const std::string& runID) {
    {
        std::lock_guard lock(m_mutex);
        // Consumed before the checks below: an event not shown now is never shown.
        if (!m_announced.insert(id).second)
            return;
    }
    if (!m_services.settings().notificationsEnabled)
        return;
    if (m_hooks.userIsLooking && m_hooks.userIsLooking())
        return;

    platform::NotificationContent content;
    content.appName = "TARQ OS Automation";
    content.summary = title;
    content.body = Redactor::shared().redact(body);
    content.icon = "tarq";
    content.desktopEntry = "tarq";
    if (approval) {
        content.category = std::string("x-") + kApprovalCategory;
        content.urgency = platform::NotificationUrgency::critical;
        if (approval->access.tier != ApprovalTier::highRisk)
            content.actions.push_back({kApproveAction, "Approve"});
        content.actions.push_back({kDenyAction, "Deny"});
        content.actions.push_back({kOpenAction, "Open"});
    } else {
        content.category = std::string("x-") + kInfoCategory;
        content.actions.push_back({kOpenAction, "Open"});
    }
    content.actions.push_back({std::string(platform::kDefaultNotificationAction), "Open"});

    std::uint32_t serverID = 0;
    try {
        serverID = m_center.notify(content);
    } catch (const platform::NotificationError& error) {
        logger().notice("notification {} was not shown: {}", id, error.what());
        return;
    }
    std::vector<platform::NotificationEvent> early;
    {
        std::lock_guard lock(m_mutex);
        const bool offersApprove = std::ranges::any_of(
            content.actions, [](const auto& action) { return action.key == kApproveAction; });
        m_posted[serverID] =
            Posted{approval ? std::optional(approval->id) : std::nullopt, offersApprove, runID};
        if (approval)
            m_approvalNotes[approval->id] = serverID;
        for (auto event = m_early.begin(); event != m_early.end();) {
            if (std::visit([](const auto& kept) { return kept.id; }, *event) == serverID) {
                early.push_back(std::move(*event));
                event = m_early.erase(event);
            } else {
                ++event;
            }
        }
    }
    for (const auto& event : early)
        answer(event);
}

void AgentNotifier::keepEarly(const platform::NotificationEvent& event) {
    constexpr std::size_t kKept = 64;
    m_early.push_back(event);
    if (m_early.size() > kKept)
        m_early.pop_front();
}

void AgentNotifier::answer(const platform::NotificationEvent& event) {
    if (const auto* closed = std::get_if<platform::NotificationClosed>(&event)) {
        std::lock_guard lock(m_mutex);
        const auto posted = m_posted.find(closed->id);
        if (posted == m_posted.end()) {
            keepEarly(event);
            return;
        }
        if (posted->second.approvalID)
            m_approvalNotes.erase(*posted->second.approvalID);
        m_posted.erase(posted);
        return;
    }
    const auto* invoked = std::get_if<platform::NotificationActionInvoked>(&event);
    if (!invoked)
        return;
    Posted posted;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_posted.find(invoked->id);
        if (found == m_posted.end()) {
            keepEarly(event);
            return;
        }
        posted = found->second;
    }
    const auto& approvalID = posted.approvalID;
    if (approvalID && invoked->actionKey == kApproveAction && posted.offersApprove) {
        m_services.resolveApproval(*approvalID, ApprovalResponse::ApproveOnce{});
        return;
    }
    if (approvalID && invoked->actionKey == kDenyAction) {
        m_services.resolveApproval(*approvalID,
                                   ApprovalResponse::Deny{kDeniedFromNotification});
        return;
    }
    if (invoked->actionKey == kOpenAction || invoked->actionKey == platform::kDefaultNotificationAction) {
        if (!posted.runID.empty() && m_hooks.openRun)
            m_hooks.openRun(posted.runID);
        else if (m_hooks.activate)
            m_hooks.activate();
    }
}

} // namespace tarq::app
