#pragma once

#include "services/Subscription.h"

#include "core/AccessRequest.h"
#include "core/OneShot.h"
#include "core/SecurityContracts.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarq::services {

// Where an action that needs the user's consent waits for it: the tool
// executor's ApprovalBroker, and the approval steps of workflow runs. Waiting
// requests live in memory only, oldest first. A process that cannot ask
// anybody (the background agent) answers every request "unanswered" at once.
// Callable from any thread; never throws.
class ApprovalCenter final : public ApprovalBroker {
public:
    explicit ApprovalCenter(bool interactive) : m_interactive(interactive) {}

    // Whether anybody can answer here; false in the background agent.
    bool isInteractive() const noexcept { return m_interactive; }

    // Waits until the request is answered by resolve or a deny-all; a stop
    // (also one requested before the call) answers it "unanswered" and takes
    // it off the list.
    ApprovalResponse requestApproval(const ApprovalRequest& request,
                                     std::stop_token stop) override;

    // The waiting requests, oldest first.
    std::vector<ApprovalRequest> pending() const;
    // Answers one waiting request; an unknown or answered id is ignored and
    // publishes nothing.
    void resolve(const std::string& id, const ApprovalResponse& response);
    // Denies every waiting request with `reason`; publishes once, also when
    // nothing waited.
    void denyAll(const std::string& reason);
    // Denies the waiting requests of one run, oldest first, publishing after
    // each; the others keep their places. Nothing waits: nothing is published.
    void denyAll(const std::string& runID, const std::string& reason);

    // Complete lists of the waiting requests: first the list as it stands,
    // then the whole list after every change. Nothing is dropped.
    Subscription<std::vector<ApprovalRequest>> updates();

private:
    struct Waiting {
        ApprovalRequest request;
        std::shared_ptr<OneShot<ApprovalResponse>> answer;
    };

    std::vector<ApprovalRequest> pendingLocked() const;
    // Removes and answers one; false when the id does not wait.
    bool answerLocked(const std::string& id, const ApprovalResponse& response);

    const bool m_interactive;
    mutable std::mutex m_mutex; // guards the members below
    std::map<std::string, Waiting> m_waiting;
    std::vector<std::string> m_order; // ids in arrival order
    SubscriberList<std::vector<ApprovalRequest>> m_observers;
};

} // namespace tarq::services
