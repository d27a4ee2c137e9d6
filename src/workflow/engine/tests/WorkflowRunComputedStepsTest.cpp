#include "workflow/engine/tests/EngineTesting.h"

#include "tests/support/TempDir.h"

#include <filesystem>

namespace tarq::workflow::testing {
namespace {

TEST_F(EngineTest, ConditionAndSwitchCompareValuesByKindAndNumber)
{
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: empty, if: "${{ [] }}", then: [], else: []}
    - {id: zero, if: "0", then: [], else: []}
    - {id: numbers, switch: "${{ 2 }}", cases: [{value: 2.0, steps: []}, {value: 2, steps: []}]}
    - {id: text, switch: "${{ '2' }}", cases: [{value: 2, steps: []}]}
    - {id: fallback, switch: "${{ 'x' }}", cases: [{value: y, steps: []}], default: [empty]}
)");
    ASSERT_EQ(outcome.status, RunStatus::succeeded);
    for (const auto* id : {"empty", "zero"}) {
        EXPECT_EQ(outcome.step(id)->output,
                  JSONValue::object({{"result", false}, {"branch", "else"}}))
            << id;
    }
    EXPECT_EQ(outcome.step("numbers")->output.find("matched")->intValue(), 0);
    EXPECT_EQ(*outcome.step("text")->output.find("matched"), JSONValue());
    EXPECT_EQ(*outcome.step("text")->output.find("steps"), JSONValue::array());
    EXPECT_EQ(*outcome.step("fallback")->output.find("matched"), JSONValue("default"));
}

TEST_F(EngineTest, DelaysWaitOnTheRunClockAndRefuseWhatIsNotASpan)
{
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  variables: {pause: 1.5}
  steps:
    - {id: templated, delay: "${{ vars.pause }}"}
    - {id: zero, delay: 0, needs: [templated]}
    - {id: negativeZero, delay: -0.0, needs: [zero]}
    - {id: negative, delay: -1, continueOnError: true}
    - {id: flag, delay: "${{ true }}", continueOnError: true}
)");
    EXPECT_EQ(outcome.status, RunStatus::partiallySucceeded);
    EXPECT_EQ(outcome.step("templated")->output, JSONValue::object({{"seconds", 1.5}}));
    EXPECT_EQ(outcome.step("zero")->status, StepStatus::succeeded);
    EXPECT_EQ(outcome.step("negativeZero")->status, StepStatus::succeeded);
    EXPECT_EQ(clock->sleeps(), (std::vector<double>{1.5, 0, -0.0}));
    EXPECT_EQ(outcome.step("negative")->error, "delay needs a non-negative number of seconds, got -1");
    EXPECT_EQ(outcome.step("negative")->errorCode, "invalid_input");
    EXPECT_EQ(outcome.step("flag")->error, "delay needs a non-negative number of seconds, got true");

    auto dry = options("dry");
    dry.dryRun = true;
    const auto simulated = runToEnd("metadata: {id: w}\nspec:\n  steps: [{id: d, delay: 5.0}]\n", dry);
    EXPECT_EQ(simulated.step("d")->status, StepStatus::simulated);
    EXPECT_EQ(simulated.step("d")->note, "simulated: the 5 s delay was not waited");
    EXPECT_EQ(simulated.simulations,
              std::vector<std::string>{"d: simulated: the 5 s delay was not waited"});
    EXPECT_EQ(clock->sleeps().size(), 3U) << "a dry run waits nothing";
}

TEST_F(EngineTest, SetAndTransformWriteTheFramesVariables)
{
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  variables: {count: 1}
  steps:
    - {id: bump, set: {count: "${{ vars.count + 1 }}", label: "n=${{ vars.count }}"}}
    - {id: double, transform: "vars.count * 2", into: twice, needs: [bump]}
    - {id: read, transform: "[vars.count, vars.twice, vars.label]", needs: [double]}
    - {id: broken, transform: "nope(", needs: [read], continueOnError: true}
)");
    EXPECT_EQ(outcome.step("bump")->output, JSONValue::object({{"count", 2}, {"label", "n=1"}}));
    EXPECT_EQ(outcome.step("double")->output, JSONValue(4));
    EXPECT_EQ(outcome.step("read")->output, JSONValue::array({2, 4, "n=1"}));
    EXPECT_EQ(outcome.checkpoint->variables.at("").at("twice"), JSONValue(4));
    EXPECT_EQ(outcome.step("broken")->errorCode, "expression");
    EXPECT_TRUE(outcome.step("broken")->error->starts_with("expression error in 'transform': "));
}

TEST_F(EngineTest, NotifyPostsThroughTheToolPathAndFailTakesItsMessage)
{
    tools->add("notifications.post", false, false);
    const auto outcome = runToEnd(R"(metadata: {id: w, name: Nightly report}
spec:
  steps:
    - {id: plain, notify: "done ${{ 1 + 1 }}"}
    - {id: titled, notify: body, title: "T${{ 3 }}", needs: [plain]}
    - {id: stop, fail: "${{ split('a,b', ',') }}", needs: [titled]}
)");
    const auto calls = tools->calls("notifications.post");
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].arguments, JSONValue::object({{"title", "Nightly report"}, {"body", "done 2"}}));
    EXPECT_EQ(calls[1].arguments, JSONValue::object({{"title", "T3"}, {"body", "body"}}));
    EXPECT_EQ(outcome.step("stop")->error, R"(["a","b"])");
    EXPECT_EQ(outcome.step("stop")->errorCode, "fail");
    EXPECT_EQ(outcome.usage.toolCalls, 2);

    auto dry = options("dry");
    dry.dryRun = true;
    const auto simulated = runToEnd("metadata: {id: w}\nspec:\n  steps: [{id: n, notify: hi}]\n", dry);
    EXPECT_EQ(simulated.step("n")->note, "simulated: not executed (the tool has no dry-run mode)");
    EXPECT_EQ(tools->calls("notifications.post").size(), 2U) << "nothing posted in a dry run";
}

TEST_F(EngineTest, OutputsSetFrameValuesAndDeclareEachPathOnce)
{
    test::TempDir folder;
    folder.write("report.txt", "12345");
    auto runOptions = options();
    runOptions.workingDirectory = folder.path().string();
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: first, output: {total: 1, name: "${{ 'a' + 'b' }}"}, artifacts: [report.txt, missing.txt]}
    - {id: second, output: {total: 2}, artifacts: ["${{ 'report' }}.txt"], needs: [first]}
)",
                                  runOptions);
    ASSERT_EQ(outcome.status, RunStatus::succeeded);
    EXPECT_EQ(outcome.outputs, (JSONValue::Object{{"name", "ab"}, {"total", 2}}));
    const auto report = (folder / "report.txt").string();
    const auto missing = (folder / "missing.txt").string();
    EXPECT_EQ(*outcome.step("second")->output.find("artifacts"), JSONValue::array({report}));
    ASSERT_EQ(outcome.artifacts.size(), 2U);
    EXPECT_EQ(outcome.artifacts[0].path, report);
    EXPECT_EQ(outcome.artifacts[0].bytes, 5);
    EXPECT_EQ(outcome.artifacts[0].kind, "file");
    EXPECT_EQ(outcome.artifacts[0].note, "declared by 'first'");
    EXPECT_EQ(outcome.artifacts[1].path, missing);
    EXPECT_EQ(outcome.artifacts[1].bytes, 0);
    EXPECT_EQ(outcome.artifacts[1].note, "declared by 'first'; the file does not exist");
}

} // namespace
} // namespace tarq::workflow::testing
