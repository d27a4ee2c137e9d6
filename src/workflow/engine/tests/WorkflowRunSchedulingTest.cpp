#include "workflow/engine/tests/EngineTesting.h"

#include "tests/support/Eventually.h"

namespace tarq::workflow::testing {
namespace {

std::vector<std::string> calledSteps(const FakeTools& tools)
{
    std::vector<std::string> keys;
    for (const auto& call : tools.calls())
        keys.push_back(call.idempotencyKey->substr(call.idempotencyKey->find('/') + 1));
    return keys;
}

TEST_F(EngineTest, StepsRunInDependencyOrder)
{
    tools->add("t");
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: last, tool: t, needs: [left, right]}
    - {id: left, tool: t, needs: [first]}
    - {id: right, tool: t, needs: [first]}
    - {id: first, tool: t}
)");
    ASSERT_EQ(outcome.status, RunStatus::succeeded);
    const auto order = calledSteps(*tools);
    ASSERT_EQ(order.size(), 4U);
    EXPECT_EQ(order.front(), "first");
    EXPECT_EQ(order.back(), "last");
    EXPECT_EQ(keys(outcome).front(), "first");
    EXPECT_EQ(keys(outcome).back(), "last");
}

TEST_F(EngineTest, ToolCallsOfARunShareItsSlots)
{
    for (const int limit : {4, 2}) {
        tools = std::make_shared<FakeTools>();
        tools->add("hold", true, false, tools->held());
        configuration = WorkflowEngineConfiguration(limit, 8, 600, {}, 10);
        WorkflowEngine engine(dependencies());
        auto run = engine.start(document(R"(metadata: {id: w}
spec:
  steps:
    - {id: s1, tool: hold}
    - {id: s2, tool: hold}
    - {id: s3, tool: hold}
    - {id: s4, tool: hold}
    - {id: s5, tool: hold}
    - {id: s6, tool: hold}
)"),
                                options());
        // Every step starts; the calls beyond the limit wait for a slot.
        ASSERT_TRUE(test::eventually([&] { return run->state().running.size() == 6; })) << limit;
        ASSERT_TRUE(test::eventually([&] { return tools->inProgress() == limit; })) << limit;
        EXPECT_EQ(tools->calls().size(), static_cast<std::size_t>(limit));
        tools->release();
        EXPECT_EQ(finished(*run).status, RunStatus::succeeded) << limit;
        EXPECT_EQ(tools->maxInProgress(), limit);
        EXPECT_EQ(tools->calls().size(), 6U);
    }
}

TEST_F(EngineTest, SkipsPropagateAlongNeedsAndBranches)
{
    tools->add("t");
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: late, tool: t, needs: [after]}
    - {id: check, if: "${{ 1 > 2 }}", then: [yes], else: [no]}
    - {id: yes, tool: t}
    - {id: no, tool: t}
    - {id: after, tool: t, needs: [yes]}
    - {id: pick, switch: "${{ 'b' }}", cases: [{value: a, steps: [forA]}, {value: b, steps: [forB]}], default: [other]}
    - {id: forA, tool: t}
    - {id: forB, tool: t}
    - {id: other, tool: t}
    - {id: quiet, tool: t, when: "${{ false }}"}
    - {id: afterQuiet, tool: t, needs: [quiet]}
)");
    ASSERT_EQ(outcome.status, RunStatus::succeeded);
    const std::vector<std::pair<std::string, std::string>> skipped{
        {"yes", "skipped: the condition 'check' took the 'else' branch"},
        {"after", "skipped: 'yes' was skipped"},
        {"late", "skipped: 'after' was skipped"},
        {"forA", "skipped: the switch 'pick' selected another case"},
        {"other", "skipped: the switch 'pick' selected another case"},
        {"quiet", "skipped: 'when' evaluated to false"},
        {"afterQuiet", "skipped: 'quiet' was skipped"},
    };
    for (const auto& [id, note] : skipped) {
        const auto result = outcome.step(id);
        ASSERT_TRUE(result) << id;
        EXPECT_EQ(result->status, StepStatus::skipped) << id;
        EXPECT_EQ(result->note, note) << id;
        EXPECT_EQ(result->attempts, 0) << id;
        EXPECT_FALSE(result->startedAt) << id;
        EXPECT_TRUE(result->endedAt) << id;
    }
    EXPECT_EQ(outcome.step("no")->status, StepStatus::succeeded);
    EXPECT_EQ(outcome.step("forB")->status, StepStatus::succeeded);
    EXPECT_EQ(outcome.step("pick")->output.find("matched")->intValue(), 1);
    for (const auto& event : events(RunEvent::Kind::stepFinished)) {
        if (event.data.find("status")->stringValue() == "skipped") {
            EXPECT_EQ(event.data.find("durationMs"), nullptr) << event.text;
        }
    }
    EXPECT_EQ(texts(RunEvent::Kind::stepStarted).size(), 4U) << "check, no, pick and forB";
}

TEST_F(EngineTest, BranchesOfAFailedConditionAreSkippedEvenWhenTheFailureWasAbsorbed)
{
    tools->add("t");
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: check, if: "${{ nope( }}", then: [yes], else: [no], continueOnError: true}
    - {id: yes, tool: t}
    - {id: no, tool: t}
)");
    EXPECT_EQ(outcome.step("yes")->note, "skipped: 'check' did not run");
    EXPECT_EQ(outcome.step("no")->note, "skipped: 'check' did not run");
    EXPECT_EQ(outcome.step("check")->errorCode, "expression");
}

TEST_F(EngineTest, AFailureStopsNewStartsButRunningStepsFinish)
{
    tools->add("hold", true, false, tools->held());
    tools->add("broken", true, false, FakeTools::scripted({failed("io")}));
    tools->add("t");
    WorkflowEngine engine(dependencies());
    auto run = engine.start(document(R"(metadata: {id: w}
spec:
  steps:
    - {id: slow, tool: hold}
    - {id: bad, tool: broken}
    - {id: next, tool: t, needs: [slow]}
)"),
                            options());
    ASSERT_TRUE(test::eventually([&] { return run->inspect("bad").has_value(); }));
    tools->release();
    const auto outcome = finished(*run);
    EXPECT_EQ(outcome.status, RunStatus::failed);
    EXPECT_EQ(outcome.step("slow")->status, StepStatus::succeeded);
    EXPECT_EQ(outcome.step("next"), std::nullopt);
    EXPECT_EQ(outcome.errors, std::vector<std::string>{"step 'bad' failed: it broke"});
}

TEST_F(EngineTest, AStepServingOnlyAsHandlerIsNeverStartedByItsList)
{
    tools->add("t");
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: a, tool: t, onError: handler}
    - {id: handler, tool: t}
    - {id: needsHandler, tool: t, needs: [handler]}
)");
    EXPECT_EQ(outcome.status, RunStatus::succeeded);
    EXPECT_EQ(keys(outcome), std::vector<std::string>{"a"});
}

TEST_F(EngineTest, HaltingReleasesStepsWaitingForASlot)
{
    tools->add("hold", true, false, tools->held());
    configuration = WorkflowEngineConfiguration(1, 8, 600, {}, 10);
    WorkflowEngine engine(dependencies());
    auto run = engine.start(document(R"(metadata: {id: w}
spec:
  steps:
    - {id: a, tool: hold}
    - {id: b, tool: hold}
    - {id: c, tool: hold}
)"),
                            options());
    ASSERT_TRUE(test::eventually([&] { return run->state().running.size() == 3; }));
    ASSERT_TRUE(test::eventually([&] { return tools->inProgress() == 1; }));
    run->cancel();
    const auto outcome = finished(*run);
    EXPECT_EQ(outcome.status, RunStatus::canceled);
    EXPECT_EQ(tools->calls().size(), 1U);
    for (const auto& result : outcome.steps)
        EXPECT_EQ(result.status, StepStatus::canceled) << result.key;
}

} // namespace
} // namespace tarq::workflow::testing
