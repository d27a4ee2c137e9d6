#include "services/ApprovalCenter.h"
#include "services/InteractionCenter.h"

#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tarq::services {
namespace {

using agent::PlanReview;

ApprovalRequest request(std::string id, std::string runID) {
    ApprovalRequest made;
    made.id = std::move(id);
    made.access.runID = std::move(runID);
    return made;
}

std::vector<std::string> ids(const std::vector<ApprovalRequest>& list) {
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item.id);
    return out;
}

using Ids = std::vector<std::string>;

// Starts a waiting request on its own thread and waits until it is listed.
std::future<ApprovalResponse> waitFor(ApprovalCenter& center, const ApprovalRequest& made,
                                      std::stop_token stop = {}) {
    auto answer = std::async(std::launch::async, [&center, made, stop] {
        return center.requestApproval(made, stop);
    });
    EXPECT_TRUE(test::eventually([&] {
        for (const auto& waiting : center.pending())
            if (waiting.id == made.id)
                return true;
        return false;
    }));
    return answer;
}

TEST(ApprovalCenterTest, RequestsWaitInArrivalOrderUntilAnswered) {
    ApprovalCenter center(true);
    auto updates = center.updates();
    EXPECT_EQ(updates.next(), std::vector<ApprovalRequest>{});
    auto r1 = waitFor(center, request("R1", "a"));
    auto r2 = waitFor(center, request("R2", "a"));
    auto r3 = waitFor(center, request("R3", "b"));
    EXPECT_EQ(ids(center.pending()), (Ids{"R1", "R2", "R3"}));

    center.resolve("R2", ApprovalResponse::ApproveForRun{});
    center.resolve("R2", ApprovalResponse::ApproveOnce{}); // answered already: ignored
    center.resolve("nope", ApprovalResponse::ApproveOnce{});
    EXPECT_EQ(r2.get(), ApprovalResponse(ApprovalResponse::ApproveForRun{}));
    EXPECT_EQ(ids(center.pending()), (Ids{"R1", "R3"}));

    for (Ids expected : {Ids{"R1"}, Ids{"R1", "R2"}, Ids{"R1", "R2", "R3"}, Ids{"R1", "R3"}})
        EXPECT_EQ(ids(*updates.next()), expected);
    EXPECT_EQ(updates.tryNext(), std::nullopt);

    // A late subscriber starts from the current list.
    auto late = center.updates();
    EXPECT_EQ(ids(*late.next()), (Ids{"R1", "R3"}));
    center.denyAll("Emergency stop");
    EXPECT_EQ(r1.get(), ApprovalResponse(ApprovalResponse::Deny{"Emergency stop"}));
    EXPECT_EQ(r3.get(), ApprovalResponse(ApprovalResponse::Deny{"Emergency stop"}));
    EXPECT_EQ(late.next(), std::vector<ApprovalRequest>{});
}

TEST(ApprovalCenterTest, DenyingOneRunLeavesTheOthersInPlace) {
    ApprovalCenter center(true);
    auto a1 = waitFor(center, request("A1", "A"));
    auto b = waitFor(center, request("B", "B"));
    auto a2 = waitFor(center, request("A2", "A"));
    auto updates = center.updates();
    updates.next();

    center.denyAll("A", "The run was canceled.");
    EXPECT_EQ(a1.get(), ApprovalResponse(ApprovalResponse::Deny{"The run was canceled."}));
    EXPECT_EQ(a2.get(), ApprovalResponse(ApprovalResponse::Deny{"The run was canceled."}));
    EXPECT_EQ(ids(*updates.next()), (Ids{"B", "A2"}));
    EXPECT_EQ(ids(*updates.next()), (Ids{"B"}));
    center.denyAll("A", "again");
    EXPECT_EQ(updates.tryNext(), std::nullopt);
    center.resolve("B", ApprovalResponse::ApproveOnce{});
    b.get();
}

TEST(ApprovalCenterTest, StopsAndNonInteractiveProcessesAnswerUnanswered) {
    const ApprovalResponse unanswered = ApprovalResponse::Unanswered{};
    {
        ApprovalCenter center(true);
        auto updates = center.updates();
        updates.next();
        std::stop_source stopped;
        stopped.request_stop();
        EXPECT_EQ(center.requestApproval(request("early", "r"), stopped.get_token()), unanswered);
        EXPECT_EQ(updates.tryNext(), std::nullopt);

        std::stop_source later;
        auto waiting = waitFor(center, request("late", "r"), later.get_token());
        updates.next();
        later.request_stop();
        EXPECT_EQ(waiting.get(), unanswered);
        EXPECT_EQ(updates.next(), std::vector<ApprovalRequest>{});
        EXPECT_TRUE(center.pending().empty());
    }
    ApprovalCenter background(false);
    auto updates = background.updates();
    EXPECT_EQ(background.requestApproval(request("x", "r"), {}), unanswered);
    EXPECT_TRUE(background.pending().empty());
    EXPECT_EQ(updates.next(), std::vector<ApprovalRequest>{});
    EXPECT_EQ(updates.tryNext(), std::nullopt);
    background.denyAll("Emergency stop");
    EXPECT_EQ(updates.next(), std::vector<ApprovalRequest>{});
}

// A run's Stop stops its calls first and then denies what of the run still
// waits: a request listed before the stop is answered by the stop, never by
// that deny. Many rounds, since the two meet only in a short window.
TEST(ApprovalCenterTest, AStopAfterTheListingAnswersBeforeTheDenyThatFollows) {
    ApprovalCenter center(true);
    auto updates = center.updates();
    updates.next();
    for (int round = 0; round < 500; ++round) {
        std::stop_source stop;
        auto answer = std::async(std::launch::async, [&center, token = stop.get_token()] {
            return center.requestApproval(request("R", "run"), token);
        });
        ASSERT_EQ(ids(*updates.next()), Ids{"R"});
        stop.request_stop();
        center.denyAll("run", "The run was canceled.");
        ASSERT_EQ(answer.get(), ApprovalResponse(ApprovalResponse::Unanswered{})) << "round " << round;
        ASSERT_TRUE(updates.next()->empty());
    }
}

AgentPlan plan(std::string objective) {
    AgentPlan made;
    made.objective = std::move(objective);
    return made;
}

TEST(InteractionCenterTest, QuestionsComeBeforePlansAndAnswersReachTheirCallers) {
    InteractionCenter center(true);
    auto updates = center.updates();
    EXPECT_TRUE(updates.next()->empty());
    auto reviewed = std::async(std::launch::async,
                               [&] { return center.review(plan("p"), "run", {}); });
    ASSERT_TRUE(test::eventually([&] { return center.pending().size() == 1; }));
    auto first = std::async(std::launch::async, [&] { return center.ask("q1", "run", {}); });
    ASSERT_TRUE(test::eventually([&] { return center.pending().size() == 2; }));
    auto second = std::async(std::launch::async, [&] { return center.ask("q2", "run", {}); });
    ASSERT_TRUE(test::eventually([&] { return center.pending().size() == 3; }));

    const auto items = center.pending();
    EXPECT_EQ(std::get<PendingQuestion>(items[0]).question, "q1");
    EXPECT_EQ(std::get<PendingQuestion>(items[1]).question, "q2");
    const auto planID = std::get<PendingPlan>(items[2]).id;

    center.answer(std::get<PendingQuestion>(items[0]).id, "yes");
    center.answer(std::get<PendingQuestion>(items[1]).id, std::nullopt);
    center.decide(planID, PlanReview::Revise{"shorter"});
    EXPECT_EQ(first.get(), "yes");
    EXPECT_EQ(second.get(), std::nullopt);
    EXPECT_EQ(reviewed.get(), PlanReview(PlanReview::Revise{"shorter"}));

    for (std::size_t size : {1u, 2u, 3u, 2u, 1u, 0u})
        EXPECT_EQ(updates.next()->size(), size);
    center.answer("unknown", "x"); // changes nothing, still publishes
    EXPECT_TRUE(updates.next()->empty());
}

TEST(InteractionCenterTest, StopsCancelAllAndNonInteractiveProcessesEndItems) {
    InteractionCenter center(true);
    std::stop_source stop;
    auto asked = std::async(std::launch::async, [&] { return center.ask("q", "run", stop.get_token()); });
    auto reviewed = std::async(std::launch::async,
                               [&] { return center.review(plan("p"), "run", stop.get_token()); });
    ASSERT_TRUE(test::eventually([&] { return center.pending().size() == 2; }));
    stop.request_stop();
    EXPECT_EQ(asked.get(), std::nullopt);
    EXPECT_EQ(reviewed.get(), PlanReview(PlanReview::Rejected{}));
    EXPECT_TRUE(center.pending().empty());

    auto open = std::async(std::launch::async, [&] { return center.review(plan("p"), "run", {}); });
    ASSERT_TRUE(test::eventually([&] { return center.pending().size() == 1; }));
    auto updates = center.updates();
    center.cancelAll();
    EXPECT_EQ(open.get(), PlanReview(PlanReview::Rejected{}));
    updates.next();
    EXPECT_TRUE(updates.next()->empty());

    InteractionCenter background(false);
    EXPECT_EQ(background.ask("q", "run", {}), std::nullopt);
    EXPECT_EQ(background.review(plan("p"), "run", {}), PlanReview(PlanReview::Approved{}));
    EXPECT_TRUE(background.pending().empty());
}

} // namespace
} // namespace tarq::services
