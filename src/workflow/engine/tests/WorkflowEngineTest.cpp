#include "workflow/engine/tests/EngineTesting.h"

#include "tests/support/Eventually.h"

namespace tarq::workflow::testing {
namespace {

TEST(WorkflowEngineStatusTest, MapsUnhandledStepStatusesToEndStatuses)
{
    const std::vector<std::pair<StepStatus, RunStatus>> rows{
        {StepStatus::skipped, RunStatus::failed},
        {StepStatus::failed, RunStatus::failed},
        // A refused or unanswered approval ends the run; its checkpoint stays.
        {StepStatus::notApproved, RunStatus::failed},
        {StepStatus::timedOut, RunStatus::timedOut},
        {StepStatus::canceled, RunStatus::canceled},
        {StepStatus::blockedPermission, RunStatus::blockedPermission},
        {StepStatus::budgetExceeded, RunStatus::budgetExceeded},
        {StepStatus::recoveryRequired, RunStatus::recoveryRequired},
    };
    for (const auto& [step, run] : rows)
        EXPECT_EQ(WorkflowEngine::runStatusForUnhandled(step), run) << rawValue(step);
    for (const auto step : allCases<StepStatus>())
        EXPECT_TRUE(isTerminal(WorkflowEngine::runStatusForUnhandled(step))) << rawValue(step);

    EXPECT_EQ(WorkflowEngine::stepStatusFor(ToolStatus::denied), StepStatus::failed);
    EXPECT_EQ(WorkflowEngine::stepStatusFor(ToolStatus::invalidInput), StepStatus::failed);
    EXPECT_EQ(WorkflowEngine::stepStatusFor(ToolStatus::simulated), StepStatus::simulated);
    EXPECT_EQ(WorkflowEngine::stepStatusFor(ToolStatus::notApproved), StepStatus::notApproved);
}

TEST(WorkflowEngineParametersTest, ChecksAndCompletesProvidedValues)
{
    const auto declared = document(R"(metadata: {id: p}
spec:
  parameters:
    - {name: count, type: integer}
    - {name: label, type: string, default: "n=${{ params.count }}"}
    - {name: ratio, type: number, default: oops}
    - {name: needed, type: boolean, required: true, default: true}
    - {name: later, type: string}
  steps: []
)");
    struct Row {
        std::string label;
        JSONValue::Object provided;
        std::variant<JSONValue::Object, std::string> expected;
    };
    const std::vector<Row> rows{
        {"defaults see earlier parameters only, and are not type checked",
         {{"count", JSONValue(3)}, {"later", JSONValue("x")}},
         JSONValue::Object{{"count", JSONValue(3)},
                           {"label", JSONValue("n=3")},
                           {"ratio", JSONValue("oops")},
                           {"needed", JSONValue(true)},
                           {"later", JSONValue("x")}}},
        {"a whole floating value is an integer and stays floating",
         {{"count", JSONValue(3.0)}},
         JSONValue::Object{{"count", JSONValue(3.0)},
                           {"label", JSONValue("n=3.0")},
                           {"ratio", JSONValue("oops")},
                           {"needed", JSONValue(true)},
                           {"later", JSONValue()}}},
        {"a fraction is no integer", {{"count", JSONValue(3.5)}},
         "parameter 'count' must be of type integer"},
        {"the smallest unknown name wins over a wrong type",
         {{"zeta", JSONValue(1)}, {"beta", JSONValue(1)}, {"count", JSONValue("x")}},
         "unknown parameter 'beta'"},
        {"null counts as not given", {{"needed", JSONValue()}, {"label", JSONValue(5)}},
         "parameter 'label' must be of type string"},
    };
    for (const auto& row : rows) {
        const auto resolved = WorkflowEngine::resolveParameters(declared, row.provided);
        if (const auto* expected = std::get_if<JSONValue::Object>(&row.expected)) {
            ASSERT_TRUE(resolved) << row.label << ": " << resolved.error().message;
            EXPECT_EQ(*resolved, *expected) << row.label;
        } else {
            ASSERT_FALSE(resolved) << row.label;
            EXPECT_EQ(resolved.error().message, std::get<std::string>(row.expected)) << row.label;
            EXPECT_EQ(resolved.error().offset, 0) << row.label;
        }
    }

    const auto required = document(R"(metadata: {id: r}
spec:
  parameters:
    - {name: a, required: true}
    - {name: b, default: "${{ missing( }}"}
  steps: []
)");
    EXPECT_EQ(WorkflowEngine::resolveParameters(required, {}).error().message,
              "missing required parameter 'a'");
    const auto broken = WorkflowEngine::resolveParameters(required, {{"a", JSONValue("x")}});
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message.starts_with("default of parameter 'b': ")) << broken.error().message;
    EXPECT_EQ(WorkflowEngine::resolveParameters(WorkflowDocument{}, {}), JSONValue::Object{});

    const auto forward = document(R"(metadata: {id: f}
spec:
  parameters:
    - {name: first, default: "${{ params.second }}"}
    - {name: second, default: two}
  steps: []
)");
    EXPECT_EQ(WorkflowEngine::resolveParameters(forward, {{"second", JSONValue("given")}}).error().message,
              "default of parameter 'first': unknown parameter 'second'")
        << "a default does not see a parameter declared after it";
}

TEST_F(EngineTest, RegistersRunsUntilTheyFinish)
{
    tools->add("hold", true, false, tools->held());
    WorkflowEngine engine(dependencies());
    const auto held = document("metadata: {id: w}\nspec:\n  steps: [{id: a, tool: hold}]\n");
    auto second = engine.start(held, options("run-b"));
    auto first = engine.start(held, options("run-a"));
    EXPECT_EQ(engine.activeRunIDs(), (std::vector<std::string>{"run-a", "run-b"}));
    EXPECT_EQ(engine.run("run-a"), first);

    tools->release();
    EXPECT_EQ(finished(*first).status, RunStatus::succeeded);
    finished(*second);
    EXPECT_TRUE(test::eventually([&] { return engine.activeRunIDs().empty(); }));
    EXPECT_EQ(engine.run("run-a"), nullptr);
}

TEST_F(EngineTest, ResumeTakesIdentityParametersAndDryRunFromTheCheckpoint)
{
    WorkflowCheckpoint checkpoint;
    checkpoint.runID = "stored";
    checkpoint.document = document(
        "metadata: {id: w}\nspec:\n  parameters: [{name: p}]\n  steps: [{id: a, tool: t}]\n");
    checkpoint.parameters = {{"p", JSONValue("from checkpoint")}};
    checkpoint.dryRun = true;
    checkpoint.sequence = 12;
    tools->add("t");

    auto runOptions = options("other");
    runOptions.parameters = {{"p", JSONValue("from caller")}};
    runOptions.breakpoints = {"a"};
    WorkflowEngine engine(dependencies());
    auto run = engine.resume(checkpoint, runOptions);
    EXPECT_EQ(run->runID(), "stored");
    EXPECT_TRUE(run->isDryRun());
    EXPECT_TRUE(test::eventually([&] { return run->state().pausedAt == std::vector<std::string>{"a"}; }));
    EXPECT_EQ(run->parameters().at("p"), JSONValue("from checkpoint"));
    run->resume();
    const auto outcome = finished(*run);
    EXPECT_EQ(outcome.status, RunStatus::succeeded);
    EXPECT_EQ(outcome.checkpoint->sequence, 15) << "continues after 12: before, after, final";
}

TEST_F(EngineTest, CancelAllCancelsEveryRegisteredRun)
{
    WorkflowEngine engine(dependencies());
    engine.cancelAll();

    tools->add("hold", true, false, tools->held());
    const auto held = document("metadata: {id: w}\nspec:\n  steps: [{id: a, tool: hold}]\n");
    auto first = engine.start(held, options("one"));
    auto second = engine.start(held, options("two"));
    ASSERT_TRUE(test::eventually([&] { return tools->inProgress() == 2; }));
    engine.cancelAll();
    EXPECT_EQ(finished(*first).status, RunStatus::canceled);
    EXPECT_EQ(finished(*second).status, RunStatus::canceled);
}

TEST_F(EngineTest, RunsOutliveTheirEngine)
{
    tools->add("hold", true, false, tools->held());
    std::shared_ptr<WorkflowRun> run;
    {
        WorkflowEngine engine(dependencies());
        run = engine.start(document("metadata: {id: w}\nspec:\n  steps: [{id: a, tool: hold}]\n"),
                           options());
    }
    tools->release();
    EXPECT_EQ(finished(*run).status, RunStatus::succeeded);
}

} // namespace
} // namespace tarq::workflow::testing
