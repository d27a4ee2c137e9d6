#include "services/ApprovalCenter.h"

#include <algorithm>

namespace tarq::services {

// Answers are handed over and lists sent under the lock: both only fill a
// buffer and wake a waiter, and holding it keeps every subscriber's lists in
// the order of the changes.

ApprovalResponse ApprovalCenter::requestApproval(const ApprovalRequest& request,
                                                 std::stop_token stop) {
    if (!m_interactive)
        return ApprovalResponse::Unanswered{};
    auto answer = std::make_shared<OneShot<ApprovalResponse>>();
    // Hooked before the request is listed: a stop that follows the listing
    // answers it within request_stop, before the stopper's deny-all can.
    // One that comes before it is listed finds nothing to answer here and
    // is seen under the lock.
    std::stop_callback onStop(stop, [&] { resolve(request.id, ApprovalResponse::Unanswered{}); });
    {
        std::lock_guard lock(m_mutex);
        if (stop.stop_requested())
            return ApprovalResponse::Unanswered{};
        // Ids are fresh UUIDs; should one come twice, the earlier waiter is
        // not left hanging.
        answerLocked(request.id, ApprovalResponse::Unanswered{});
        m_waiting.emplace(request.id, Waiting{request, answer});
        m_order.push_back(request.id);
        m_observers.sendAll(pendingLocked());
    }
    return answer->wait(std::stop_token{});
}

std::vector<ApprovalRequest> ApprovalCenter::pending() const {
    std::lock_guard lock(m_mutex);
    return pendingLocked();
}

std::vector<ApprovalRequest> ApprovalCenter::pendingLocked() const {
    std::vector<ApprovalRequest> list;
    list.reserve(m_order.size());
    for (const auto& id : m_order)
        list.push_back(m_waiting.at(id).request);
    return list;
}

bool ApprovalCenter::answerLocked(const std::string& id, const ApprovalResponse& response) {
    auto found = m_waiting.find(id);
    if (found == m_waiting.end())
        return false;
    auto answer = std::move(found->second.answer);
    m_waiting.erase(found);
    std::erase(m_order, id);
    answer->fulfil(response);
    return true;
}

void ApprovalCenter::resolve(const std::string& id, const ApprovalResponse& response) {
    std::lock_guard lock(m_mutex);
    if (answerLocked(id, response))
        m_observers.sendAll(pendingLocked());
}

void ApprovalCenter::denyAll(const std::string& reason) {
    std::lock_guard lock(m_mutex);
    for (const auto& id : std::vector(m_order))
        answerLocked(id, ApprovalResponse::Deny{reason});
    m_observers.sendAll({});
}

void ApprovalCenter::denyAll(const std::string& runID, const std::string& reason) {
    std::lock_guard lock(m_mutex);
    for (const auto& id : std::vector(m_order)) {
        if (m_waiting.at(id).request.access.runID != runID)
            continue;
        if (answerLocked(id, ApprovalResponse::Deny{reason}))
            m_observers.sendAll(pendingLocked());
    }
}

Subscription<std::vector<ApprovalRequest>> ApprovalCenter::updates() {
    std::lock_guard lock(m_mutex);
    return m_observers.subscribe(0, pendingLocked());
}

} // namespace tarq::services
