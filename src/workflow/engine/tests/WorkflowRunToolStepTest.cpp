#include "workflow/engine/tests/EngineTesting.h"

#include "tests/support/Eventually.h"

#include <fmt/format.h>

namespace tarq::workflow::testing {
namespace {

TEST_F(EngineTest, ADryRunCallsOnlyToolsThatHaveADryRunMode)
{
    tools->add("plain", true, false);
    tools->add("quiet", true, true, [](const ToolCall& call, std::stop_token) {
        EXPECT_TRUE(call.dryRun);
        return ToolResult::simulated(JSONValue::object({{"would", "write"}}), "");
    });
    tools->add("refusing", true, true, FakeTools::scripted({ToolResult::fromFailure(
                                             ToolStatus::denied, {"denied", "policy says no", {}, false})}));
    auto dry = options();
    dry.dryRun = true;
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: a, tool: plain}
    - {id: b, tool: ghost}
    - {id: c, tool: quiet}
    - {id: d, tool: refusing}
)",
                                  dry);
    EXPECT_EQ(outcome.status, RunStatus::failed);
    EXPECT_TRUE(outcome.dryRun);
    EXPECT_EQ(outcome.step("a")->status, StepStatus::simulated);
    EXPECT_EQ(outcome.step("a")->note, "simulated: not executed (the tool has no dry-run mode)");
    EXPECT_EQ(outcome.step("b")->note, "simulated: not executed (the tool is unknown)");
    EXPECT_EQ(outcome.step("c")->status, StepStatus::simulated);
    EXPECT_EQ(outcome.step("c")->note,
              "simulated: quiet was invoked with dryRun: true — nothing was changed");
    EXPECT_EQ(outcome.step("c")->output, JSONValue::object({{"would", "write"}}));
    EXPECT_EQ(outcome.step("d")->status, StepStatus::failed);
    EXPECT_EQ(outcome.step("d")->error, "policy says no");
    EXPECT_EQ(outcome.step("d")->errorCode, "denied");
    EXPECT_EQ(outcome.usage.toolCalls, 2) << "only the calls that reached the tool layer";
    EXPECT_TRUE(tools->calls("plain").empty());

    auto lines = outcome.simulations;
    std::ranges::sort(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "a: simulated: not executed (the tool has no dry-run mode)",
                         "b: simulated: not executed (the tool is unknown)",
                         "c: simulated: quiet was invoked with dryRun: true — nothing was changed",
                         "d: dry run: refusing was invoked with dryRun: true and answered denied"}));
}

// A tool that acts on what a read step found cannot be called in a dry run,
// where the read step does not execute: its argument would be null. It is
// simulated instead, and the run succeeds; an argument that resolves is sent.
TEST_F(EngineTest, ADryRunSimulatesACallWhoseArgumentComesFromAnUnexecutedStep)
{
    tools->add("find", true, false);
    tools->add("press", true, true, [](const ToolCall&, std::stop_token) {
        return ToolResult::simulated(JSONValue::object({{"pressed", false}}), "");
    });
    auto dry = options();
    dry.dryRun = true;
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: find1, tool: find}
    - {id: press1, tool: press, needs: [find1],
       with: {element: "${{ steps.find1.output.matches[0].path }}"}}
    - {id: press2, tool: press, needs: [press1], with: {element: "${{ 'fixed' }}", list: ["a"]}}
)",
                                  dry);
    EXPECT_EQ(outcome.status, RunStatus::succeeded);
    EXPECT_EQ(outcome.step("press1")->status, StepStatus::simulated);
    EXPECT_EQ(outcome.step("press1")->note, "simulated: not executed (an argument comes from a step "
                                            "that was not executed in the dry run)");
    ASSERT_EQ(tools->calls("press").size(), 1u);
    EXPECT_EQ(*tools->calls("press")[0].arguments.find("element"), JSONValue("fixed"));
}

// Only an argument read from a step the dry run did not perform is unknown.
// Any other null reaches the tool layer, which checks and judges the call as
// in a real run: a dry run that passes a typo would fail for real.
TEST_F(EngineTest, ADryRunSimulatesOnlyCallsWhoseArgumentReadsAStepItDidNotPerform) {
    tools->add("plain", true, false);
    tools->add("read", true, true, [](const ToolCall&, std::stop_token) {
        return ToolResult::success(JSONValue::object({{"items", JSONValue::array({1})}}), "");
    });
    tools->add("act", true, true, [](const ToolCall& call, std::stop_token) {
        const auto* target = call.arguments.find("target");
        if (!target || !target->isString())
            return ToolResult::fromFailure(ToolStatus::invalidInput,
                                           {"invalid_input", "target must be a string", {}, false});
        return call.dryRun ? ToolResult::simulated(JSONValue::object({{"would", "act"}}), "")
                           : ToolResult::success(JSONValue::object({{"did", "act"}}), "");
    });
    tools->add("guarded", true, true,
               FakeTools::scripted({ToolResult::fromFailure(
                   ToolStatus::denied, {"denied", "no grant covers it", {}, false})}));
    const auto workflow = [](std::string_view last) {
        return fmt::format(R"(metadata: {{id: w}}
spec:
  parameters: [{{name: extra, type: string}}]
  steps:
    - {{id: read, tool: read}}
    - {{id: plain, tool: plain}}
    - {{id: last, needs: [read, plain], {}}}
)",
                           last);
    };
    struct Case {
        const char* label;
        const char* step;
        StepStatus status;
        std::optional<std::string> error;
        bool reachesTheTool;
    };
    const std::vector<Case> cases{
        {"a member the executed read step's output lacks",
         R"(tool: act, with: {target: "${{ steps.read.output.itemz }}"})", StepStatus::failed,
         "target must be a string", true},
        {"an optional parameter left out", R"(tool: act, with: {target: "${{ params.extra }}"})",
         StepStatus::failed, "target must be a string", true},
        {"a member of the unperformed step's output",
         R"(tool: act, with: {target: "${{ steps.plain.output.path }}"})", StepStatus::simulated,
         std::nullopt, false},
        {"a list element from the unperformed step",
         R"(tool: act, with: {target: ["${{ steps.plain.output.path }}"]})", StepStatus::simulated,
         std::nullopt, false},
        {"the policy judges a call that is not simulated",
         R"(tool: guarded, with: {target: "${{ params.extra }}"})", StepStatus::failed,
         "no grant covers it", true},
    };
    int runNumber = 0;
    for (const auto& row : cases) {
        auto dry = options(fmt::format("run-{}", ++runNumber));
        dry.dryRun = true;
        const auto before = tools->calls().size();
        const auto outcome = runToEnd(workflow(row.step), dry);
        const auto last = outcome.step("last");
        ASSERT_TRUE(last) << row.label;
        EXPECT_EQ(last->status, row.status) << row.label;
        EXPECT_EQ(last->error, row.error) << row.label;
        EXPECT_EQ(outcome.status, isSuccess(row.status) ? RunStatus::succeeded : RunStatus::failed)
            << row.label;
        const auto calls = tools->calls();
        const bool reached =
            std::any_of(calls.begin() + before, calls.end(), [](const ToolCall& call) {
                return call.toolID == "act" || call.toolID == "guarded";
            });
        EXPECT_EQ(reached, row.reachesTheTool) << row.label;
        if (!row.reachesTheTool) {
            EXPECT_EQ(last->note, "simulated: not executed (an argument comes from a step that "
                                  "was not executed in the dry run)")
                << row.label;
        }
    }
}

// A value read from a step the dry run did not perform stays unknown when a
// set or transform step passes it on, through the step's output or a
// variable, as when it is read directly: the call it reaches is simulated.
// A variable set again from a known value is known, and its call is made.
TEST_F(EngineTest, ADryRunKeepsAValuePassedOnFromAnUnperformedStepUnknown) {
    tools->add("plain", true, false);
    tools->add("act", true, true, [](const ToolCall& call, std::stop_token) {
        const auto* target = call.arguments.find("target");
        if (!target || !target->isString())
            return ToolResult::fromFailure(ToolStatus::invalidInput,
                                           {"invalid_input", "target must be a string", {}, false});
        return ToolResult::simulated(JSONValue::object({{"would", "act"}}), "");
    });
    const auto workflow = [](std::string_view passing, std::string_view target) {
        return fmt::format(R"(metadata: {{id: w}}
spec:
  variables: {{target: start}}
  steps:
    - {{id: plain, tool: plain}}
{}
    - {{id: last, needs: [pass], tool: act, with: {{target: "{}"}}}}
)",
                           passing, target);
    };
    const std::string fromPlain = R"(set: {target: "${{ steps.plain.output.path }}"})";
    struct Case {
        const char* label;
        std::string passing;
        const char* target;
        bool reachesTheTool;
    };
    const std::vector<Case> cases{
        {"a set step's variable", "    - {id: pass, needs: [plain], " + fromPlain + "}",
         "${{ vars.target }}", false},
        {"a set step's output", "    - {id: pass, needs: [plain], " + fromPlain + "}",
         "${{ steps.pass.output.target }}", false},
        {"a transform's variable",
         R"(    - {id: pass, needs: [plain], transform: "steps.plain.output.path", into: target})",
         "${{ vars.target }}", false},
        {"a transform's output",
         R"(    - {id: pass, needs: [plain], transform: "steps.plain.output.path"})",
         "${{ steps.pass.output }}", false},
        {"two set steps in a row",
         "    - {id: first, needs: [plain], " + fromPlain +
             "}\n    - {id: pass, needs: [first], set: {again: \"${{ vars.target }}\"}}",
         "${{ vars.again }}", false},
        {"a variable set again from a known value",
         "    - {id: first, needs: [plain], " + fromPlain +
             "}\n    - {id: pass, needs: [first], set: {target: fixed}}",
         "${{ vars.target }}", true},
    };
    int runNumber = 0;
    for (const auto& row : cases) {
        auto dry = options(fmt::format("run-{}", ++runNumber));
        dry.dryRun = true;
        const auto before = tools->calls("act").size();
        const auto outcome = runToEnd(workflow(row.passing, row.target), dry);
        const auto last = outcome.step("last");
        ASSERT_TRUE(last) << row.label;
        EXPECT_EQ(outcome.status, RunStatus::succeeded) << row.label << ": " << last->error.value_or("");
        EXPECT_EQ(last->status, StepStatus::simulated) << row.label;
        EXPECT_EQ(tools->calls("act").size() - before, row.reachesTheTool ? 1u : 0u) << row.label;
        if (!row.reachesTheTool) {
            EXPECT_EQ(last->note, "simulated: not executed (an argument comes from a step that "
                                  "was not executed in the dry run)")
                << row.label;
        }
    }
}

// A run judges its tools by their manifests as they were when it began: a tool
// added or changed while it runs is not what it knows.
TEST_F(EngineTest, ARunKnowsTheToolsAsTheyWereWhenItBegan)
{
    tools->add("hold", true, true, tools->held());
    tools->add("plain", true, false);
    auto dry = options();
    dry.dryRun = true;
    WorkflowEngine engine(dependencies());
    auto run = engine.start(document(R"(metadata: {id: w}
spec:
  steps:
    - {id: a, tool: hold}
    - {id: b, tool: late, needs: [a]}
    - {id: c, tool: plain, needs: [a]}
)"),
                            dry);
    ASSERT_TRUE(test::eventually([&] { return tools->inProgress() == 1; }));
    tools->add("late", true, true);
    tools->add("plain", true, true);
    tools->release();
    const auto outcome = finished(*run);
    EXPECT_EQ(outcome.step("b")->note, "simulated: not executed (the tool is unknown)");
    EXPECT_EQ(outcome.step("c")->note, "simulated: not executed (the tool has no dry-run mode)");
    EXPECT_TRUE(tools->calls("late").empty());
    EXPECT_TRUE(tools->calls("plain").empty());
}

// Tools take secrets by name and resolve them through the executor, so a
// secret('…') placeholder reaches the call as its name wherever it stands;
// inside a longer text it stays the placeholder's JSON, as the template wrote it.
TEST_F(EngineTest, SecretPlaceholdersReachTheToolAsTheirNames)
{
    tools->add("http");
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  permissions: {secrets: [api-token, other]}
  steps:
    - id: call
      tool: http
      with:
        secretHeaders: {Authorization: "${{ secret('api-token') }}"}
        list: ["${{ secret('other') }}", "${{ 'plain' }}"]
        text: "key ${{ secret('api-token') }}"
)");
    EXPECT_EQ(outcome.status, RunStatus::succeeded);
    const auto calls = tools->calls("http");
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(
        calls[0].arguments,
        JSONValue::object({{"secretHeaders", JSONValue::object({{"Authorization", "api-token"}})},
                           {"list", JSONValue::array({"other", "plain"})},
                           {"text", R"(key {"$secret":"api-token"})"}}));
}

TEST_F(EngineTest, AToolCallBudgetOfZeroRefusesTheFirstCall)
{
    tools->add("t");
    const auto outcome = runToEnd(
        "metadata: {id: w}\nspec:\n  budget: {maxToolCalls: 0}\n  steps: [{id: a, tool: t}]\n");
    EXPECT_EQ(outcome.status, RunStatus::budgetExceeded);
    EXPECT_EQ(outcome.step("a")->status, StepStatus::budgetExceeded);
    EXPECT_EQ(outcome.step("a")->error, "budget.maxToolCalls (0) is exhausted; 't' was not called");
    EXPECT_TRUE(tools->calls().empty());
    EXPECT_EQ(outcome.usage.toolCalls, 0);
}

TEST_F(EngineTest, ToolResultsBecomeTheStepsResult)
{
    Artifact shared{"A1", "/tmp/x", "file", 1, std::nullopt, Date::fromReferenceSeconds(0), ""};
    auto withArtifact = ToolResult::success(JSONValue::object({{"n", 1}}), "made");
    withArtifact.artifacts = {shared};
    tools->add("maker", true, false, FakeTools::scripted({withArtifact}));
    ToolResult bare;
    bare.status = ToolStatus::blockedPermission;
    bare.output = JSONValue::object({{"partial", true}});
    tools->add("blocked", true, false, FakeTools::scripted({bare}));
    tools->add("unsupported", true, false,
               FakeTools::scripted({ToolResult::fromFailure(ToolStatus::unsupported,
                                                            {"unsupported", "not here", {}, false})}));

    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: one, tool: maker}
    - {id: two, tool: maker, needs: [one]}
    - {id: stuck, tool: blocked, needs: [two], continueOnError: true}
    - {id: other, tool: unsupported, needs: [stuck], continueOnError: true}
)");
    EXPECT_EQ(outcome.artifacts, std::vector<Artifact>{shared}) << "the same id is kept once";
    EXPECT_EQ(outcome.step("one")->output, JSONValue::object({{"n", 1}}));
    EXPECT_EQ(outcome.step("stuck")->status, StepStatus::blockedPermission);
    EXPECT_EQ(outcome.step("stuck")->error, "blocked ended with status blockedPermission");
    EXPECT_EQ(outcome.step("stuck")->errorCode, "blockedPermission");
    EXPECT_EQ(outcome.step("stuck")->output, JSONValue::object({{"partial", true}}));
    EXPECT_EQ(outcome.step("other")->status, StepStatus::failed);
    EXPECT_EQ(outcome.step("other")->errorCode, "unsupported");

    const auto call = tools->calls("maker").front();
    EXPECT_EQ(call.idempotencyKey, "run-1/one");
}

TEST_F(EngineTest, TheToolLayersEventsFollowTheStepsEventsSoFar)
{
    // As the executor does, the tool writes straight to the run's sink.
    auto attempts = std::make_shared<std::atomic<int>>(0);
    tools->add("flaky", true, false, [this, attempts](const ToolCall& call, std::stop_token) {
        RunEvent requested;
        requested.runID = "run-1";
        requested.kind = RunEvent::Kind::toolRequested;
        requested.text = call.toolID;
        sink->emit(requested);
        return ++*attempts == 1 ? failed("io")
                                : ToolResult::success(JSONValue::object(), "done");
    });
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: a, tool: flaky, retry: {maxAttempts: 2, backoffSeconds: 0}}
)");
    ASSERT_EQ(outcome.step("a")->status, StepStatus::succeeded);
    std::vector<RunEvent::Kind> order;
    for (const auto& event : sink->events("run-1")) {
        if (event.kind == RunEvent::Kind::stepStarted || event.kind == RunEvent::Kind::retry ||
            event.kind == RunEvent::Kind::toolRequested || event.kind == RunEvent::Kind::stepFinished)
            order.push_back(event.kind);
    }
    using Kind = RunEvent::Kind;
    EXPECT_EQ(order, (std::vector<Kind>{Kind::stepStarted, Kind::toolRequested, Kind::retry,
                                        Kind::toolRequested, Kind::stepFinished}));
}

} // namespace
} // namespace tarq::workflow::testing
