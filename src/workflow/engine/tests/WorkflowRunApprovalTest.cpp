#include "workflow/engine/tests/EngineTesting.h"

#include "tests/support/Eventually.h"

#include "core/UUID.h"

namespace tarq::workflow::testing {
namespace {

// A person at the other end: questions wait until answered or withdrawn.
class Approver {
public:
    WorkflowApprovalHandler handler()
    {
        return [this](const WorkflowApprovalPrompt& prompt, std::stop_token stop) {
            std::unique_lock lock(m_mutex);
            m_asked.push_back(prompt);
            m_changed.notify_all();
            if (!m_changed.wait(lock, stop, [&] { return m_answers.contains(prompt.stepID); })) {
                ++m_withdrawn;
                return ApprovalResponse(ApprovalResponse::Unanswered{});
            }
            return m_answers.at(prompt.stepID);
        };
    }
    void answer(const std::string& stepID, ApprovalResponse response)
    {
        std::lock_guard lock(m_mutex);
        m_answers.insert_or_assign(stepID, std::move(response));
        m_changed.notify_all();
    }
    std::vector<WorkflowApprovalPrompt> asked() const
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    int withdrawn() const
    {
        std::lock_guard lock(m_mutex);
        return m_withdrawn;
    }

private:
    mutable std::mutex m_mutex; // guards the members below
    std::condition_variable_any m_changed;
    std::vector<WorkflowApprovalPrompt> m_asked;
    std::map<std::string, ApprovalResponse> m_answers;
    int m_withdrawn = 0;
};

class ApprovalTest : public EngineTest {
protected:
    Approver person;
};

TEST_F(ApprovalTest, AnswersBecomeTheStepsResult)
{
    person.answer("yes", ApprovalResponse::ApproveForRun{});
    person.answer("no", ApprovalResponse::Deny{""});
    approval = person.handler();
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: yes, approval: "${{ 1 + 2 }}"}
    - {id: no, approval: "Delete the files?", needs: [yes], continueOnError: true}
)");
    EXPECT_EQ(outcome.step("yes")->status, StepStatus::succeeded);
    EXPECT_EQ(outcome.step("yes")->output, JSONValue::object({{"approved", true}}));
    EXPECT_EQ(outcome.step("no")->status, StepStatus::failed);
    EXPECT_EQ(outcome.step("no")->error, "approval denied: ");
    EXPECT_EQ(outcome.step("no")->errorCode, "approval_denied");

    const auto asked = person.asked();
    ASSERT_EQ(asked.size(), 2U);
    EXPECT_TRUE(isUUIDString(asked[0].id));
    EXPECT_TRUE(std::ranges::none_of(asked[0].id, [](char c) { return c >= 'a' && c <= 'z'; }));
    EXPECT_EQ(asked[0].runID, "run-1");
    EXPECT_EQ(asked[0].workflowID, "w");
    EXPECT_EQ(asked[0].stepID, "yes");
    EXPECT_EQ(asked[0].message, "3");
    EXPECT_EQ(asked[1].message, "Delete the files?");

    const auto requested = events(RunEvent::Kind::approvalRequested);
    ASSERT_EQ(requested.size(), 2U);
    EXPECT_EQ(requested[0].text, "3");
    EXPECT_EQ(requested[0].data, JSONValue::object({{"promptID", asked[0].id}}));
    const auto resolved = events(RunEvent::Kind::approvalResolved);
    ASSERT_EQ(resolved.size(), 2U);
    EXPECT_EQ(resolved[0].text, "approved");
    EXPECT_EQ(resolved[0].data, JSONValue::object({{"approved", true}}));
    EXPECT_EQ(resolved[1].text, "denied: ");
    EXPECT_EQ(resolved[1].data, JSONValue::object({{"approved", false}}));
}

TEST_F(ApprovalTest, WithoutAnyoneToAskTheStepIsNotApprovedAtOnce)
{
    const auto outcome = runToEnd("metadata: {id: w}\nspec:\n  steps: [{id: ask, approval: Go?}]\n");
    EXPECT_EQ(outcome.status, RunStatus::failed);
    EXPECT_EQ(outcome.step("ask")->status, StepStatus::notApproved);
    EXPECT_EQ(outcome.step("ask")->error, "nobody answered the approval request");
    EXPECT_EQ(outcome.step("ask")->errorCode, "not_approved");
    EXPECT_TRUE(store->latest("run-1")) << "kept, so the run can be resumed and asked again";

    std::vector<RunEvent::Kind> kinds;
    for (const auto& event : sink->events("run-1")) {
        if (event.kind == RunEvent::Kind::approvalRequested
            || event.kind == RunEvent::Kind::approvalResolved)
            kinds.push_back(event.kind);
    }
    EXPECT_EQ(kinds, (std::vector<RunEvent::Kind>{RunEvent::Kind::approvalRequested,
                                                  RunEvent::Kind::approvalResolved}));
    EXPECT_EQ(events(RunEvent::Kind::approvalResolved).at(0).data,
              JSONValue::object({{"approved", false}, {"unanswered", true}}));

    auto dry = options("dry");
    dry.dryRun = true;
    const auto simulated =
        runToEnd("metadata: {id: w}\nspec:\n  steps: [{id: ask, approval: Go?}]\n", dry);
    EXPECT_EQ(simulated.step("ask")->status, StepStatus::simulated);
    EXPECT_EQ(simulated.simulations,
              std::vector<std::string>{"ask: simulated: approval was not requested"});
    EXPECT_TRUE(events(RunEvent::Kind::approvalRequested, "dry").empty());
}

TEST_F(ApprovalTest, TheRunWaitsForApprovalUntilAnswered)
{
    approval = person.handler();
    WorkflowEngine engine(dependencies());
    auto run = engine.start(document("metadata: {id: w}\nspec:\n  steps: [{id: ask, approval: Go?}]\n"),
                            options());
    ASSERT_TRUE(test::eventually([&] { return run->state().status == RunStatus::waitingApproval; }));
    person.answer("ask", ApprovalResponse::ApproveOnce{});
    const auto outcome = finished(*run);
    EXPECT_EQ(outcome.status, RunStatus::succeeded);
    std::vector<std::string> moves;
    for (const auto& event : events(RunEvent::Kind::statusChanged))
        moves.push_back(event.text);
    EXPECT_NE(std::ranges::find(moves, "WAITING_APPROVAL → RUNNING"), moves.end());
}

TEST_F(ApprovalTest, CancelingAnswersEveryWaitingStepAsUnanswered)
{
    approval = person.handler();
    WorkflowEngine engine(dependencies());
    auto run = engine.start(document(R"(metadata: {id: w}
spec:
  steps:
    - {id: first, approval: One?}
    - {id: second, approval: Two?}
)"),
                            options());
    ASSERT_TRUE(test::eventually([&] { return person.asked().size() == 2; }));
    run->cancel();
    const auto outcome = finished(*run);
    person.answer("first", ApprovalResponse::ApproveOnce{});
    EXPECT_EQ(outcome.status, RunStatus::canceled);
    EXPECT_EQ(outcome.step("first")->status, StepStatus::canceled);
    EXPECT_EQ(outcome.step("second")->status, StepStatus::canceled);
    EXPECT_EQ(person.withdrawn(), 2) << "both questions were taken back";
}

TEST_F(ApprovalTest, TheTimeLimitWithdrawsTheQuestionAndTheStepTimesOut)
{
    approval = person.handler();
    const auto outcome = runToEnd(
        "metadata: {id: w}\nspec:\n  steps: [{id: ask, approval: Go?, timeoutSeconds: 0.05}]\n");
    EXPECT_EQ(outcome.status, RunStatus::timedOut);
    EXPECT_EQ(outcome.step("ask")->status, StepStatus::timedOut);
    EXPECT_EQ(outcome.step("ask")->error, "step timed out after 0.05 s");
    EXPECT_EQ(outcome.step("ask")->errorCode, "timeout");
    EXPECT_EQ(person.withdrawn(), 1);
    EXPECT_EQ(events(RunEvent::Kind::approvalResolved).at(0).data,
              JSONValue::object({{"approved", false}, {"unanswered", true}, {"withdrawn", true}}));
}

} // namespace
} // namespace tarq::workflow::testing
