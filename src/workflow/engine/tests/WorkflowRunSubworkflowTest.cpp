#include "workflow/engine/tests/EngineTesting.h"

#include "tests/support/Eventually.h"

namespace tarq::workflow::testing {
namespace {

class SubworkflowTest : public EngineTest {
protected:
    void useLoader(const std::vector<std::string_view>& yamls)
    {
        std::vector<WorkflowDocument> documents;
        for (const auto yaml : yamls)
            documents.push_back(document(yaml));
        loader = std::make_shared<DictionarySubworkflowLoader>(documents);
    }
};

TEST_F(SubworkflowTest, AChildRunsInAFrameOfItsOwnAndHandsBackItsOutputs)
{
    tools->add("t");
    useLoader({R"(metadata: {id: child, name: Child}
spec:
  parameters:
    - {name: who, type: string, required: true}
    - {name: greeting, default: "hello ${{ params.who }}"}
  variables: {shout: "${{ upper(params.who) }}"}
  steps:
    - {id: work, tool: t}
    - {id: first, output: {text: "${{ params.greeting }}", loud: "${{ vars.shout }}"}, needs: [work]}
    - {id: second, output: {text: "${{ steps.work.status }}"}, needs: [first]}
)",
               "metadata: {id: quiet}\nspec:\n  steps: [{id: nothing, set: {a: 1}}]\n"});
    const auto outcome = runToEnd(R"(metadata: {id: parent}
spec:
  variables: {name: ada}
  steps:
    - {id: work, tool: t}
    - {id: call, subworkflow: Child, inputs: {who: "${{ vars.name }}"}, needs: [work]}
    - {id: silent, subworkflow: quiet}
)");
    ASSERT_EQ(outcome.status, RunStatus::succeeded) << outcome.errors.front();
    EXPECT_EQ(outcome.step("call")->output,
              JSONValue::object({{"text", "succeeded"}, {"loud", "ADA"}}));
    EXPECT_EQ(outcome.step("silent")->output, JSONValue::object());
    EXPECT_TRUE(atKey(outcome, "call>/work"));
    EXPECT_EQ(outcome.checkpoint->variables.at("call>").at("shout"), JSONValue("ADA"));
    EXPECT_EQ(outcome.checkpoint->outputs.at("call>").at("text"), JSONValue("succeeded"));
    EXPECT_EQ(tools->calls().size(), 2U);
    EXPECT_EQ(tools->calls()[1].idempotencyKey, "run-1/call>/work");
}

TEST_F(SubworkflowTest, AWorkflowCallingItselfStopsAtTheDepthLimit)
{
    configuration = WorkflowEngineConfiguration(4, 3, 600, {}, 10);
    constexpr std::string_view self = "metadata: {id: loop}\nspec:\n  steps: [{id: again, subworkflow: loop}]\n";
    useLoader({self});
    const auto outcome = runToEnd(self);
    EXPECT_EQ(outcome.status, RunStatus::failed);
    const auto step = outcome.step("again");
    EXPECT_EQ(step->errorCode, "invalid_input");
    EXPECT_EQ(step->error, "workflow 'loop': step 'again' failed: workflow 'loop': step 'again' failed: "
                           "workflow 'loop': step 'again' failed: subworkflows are nested deeper "
                           "than 3 levels (recursion?)");
    EXPECT_TRUE(atKey(outcome, "again>/again>/again>/again"));
}

TEST_F(SubworkflowTest, LoadingAndBindingProblemsFailTheStep)
{
    auto fake = std::make_shared<FakeValidator>();
    fake->problems = {{"broken", "the id 'x' is used twice"}};
    validator = fake;
    useLoader({"metadata: {id: broken}\nspec:\n  steps: []\n",
               "metadata: {id: strict}\nspec:\n  parameters: [{name: a, required: true}]\n  steps: []\n",
               "metadata: {id: badvars}\nspec:\n  variables: {v: \"${{ nope( }}\"}\n  steps: []\n"});
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: unknown, subworkflow: ghost, continueOnError: true}
    - {id: invalid, subworkflow: broken, continueOnError: true}
    - {id: missing, subworkflow: strict, continueOnError: true}
    - {id: variables, subworkflow: badvars, continueOnError: true}
    - {id: inputs, subworkflow: strict, inputs: {a: "${{ nope( }}"}, continueOnError: true}
)");
    struct Row {
        std::string id;
        std::string error;
        std::string code;
    };
    const std::vector<Row> rows{
        {"unknown", "could not load workflow 'ghost': no workflow named 'ghost'", "not_found"},
        {"invalid", "workflow 'broken' is invalid: the id 'x' is used twice", "invalid_input"},
        {"missing", "workflow 'strict': missing required parameter 'a'", "invalid_input"},
        {"variables", "workflow 'badvars': variable 'v': ", "expression"},
    };
    for (const auto& row : rows) {
        const auto step = outcome.step(row.id);
        ASSERT_TRUE(step) << row.id;
        EXPECT_TRUE(step->error->starts_with(row.error)) << row.id << ": " << *step->error;
        EXPECT_EQ(step->errorCode, row.code) << row.id;
        EXPECT_EQ(step->attempts, 1) << row.id;
    }
    EXPECT_TRUE(outcome.step("inputs")->error->starts_with("expression error in 'subworkflow': "));

    loader.reset();
    const auto without = runToEnd(
        "metadata: {id: w}\nspec:\n  steps: [{id: s, subworkflow: any}]\n", options("run-2"));
    EXPECT_EQ(without.step("s")->error, "no subworkflow loader is configured for this engine");
    EXPECT_EQ(without.step("s")->errorCode, "unsupported");
}

TEST_F(SubworkflowTest, AFailingChildRunsItsOwnHandlersAndStillFails)
{
    tools->add("t");
    useLoader({R"(metadata: {id: child}
spec:
  steps:
    - {id: boom, fail: "it went wrong"}
  onError:
    - {id: tidy, tool: t, with: {failed: "${{ error.stepID }}"}}
)"});
    const auto outcome = runToEnd(
        "metadata: {id: w}\nspec:\n  steps: [{id: call, subworkflow: child}]\n");
    EXPECT_EQ(outcome.status, RunStatus::failed);
    EXPECT_EQ(outcome.step("call")->error, "workflow 'child': step 'boom' failed: it went wrong");
    EXPECT_EQ(outcome.step("call")->errorCode, "fail");
    EXPECT_EQ(atKey(outcome, "call>/!onError/tidy")->status, StepStatus::succeeded);
    EXPECT_EQ(tools->calls("t").at(0).arguments, JSONValue::object({{"failed", "boom"}}));
}

TEST_F(SubworkflowTest, CancelingWhileTheChildRunsCancelsTheStep)
{
    tools->add("hold", true, false, tools->held());
    useLoader({"metadata: {id: child}\nspec:\n  steps: [{id: wait, tool: hold}]\n"});
    WorkflowEngine engine(dependencies());
    auto run = engine.start(document("metadata: {id: w}\nspec:\n  steps: [{id: call, subworkflow: child}]\n"),
                            options());
    ASSERT_TRUE(test::eventually([&] { return tools->inProgress() == 1; }));
    run->cancel();
    const auto outcome = finished(*run);
    EXPECT_EQ(outcome.status, RunStatus::canceled);
    EXPECT_EQ(outcome.step("call")->status, StepStatus::canceled);
    EXPECT_EQ(atKey(outcome, "call>/wait")->status, StepStatus::canceled);
}

} // namespace
} // namespace tarq::workflow::testing
