#include "workflow/engine/tests/EngineTesting.h"

#include "tests/support/Eventually.h"

namespace tarq::workflow::testing {
namespace {

class RejectingValidator final : public WorkflowValidating {
public:
    std::vector<WorkflowDiagnostic> structuralErrors(const WorkflowDocument&) const override
    {
        return {WorkflowDiagnostic{.code = "duplicate-id", .message = "step id 'a' is used twice"},
                WorkflowDiagnostic{.code = "needs-cycle", .message = "needs form a cycle"}};
    }
    std::vector<Capability> declaredCapabilities(const WorkflowDocument&, const std::string&,
                                                 const JSONValue::Object&) const override
    {
        return {};
    }
};

TEST_F(EngineTest, ARunThatFailsItsStructuralCheckRunsNoStep)
{
    tools->add("t");
    auto deps = dependencies();
    deps.validator = std::make_shared<RejectingValidator>();
    WorkflowEngine engine(deps);
    const auto outcome = finished(
        *engine.start(document("metadata: {id: w}\nspec:\n  steps: [{id: a, tool: t}]\n"), options()));

    EXPECT_EQ(outcome.status, RunStatus::failed);
    EXPECT_EQ(outcome.errors, (std::vector<std::string>{"invalid workflow: step id 'a' is used twice",
                                                        "invalid workflow: needs form a cycle"}));
    EXPECT_EQ(outcome.diagnostics.size(), 2U);
    EXPECT_TRUE(outcome.steps.empty());
    EXPECT_TRUE(tools->calls().empty());
    ASSERT_TRUE(store->latest("run-1"));
    EXPECT_EQ(store->latest("run-1")->sequence, 1);
    EXPECT_EQ(texts(RunEvent::Kind::statusChanged), (std::vector<std::string>{"QUEUED → FAILED"}));
}

TEST_F(EngineTest, ParameterAndVariableProblemsFailTheRunBeforeAnyStep)
{
    tools->add("t");
    const auto missing = runToEnd(
        "metadata: {id: w}\nspec:\n  parameters: [{name: folder, required: true}]\n"
        "  steps: [{id: a, tool: t}]\n");
    EXPECT_EQ(missing.status, RunStatus::failed);
    EXPECT_EQ(missing.errors, std::vector<std::string>{"missing required parameter 'folder'"});

    const auto variable = runToEnd(
        "metadata: {id: w}\nspec:\n  variables:\n    a: 1\n    b: \"${{ 1 + }}\"\n"
        "  steps: [{id: a, tool: t}]\n",
        options("run-2"));
    EXPECT_EQ(variable.status, RunStatus::failed);
    ASSERT_EQ(variable.errors.size(), 1U);
    EXPECT_TRUE(variable.errors[0].starts_with("variable 'b': ")) << variable.errors[0];
    EXPECT_TRUE(tools->calls().empty());
}

TEST_F(EngineTest, EndStatusFollowsAbsorbedFailuresAndCheckpointsStayUnlessARealRunSucceeded)
{
    tools->add("t");
    tools->add("broken", true, false, FakeTools::scripted({failed("io")}));
    const auto clean = runToEnd("metadata: {id: w}\nspec:\n  steps: [{id: a, tool: t}]\n");
    EXPECT_EQ(clean.status, RunStatus::succeeded);
    EXPECT_EQ(store->latest("run-1"), std::nullopt);
    ASSERT_TRUE(clean.checkpoint);

    const auto partial = runToEnd(
        "metadata: {id: w}\nspec:\n  steps:\n    - {id: a, tool: broken, continueOnError: true}\n"
        "    - {id: b, tool: t, needs: [a]}\n",
        options("run-2"));
    EXPECT_EQ(partial.status, RunStatus::partiallySucceeded);
    EXPECT_TRUE(partial.step("a")->continued);
    EXPECT_EQ(partial.step("b")->status, StepStatus::succeeded);
    EXPECT_TRUE(store->latest("run-2"));

    auto dry = options("run-3");
    dry.dryRun = true;
    EXPECT_EQ(runToEnd("metadata: {id: w}\nspec:\n  steps: [{id: a, tool: t}]\n", dry).status,
              RunStatus::succeeded);
    EXPECT_TRUE(store->latest("run-3"));
}

TEST_F(EngineTest, AStepThatWasNotApprovedFailsTheRunAndKeepsItsCheckpoint)
{
    tools->add("ask", true, false,
               FakeTools::scripted({ToolResult::fromFailure(
                   ToolStatus::notApproved, {"not_approved", "nobody answered", {}, false})}));
    const auto outcome = runToEnd("metadata: {id: w}\nspec:\n  steps: [{id: a, tool: ask}]\n");
    EXPECT_EQ(outcome.status, RunStatus::failed);
    EXPECT_EQ(outcome.errors, std::vector<std::string>{"step 'a' notApproved: nobody answered"});
    EXPECT_EQ(outcome.step("a")->errorCode, "not_approved");
    EXPECT_TRUE(store->latest("run-1"));
}

TEST_F(EngineTest, CancelingDuringAStepEndsTheRunCanceledWithoutHandlers)
{
    tools->add("hold", true, false, tools->held());
    tools->add("t");
    WorkflowEngine engine(dependencies());
    auto run = engine.start(document(R"(metadata: {id: w}
spec:
  steps:
    - {id: a, tool: hold}
    - {id: b, tool: t, needs: [a]}
  onError:
    - {id: cleanup, tool: t}
)"),
                            options());
    ASSERT_TRUE(test::eventually([&] { return tools->inProgress() == 1; }));
    run->cancel();
    run->cancel();
    const auto outcome = finished(*run);
    EXPECT_EQ(outcome.status, RunStatus::canceled);
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(outcome.step("a")->status, StepStatus::canceled);
    EXPECT_EQ(keys(outcome), std::vector<std::string>{"a"});
    EXPECT_TRUE(tools->calls("t").empty());
}

TEST_F(EngineTest, ACancelBeforeStartStillLoadsAndChecksButStartsNothing)
{
    tools->add("t");
    auto run = std::make_shared<WorkflowRun>(
        document("metadata: {id: w}\nspec:\n  steps: [{id: a, tool: t}]\n"), options(),
        dependencies(), std::nullopt, nullptr);
    run->cancel();
    run->start();
    run->start();
    const auto outcome = finished(*run);
    EXPECT_EQ(outcome.status, RunStatus::canceled);
    EXPECT_EQ(tools->manifestReads(), 1);
    EXPECT_TRUE(outcome.steps.empty());
    EXPECT_EQ(run->parameters(), JSONValue::Object{}) << "no parameters declared";
}

TEST_F(EngineTest, EveryEventReachesTheSinkBeforeTheOutcomeIsKnown)
{
    tools->add("t");
    const auto outcome = runToEnd(
        "metadata: {id: w}\nspec:\n  steps:\n    - {id: a, tool: t}\n    - {id: b, tool: t, needs: [a]}\n");
    ASSERT_EQ(outcome.status, RunStatus::succeeded);
    const auto all = sink->events("run-1");
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().kind, RunEvent::Kind::statusChanged);
    EXPECT_EQ(all.back().text, "RUNNING → SUCCEEDED");
    EXPECT_EQ(texts(RunEvent::Kind::stepFinished), (std::vector<std::string>{"a: succeeded", "b: succeeded"}));
    for (const auto& event : all) {
        EXPECT_EQ(event.runID, "run-1");
        EXPECT_FALSE(event.id.empty());
    }
}

TEST_F(EngineTest, TheDurationBudgetHaltsTheRun)
{
    // The watchdog, on real time.
    tools->add("hold", true, false, tools->held());
    const auto watched = runToEnd(
        "metadata: {id: w}\nspec:\n  budget: {maxDurationSeconds: 0.05}\n  steps: [{id: a, tool: hold}]\n");
    EXPECT_EQ(watched.status, RunStatus::timedOut);
    EXPECT_EQ(watched.errors,
              std::vector<std::string>{"the workflow ran longer than budget.maxDurationSeconds (0.05 s)"});

    // The check each step makes against the run clock as it passes its gate.
    tools->add("slow", true, false, [this](const ToolCall&, std::stop_token) {
        clock->advance(120);
        return ToolResult::success({}, "");
    });
    const auto checked = runToEnd(
        "metadata: {id: w}\nspec:\n  budget: {maxDurationSeconds: 60}\n  steps:\n"
        "    - {id: a, tool: slow}\n    - {id: b, tool: slow, needs: [a]}\n",
        options("run-2"));
    EXPECT_EQ(checked.status, RunStatus::timedOut);
    EXPECT_EQ(keys(checked), std::vector<std::string>{"a"}) << "b is neither started nor recorded";
    EXPECT_EQ(checked.errors,
              std::vector<std::string>{"the workflow ran longer than budget.maxDurationSeconds (60 s)"});
}

TEST_F(EngineTest, ADurationBudgetOfZeroOrLessSetsNoLimit)
{
    tools->add("slow", true, false, [this](const ToolCall&, std::stop_token) {
        clock->advance(120);
        return ToolResult::success({}, "");
    });
    for (const std::string limit : {"0", "-5"}) {
        const auto outcome = runToEnd("metadata: {id: w}\nspec:\n  budget: {maxDurationSeconds: " + limit
                                          + "}\n  steps:\n    - {id: a, tool: slow}\n"
                                            "    - {id: b, tool: slow, needs: [a]}\n",
                                      options("run-" + limit));
        EXPECT_EQ(outcome.status, RunStatus::succeeded) << limit;
        EXPECT_TRUE(outcome.errors.empty()) << limit << ": " << outcome.errors.front();
    }
}

TEST_F(EngineTest, TheToolCallBudgetHaltsTheRunAtTheCallBeyondIt)
{
    tools->add("t");
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  budget: {maxToolCalls: 2}
  steps:
    - {id: a, tool: t}
    - {id: b, tool: t, needs: [a]}
    - {id: c, tool: t, needs: [b]}
)");
    EXPECT_EQ(outcome.status, RunStatus::budgetExceeded);
    EXPECT_EQ(outcome.step("c")->errorCode, "budget_tool_calls");
    EXPECT_EQ(outcome.usage.toolCalls, 2);
    EXPECT_EQ(tools->calls().size(), 2U);
    EXPECT_EQ(outcome.errors,
              std::vector<std::string>{"budget.maxToolCalls (2) is exhausted; 't' was not called"});
}

TEST_F(EngineTest, OutcomeWaitersAllGetTheSameOutcome)
{
    tools->add("hold", true, false, tools->held());
    WorkflowEngine engine(dependencies());
    auto run = engine.start(document("metadata: {id: w}\nspec:\n  steps: [{id: a, tool: hold}]\n"),
                            options());
    std::optional<WorkflowOutcome> early;
    std::thread waiter([&] { early = run->outcome(); });
    EXPECT_FALSE(run->isFinished());
    tools->release();
    const auto late = finished(*run);
    waiter.join();
    EXPECT_TRUE(run->isFinished());
    EXPECT_EQ(early, late);
}

} // namespace
} // namespace tarq::workflow::testing
