#pragma once

#include "services/Subscription.h"

#include "agent/AgentServices.h"

#include "core/AgentTypes.h"
#include "core/OneShot.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarq::services {

struct PendingQuestion {
    std::string id; // made by the centre
    std::string runID;
    std::string question;
    bool operator==(const PendingQuestion&) const = default;
};

struct PendingPlan {
    std::string id; // made by the centre
    std::string runID;
    AgentPlan plan;
    bool operator==(const PendingPlan&) const = default;
};

// Carries an agent's questions and plan reviews to the user and the answers
// back: the runtime's UserInteracting. Open items live in memory only. A
// process that cannot ask anybody answers a question with nothing and a plan
// with "approved" at once, so no run waits for a user who is not there.
// Callable from any thread; never throws.
class InteractionCenter final : public agent::UserInteracting {
public:
    using Item = std::variant<PendingQuestion, PendingPlan>;

    explicit InteractionCenter(bool interactive) : m_interactive(interactive) {}

    // Waits for the answer; nothing when answered with nothing, cancelled
    // (cancelAll) or stopped.
    std::optional<std::string> ask(const std::string& question, const std::string& runID,
                                   std::stop_token stop) override;
    // Waits for the decision; rejected when cancelled or stopped.
    agent::PlanReview review(const AgentPlan& plan, const std::string& runID,
                             std::stop_token stop) override;

    // Answers a waiting question (nothing passes on "no answer"). Publishes
    // in any case, also for an unknown id.
    void answer(const std::string& questionID, std::optional<std::string> text);
    // Decides a waiting plan; publishes in any case.
    void decide(const std::string& planID, const agent::PlanReview& review);
    // The open questions, then the open plans, each group in arrival order.
    std::vector<Item> pending() const;
    // Ends every open item (questions with nothing, plans rejected);
    // publishes once, also when nothing was open.
    void cancelAll();

    // Complete item lists: the list as it stands, then the whole list after
    // every change. Nothing is dropped.
    Subscription<std::vector<Item>> updates();

private:
    std::vector<Item> pendingLocked() const;

    const bool m_interactive;
    mutable std::mutex m_mutex; // guards the members below
    std::vector<std::pair<PendingQuestion, std::shared_ptr<OneShot<std::optional<std::string>>>>>
        m_questions; // arrival order
    std::vector<std::pair<PendingPlan, std::shared_ptr<OneShot<agent::PlanReview>>>> m_plans;
    SubscriberList<std::vector<Item>> m_observers;
};

} // namespace tarq::services
