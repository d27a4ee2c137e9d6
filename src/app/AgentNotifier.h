#pragma once

#include "app/ShellServices.h"

#include "platform/Notifications.h"

#include "core/RunStatus.h"

#include <functional>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarq::app {

// Notification identifiers and texts.
inline constexpr const char* kApprovalCategory = "tarq.approval";
inline constexpr const char* kInfoCategory = "tarq.info";
inline constexpr const char* kApproveAction = "tarq.approve";
inline constexpr const char* kDenyAction = "tarq.deny";
inline constexpr const char* kOpenAction = "tarq.open";
inline constexpr const char* kDeniedFromNotification = "Denied from the desktop notification.";

// The title of a run notification for a status; nothing for the five
// statuses of a run still under way.
std::optional<std::string> runNotificationTitle(RunStatus status);

// Tells the user through desktop notifications that work needs them or has
// ended: an approval waits (with Approve, Deny and Open buttons; a high-risk
// request, which needs a typed confirmation, gets Deny and Open only), or a
// run finished, stopped without completing or is blocked on a permission.
// Each event is announced at most once per process, only with notifications
// on in the settings and only while the user is not looking at the main
// window; the event counts as announced even when it was not shown. Bodies are
// redacted. An approval answered elsewhere has its notification withdrawn.
//
// Watchers run on threads of their own from start() until destruction; the
// hooks are called on those threads and on the notification centre's.
class AgentNotifier {
public:
    struct Hooks {
        std::function<bool()> userIsLooking; // none: never
        std::function<void()> activate;      // bring the window forward; none: nothing
        // Show that run in the window and bring it forward; none: activate.
        std::function<void(const std::string& runID)> openRun;
    };

    AgentNotifier(ShellServices& services, platform::NotificationCenter& center, Hooks hooks = {});
    ~AgentNotifier();
    AgentNotifier(const AgentNotifier&) = delete;
    AgentNotifier& operator=(const AgentNotifier&) = delete;

    // Subscribes to the approvals and the store's changes, so nothing after
    // this call is missed, starts their watchers and returns; later calls do
    // nothing.
    void start();

private:
    struct Posted {
        std::optional<std::string> approvalID;
        bool offersApprove = false; // only a button we showed may answer
        std::string runID;          // the run it is about; empty: none
    };

    void watchApprovals(services::Subscription<std::vector<ApprovalRequest>> updates, std::stop_token stop);
    void watchRuns(persistence::ChangeStream changes, std::stop_token stop);
    void post(const std::string& id, const std::string& title, const std::string& body,
              const ApprovalRequest* approval, const std::string& runID);
    void answer(const platform::NotificationEvent& event);
    void keepEarly(const platform::NotificationEvent& event); // m_mutex held

    ShellServices& m_services;
    platform::NotificationCenter& m_center;
    Hooks m_hooks;
    platform::NotificationCenter::ListenerID m_listener = 0;

    std::mutex m_mutex; // guards the members below
    std::set<std::string> m_announced;
    std::map<std::uint32_t, Posted> m_posted;             // by the server's id
    std::map<std::string, std::uint32_t> m_approvalNotes; // approval id → server id
    // Answers that came before `post` recorded their notification: the server
    // may answer while `notify` is still returning. Only ours reach us, so few.
    std::deque<platform::NotificationEvent> m_early;
    bool m_started = false;

    std::vector<std::jthread> m_watchers; // last: stopped and joined first
};

} // namespace tarq::app
