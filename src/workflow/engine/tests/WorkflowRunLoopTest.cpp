#include "workflow/engine/tests/ContainerTesting.h"

#include <fmt/format.h>

namespace tarq::workflow::testing {
namespace {

using LoopTest = ContainerTest;

TEST_F(LoopTest, IterationsSeeTheLatestEarlierIterationOfEachBodyStep)
{
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - id: count
      while: "${{ loop.index == 0 || steps.tick.output.n < 2 }}"
      maxIterations: 10
      steps:
        - {id: peek, tool: echo, with: {n: "${{ map(filter(keys(steps), k => k == 'tick'), k => steps[k].output.n) }}"}}
        - {id: tick, tool: echo, needs: [peek], with: {n: "${{ loop.index }}"}}
)");
    ASSERT_EQ(outcome.status, RunStatus::succeeded) << (outcome.errors.empty() ? "" : outcome.errors[0]);
    EXPECT_EQ(outcome.step("count")->output,
              JSONValue::object({{"iterations", 3}, {"exhausted", false}}));
    EXPECT_EQ(argumentsN(*tools, "echo"),
              (std::vector<JSONValue>{JSONValue::array(), 0, JSONValue::array({0}), 1,
                                      JSONValue::array({1}), 2}))
        << "peek reads tick from the iteration before, tick reads loop.index";
    EXPECT_TRUE(resultAt(outcome, "count#2/tick"));
    EXPECT_FALSE(resultAt(outcome, "count#3/peek"));
}

TEST_F(LoopTest, TheConditionAndTheBoundDecideTheEnd)
{
    struct Case {
        const char* label;
        const char* condition;
        int maxIterations;
        StepStatus status;
        JSONValue output;
        std::string error;
        std::string code;
        std::size_t calls;
    };
    const std::vector<Case> cases{
        {"false at the start", "${{ false }}", 3, StepStatus::succeeded,
         JSONValue::object({{"iterations", 0}, {"exhausted", false}}), "", "", 0},
        {"true at the bound", "${{ true }}", 3, StepStatus::failed,
         JSONValue::object({{"iterations", 3}, {"exhausted", true}}),
         "the loop reached maxIterations (3) and its condition is still true", "loop_bound", 3},
        {"no iterations allowed", "${{ true }}", 0, StepStatus::failed,
         JSONValue::object({{"iterations", 0}, {"exhausted", true}}),
         "the loop reached maxIterations (0) and its condition is still true", "loop_bound", 0},
        {"false after two", "${{ loop.index < 2 }}", 3, StepStatus::succeeded,
         JSONValue::object({{"iterations", 2}, {"exhausted", false}}), "", "", 2},
    };
    for (const auto& row : cases) {
        tools = std::make_shared<FakeTools>();
        tools->add("echo", true, false, echo());
        const auto outcome = runToEnd(fmt::format(R"(metadata: {{id: w}}
spec:
  steps:
    - {{id: again, while: "{}", maxIterations: {}, steps: [{{id: s, tool: echo}}], retry: {{maxAttempts: 3, force: true}}}}
)",
                                                  row.condition, row.maxIterations),
                                      options(row.label));
        const auto again = outcome.step("again");
        ASSERT_TRUE(again) << row.label;
        EXPECT_EQ(again->status, row.status) << row.label;
        EXPECT_EQ(again->output, row.output) << row.label;
        EXPECT_EQ(again->error.value_or(""), row.error) << row.label;
        EXPECT_EQ(again->errorCode.value_or(""), row.code) << row.label;
        EXPECT_EQ(again->attempts, 1) << row.label << ": the bound is never retried";
        EXPECT_EQ(tools->calls().size(), row.calls) << row.label;
    }
}

TEST_F(LoopTest, AFailedIterationFailsTheLoopAndKeepsItsIndex)
{
    tools->add("work", true, false, failsFor(*tools, 1));
    tools->release(); // the other iterations pass at once
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - id: again
      while: "${{ true }}"
      maxIterations: 5
      steps: [{id: work, tool: work, with: {n: "${{ loop.index }}"}}]
    - {id: expression, while: "${{ nope( }}", maxIterations: 5, steps: [{id: s, tool: echo}]}
)");
    const auto again = outcome.step("again");
    EXPECT_EQ(again->status, StepStatus::failed);
    EXPECT_EQ(again->error, "iteration 1: step 'work' failed: it broke");
    EXPECT_EQ(again->errorCode, "io");
    EXPECT_EQ(again->output, JSONValue());
    EXPECT_EQ(outcome.checkpoint->containerState.at("again"), JSONValue(1));
    const auto expression = outcome.step("expression");
    EXPECT_EQ(expression->errorCode, "expression");
    EXPECT_TRUE(expression->error->starts_with("expression error in 'loop': ")) << *expression->error;
}

TEST_F(LoopTest, AResumedLoopContinuesAtTheInterruptedIteration)
{
    // The condition holds only while the latest iteration is the one before,
    // so a resume must rebuild the latest iteration's view in order.
    constexpr std::string_view kSending = R"(metadata: {id: w}
spec:
  steps:
    - id: count
      while: "${{ loop.index == 0 || (steps.send.output.n == loop.index - 1 && loop.index < 4) }}"
      maxIterations: 10
      steps:
        - {id: prepare, tool: echo}
        - {id: send, tool: mail, needs: [prepare], with: {n: "${{ loop.index }}"}}
)";
    runToEnd(kSending);
    EXPECT_EQ(argumentsN(*tools, "mail"), (std::vector<JSONValue>{0, 1, 2, 3}));

    const auto inIteration2 = firstCheckpoint(store->history(), [](const WorkflowCheckpoint& checkpoint) {
        return isInFlight(checkpoint, "count#2/prepare");
    });
    EXPECT_EQ(inIteration2.containerState.at("count"), JSONValue(2));
    WorkflowEngine engine(dependencies());
    const auto outcome = finished(*engine.resume(inIteration2, options("run-2")));
    ASSERT_EQ(outcome.status, RunStatus::succeeded) << (outcome.errors.empty() ? "" : outcome.errors[0]);
    EXPECT_EQ(outcome.step("count")->output,
              JSONValue::object({{"iterations", 4}, {"exhausted", false}}));
    EXPECT_EQ(argumentsN(*tools, "mail"), (std::vector<JSONValue>{0, 1, 2, 3, 2, 3}))
        << "iterations 0 and 1 are not sent again";
}

} // namespace
} // namespace tarq::workflow::testing
