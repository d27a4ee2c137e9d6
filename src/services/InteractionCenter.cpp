#include "services/InteractionCenter.h"

#include "core/UUID.h"

#include <algorithm>

namespace tarq::services {
namespace {

// Takes the entry of `id` out of `table`; its answer, or null when absent.
template <class Table> auto take(Table& table, const std::string& id) {
    auto found = std::ranges::find_if(table, [&](const auto& entry) { return entry.first.id == id; });
    decltype(found->second) answer;
    if (found != table.end()) {
        answer = std::move(found->second);
        table.erase(found);
    }
    return answer;
}

} // namespace

// Like the approval centre, answers and lists go out under the lock so that
// every subscriber sees the changes in order; neither calls back.

std::optional<std::string> InteractionCenter::ask(const std::string& question,
                                                  const std::string& runID, std::stop_token stop) {
    if (!m_interactive)
        return std::nullopt;
    auto reply = std::make_shared<OneShot<std::optional<std::string>>>();
    const std::string id = randomUUIDString();
    {
        std::lock_guard lock(m_mutex);
        if (stop.stop_requested())
            return std::nullopt;
        m_questions.emplace_back(PendingQuestion{id, runID, question}, reply);
        m_observers.sendAll(pendingLocked());
    }
    std::stop_callback onStop(stop, [&] { answer(id, std::nullopt); });
    return reply->wait(std::stop_token{});
}

agent::PlanReview InteractionCenter::review(const AgentPlan& plan, const std::string& runID,
                                            std::stop_token stop) {
    if (!m_interactive)
        return agent::PlanReview::Approved{};
    auto reply = std::make_shared<OneShot<agent::PlanReview>>();
    const std::string id = randomUUIDString();
    {
        std::lock_guard lock(m_mutex);
        if (stop.stop_requested())
            return agent::PlanReview::Rejected{};
        m_plans.emplace_back(PendingPlan{id, runID, plan}, reply);
        m_observers.sendAll(pendingLocked());
    }
    std::stop_callback onStop(stop, [&] { decide(id, agent::PlanReview::Rejected{}); });
    return reply->wait(std::stop_token{});
}

void InteractionCenter::answer(const std::string& questionID, std::optional<std::string> text) {
    std::lock_guard lock(m_mutex);
    if (auto waiting = take(m_questions, questionID))
        waiting->fulfil(std::move(text));
    m_observers.sendAll(pendingLocked());
}

void InteractionCenter::decide(const std::string& planID, const agent::PlanReview& review) {
    std::lock_guard lock(m_mutex);
    if (auto waiting = take(m_plans, planID))
        waiting->fulfil(review);
    m_observers.sendAll(pendingLocked());
}

std::vector<InteractionCenter::Item> InteractionCenter::pending() const {
    std::lock_guard lock(m_mutex);
    return pendingLocked();
}

std::vector<InteractionCenter::Item> InteractionCenter::pendingLocked() const {
    std::vector<Item> items;
    items.reserve(m_questions.size() + m_plans.size());
    for (const auto& entry : m_questions)
        items.emplace_back(entry.first);
    for (const auto& entry : m_plans)
        items.emplace_back(entry.first);
    return items;
}

void InteractionCenter::cancelAll() {
    std::lock_guard lock(m_mutex);
    for (auto& [question, reply] : m_questions)
        reply->fulfil(std::nullopt);
    for (auto& [plan, reply] : m_plans)
        reply->fulfil(agent::PlanReview::Rejected{});
    m_questions.clear();
    m_plans.clear();
    m_observers.sendAll({});
}

Subscription<std::vector<InteractionCenter::Item>> InteractionCenter::updates() {
    std::lock_guard lock(m_mutex);
    return m_observers.subscribe(0, pendingLocked());
}

} // namespace tarq::services
