#include "workflow/engine/tests/EngineTesting.h"

#include "tests/support/Eventually.h"

namespace tarq::workflow::testing {
namespace {

const ToolResult kDone = ToolResult::success(JSONValue::object({{"ok", true}}), "done");

TEST_F(EngineTest, RetriesWaitTheBackoffOnTheRunClock)
{
    tools->add("flaky", true, false, FakeTools::scripted({failed("io"), failed("io"), kDone}));
    tools->add("broken", true, false, FakeTools::scripted({failed("io", "still broken")}));
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: a, tool: flaky, retry: {maxAttempts: 3, backoffSeconds: 2, backoffMultiplier: 2}}
    - {id: b, tool: broken, needs: [a], retry: {maxAttempts: 3, backoffSeconds: 0}}
)");
    EXPECT_EQ(outcome.step("a")->status, StepStatus::succeeded);
    EXPECT_EQ(outcome.step("a")->attempts, 3);
    EXPECT_EQ(outcome.step("b")->status, StepStatus::failed);
    EXPECT_EQ(outcome.step("b")->attempts, 3);
    EXPECT_EQ(clock->sleeps(), (std::vector<double>{2, 4})) << "a zero backoff does not sleep";
    EXPECT_EQ(texts(RunEvent::Kind::retry),
              (std::vector<std::string>{"'a' attempt 1 of 3 failed (it broke); retrying in 2 s",
                                        "'a' attempt 2 of 3 failed (it broke); retrying in 4 s",
                                        "'b' attempt 1 of 3 failed (still broken); retrying in 0 s",
                                        "'b' attempt 2 of 3 failed (still broken); retrying in 0 s"}));
    EXPECT_EQ(tools->calls("flaky")[0].idempotencyKey, tools->calls("flaky")[2].idempotencyKey);
    EXPECT_NE(tools->calls("flaky")[0].id, tools->calls("flaky")[2].id);
}

TEST_F(EngineTest, OnlyRetryableFailuresOfRepeatableStepsAreRetried)
{
    tools->add("invalid", true, false, FakeTools::scripted({failed("invalid_input")}));
    tools->add("once", false, false, FakeTools::scripted({failed("io"), kDone}));
    tools->add("forced", false, false, FakeTools::scripted({failed("io"), kDone}));
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: a, tool: invalid, retry: 5, continueOnError: true}
    - {id: b, tool: once, retry: 5, continueOnError: true}
    - {id: c, tool: unknown.tool, retry: 5, continueOnError: true}
    - {id: d, tool: forced, retry: {maxAttempts: 2, backoffSeconds: 1, force: true}}
)");
    EXPECT_EQ(outcome.step("a")->attempts, 1);
    EXPECT_EQ(outcome.step("b")->attempts, 1);
    EXPECT_EQ(outcome.step("d")->attempts, 2);
    EXPECT_EQ(outcome.step("d")->status, StepStatus::succeeded);

    std::map<std::string, std::string> retryTexts;
    std::map<std::string, JSONValue> retryData;
    for (const auto& event : events(RunEvent::Kind::retry)) {
        retryTexts[*event.stepID] = event.text;
        retryData[*event.stepID] = event.data;
    }
    EXPECT_FALSE(retryTexts.contains("a"));
    EXPECT_EQ(retryTexts["b"], "'b' failed and was not retried: 'once' is not idempotent and "
                               "retry.force is not set (a blind retry could repeat its side effects)");
    EXPECT_TRUE(retryTexts["c"].find("'unknown.tool' is unknown") != std::string::npos) << retryTexts["c"];
    EXPECT_EQ(retryTexts["d"],
              "'d' attempt 1 of 2 failed (it broke); retrying in 1 s (forced: the step is not idempotent)");
    EXPECT_EQ(retryData["d"].find("forced")->boolValue(), true);
    EXPECT_EQ(retryData["b"].find("retried")->boolValue(), false);
    EXPECT_EQ(retryData["b"].find("reason")->stringValue(), "'once' is not idempotent");
}

TEST_F(EngineTest, EachAttemptGetsItsOwnTimeLimit)
{
    tools->add("hold", true, false, tools->held());
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: a, tool: hold, timeoutSeconds: 0.05, retry: {maxAttempts: 2, backoffSeconds: 0}}
)");
    const auto result = outcome.step("a");
    EXPECT_EQ(result->status, StepStatus::timedOut);
    EXPECT_EQ(result->errorCode, "timeout");
    EXPECT_EQ(result->error, "step timed out after 0.05 s");
    EXPECT_EQ(result->attempts, 2);
    EXPECT_EQ(tools->calls().size(), 2U);
    EXPECT_EQ(tools->inProgress(), 0) << "each timed-out call was stopped";
    EXPECT_EQ(outcome.status, RunStatus::timedOut);
}

TEST_F(EngineTest, LimitsAndDelaysBeyondReasonAreClamped)
{
    tools->add("t");
    tools->add("flaky", true, false, FakeTools::scripted({failed("io"), failed("io"), kDone}));
    auto doc = document(R"(metadata: {id: w}
spec:
  steps:
    - {id: a, tool: t, timeoutSeconds: 1}
    - {id: b, tool: flaky, retry: {maxAttempts: 3, backoffSeconds: 1, backoffMultiplier: 1}}
)");
    // Documents cannot spell these; a model built in code can.
    doc.spec.steps[0].timeoutSeconds = std::numeric_limits<double>::infinity();
    doc.spec.steps[1].retry->backoffSeconds = 1e300;
    doc.spec.steps[1].retry->backoffMultiplier = 1e300;
    WorkflowEngine engine(dependencies());
    const auto outcome = finished(*engine.start(doc, options()));
    EXPECT_EQ(outcome.status, RunStatus::succeeded);
    EXPECT_EQ(clock->sleeps(), (std::vector<double>{31'536'000, 31'536'000}));
    for (const auto& event : events(RunEvent::Kind::retry))
        EXPECT_EQ(event.data.find("delaySeconds")->doubleValue(), 31'536'000.0);
}

TEST_F(EngineTest, AFalseWhenSkipsAndAFailingWhenFails)
{
    tools->add("t");
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: quiet, tool: t, when: "${{ 0 }}"}
    - {id: bad, tool: t, when: "${{ nope( }}", onError: fix}
    - {id: fix, tool: t}
)");
    EXPECT_EQ(outcome.step("quiet")->status, StepStatus::skipped);
    const auto bad = outcome.step("bad");
    EXPECT_EQ(bad->status, StepStatus::failed);
    EXPECT_EQ(bad->errorCode, "expression");
    EXPECT_TRUE(bad->error->starts_with("expression error in 'when': ")) << *bad->error;
    EXPECT_TRUE(bad->startedAt && bad->endedAt);
    EXPECT_EQ(bad->attempts, 0);
    EXPECT_EQ(bad->handledBy, "fix");
    ASSERT_EQ(outcome.diagnostics.size(), 1U);
    EXPECT_EQ(outcome.diagnostics[0].code, "expression-evaluation");
    EXPECT_EQ(outcome.diagnostics[0].path, "when");
    EXPECT_EQ(outcome.diagnostics[0].stepID, "bad");
    EXPECT_EQ(texts(RunEvent::Kind::stepStarted), std::vector<std::string>{"fix started"});
}

TEST_F(EngineTest, ASuccessfulHandlerAbsorbsTheFailureAndSeesIt)
{
    tools->add("broken", true, false, FakeTools::scripted({failed("io", "disk full")}));
    tools->add("t");
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: a, name: First, tool: broken, onError: fix}
    - {id: b, tool: broken, onError: fix, needs: [a]}
    - {id: fix, tool: t, with: {message: "${{ error.message }}", code: "${{ error.code }}", seen: "${{ steps.a.status }}"}}
    - {id: after, tool: t, needs: [b]}
)");
    EXPECT_EQ(outcome.status, RunStatus::partiallySucceeded);
    const auto a = outcome.step("a");
    EXPECT_EQ(a->status, StepStatus::failed);
    EXPECT_EQ(a->handledBy, "fix");
    EXPECT_TRUE(a->continued);
    EXPECT_EQ(outcome.step("after")->status, StepStatus::succeeded);
    EXPECT_EQ(keys(outcome), (std::vector<std::string>{"fix", "a", "fix~2", "b", "after"}));

    const auto handled = tools->calls("t").front().arguments;
    EXPECT_EQ(handled, JSONValue::object({{"message", "disk full"}, {"code", "io"}, {"seen", "failed"}}));

    std::vector<std::string> order;
    for (const auto& event : sink->events("run-1")) {
        if (event.kind == RunEvent::Kind::stepStarted || event.kind == RunEvent::Kind::stepFinished
            || event.kind == RunEvent::Kind::log)
            order.push_back(event.text);
        if (order.size() == 5)
            break;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"First started",
                                               "routing the failure of 'a' to its onError step 'fix'",
                                               "fix started", "fix: succeeded", "a: failed"}));
    const auto finishedA = events(RunEvent::Kind::stepFinished)[1].data;
    EXPECT_EQ(finishedA.find("handledBy")->stringValue(), "fix");
    EXPECT_EQ(finishedA.find("continued")->boolValue(), true);
}

TEST_F(EngineTest, AFailingHandlerNeverSilentlyStopsItsList)
{
    tools->add("broken", true, false, FakeTools::scripted({failed("io", "disk full")}));
    tools->add("t");

    // With continueOnError the step goes on; its handler's failure, recorded
    // under the handler's key, does not hold the steps after it.
    const auto continued = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: a, tool: broken, onError: fix, continueOnError: true}
    - {id: fix, tool: broken}
    - {id: after, tool: t, needs: [a]}
)");
    EXPECT_EQ(continued.status, RunStatus::partiallySucceeded);
    EXPECT_TRUE(continued.step("a")->continued);
    EXPECT_EQ(continued.step("a")->handledBy, std::nullopt);
    EXPECT_EQ(continued.step("fix")->status, StepStatus::failed);
    EXPECT_EQ(continued.step("after")->status, StepStatus::succeeded);

    // Without it the list stops, and the run's errors say the handler failed.
    const auto stopped = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: a, tool: broken, onError: fix}
    - {id: fix, tool: broken}
    - {id: after, tool: t, needs: [a]}
)",
                                  options("run-2"));
    EXPECT_EQ(stopped.status, RunStatus::failed);
    EXPECT_FALSE(stopped.step("a")->continued);
    EXPECT_EQ(stopped.step("after"), std::nullopt);
    EXPECT_EQ(stopped.errors, std::vector<std::string>{
                                  "step 'a' failed: disk full; its onError step 'fix' failed: disk full"});
}

TEST_F(EngineTest, RoutingIgnoresMissingAndCircularHandlers)
{
    tools->add("broken", true, false, FakeTools::scripted({failed("io")}));
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: a, tool: broken, onError: nowhere, continueOnError: true}
    - {id: x, tool: broken, onError: b, continueOnError: true}
    - {id: b, tool: broken, onError: c}
    - {id: c, tool: broken, onError: b}
    - {id: e, tool: broken, onError: f}
    - {id: f, tool: broken, onError: f}
)");
    EXPECT_TRUE(outcome.step("a")->continued);
    EXPECT_TRUE(outcome.step("x")->continued);
    EXPECT_EQ(outcome.results("b").size(), 1U) << "c's failure is not routed back to b";
    EXPECT_EQ(outcome.results("c").size(), 1U);
    EXPECT_EQ(outcome.results("f").size(), 1U) << "f is not routed to itself";
    ASSERT_TRUE(outcome.step("e"));
    EXPECT_FALSE(outcome.step("e")->continued);
    EXPECT_EQ(outcome.status, RunStatus::failed);
}

TEST_F(EngineTest, DocumentHandlersRunAfterAnUnabsorbedFailureWithoutChangingTheOutcome)
{
    tools->add("broken", true, false, FakeTools::scripted({failed("io", "disk full")}));
    tools->add("t");
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: a, tool: broken}
  onError:
    - {id: report, tool: t, with: {failed: "${{ steps.a.status }}", message: "${{ error.message }}"}}
    - {id: cleanup, tool: broken}
)");
    EXPECT_EQ(outcome.status, RunStatus::failed);
    EXPECT_EQ(outcome.errors, (std::vector<std::string>{"onError step 'cleanup' failed: disk full",
                                                        "step 'a' failed: disk full"}));
    EXPECT_EQ(outcome.step("report")->key, "!onError/report");
    EXPECT_EQ(outcome.step("cleanup")->key, "!onError/cleanup");
    EXPECT_EQ(tools->calls("t").front().arguments,
              JSONValue::object({{"failed", "failed"}, {"message", "disk full"}}));
    const auto logs = texts(RunEvent::Kind::log);
    EXPECT_NE(
        std::ranges::find(logs, "running 2 workflow-level onError steps after the failure of 'a'"),
        logs.end());
}

TEST(WorkflowRunTextsTest, SecondsViewsAndContainerFailures)
{
    EXPECT_EQ(WorkflowRun::trim(30.0), "30");
    EXPECT_EQ(WorkflowRun::trim(2.5), "2.5");
    EXPECT_EQ(WorkflowRun::trim(0.1), "0.1");
    EXPECT_EQ(WorkflowRun::trim(1e16), "1e+16");

    StepResult bare{.key = "k", .stepID = "s", .status = StepStatus::failed, .attempts = 2};
    EXPECT_EQ(WorkflowRun::errorValue(bare),
              JSONValue::object({{"stepID", "s"}, {"message", ""}, {"status", "failed"}, {"code", nullptr}}));
    EXPECT_EQ(WorkflowRun::view(bare),
              JSONValue::object({{"status", "failed"}, {"output", nullptr}, {"error", nullptr}, {"attempts", 2}}));

    StepResult timedOut{.stepID = "inner", .status = StepStatus::timedOut, .error = "step timed out after 5 s",
                        .errorCode = "timeout"};
    const auto exec = WorkflowRun::containerFailure(timedOut, "");
    EXPECT_EQ(exec.status, StepStatus::timedOut);
    EXPECT_EQ(exec.code, "timeout");
    EXPECT_EQ(exec.error, "step 'inner' timedOut: step timed out after 5 s");
    EXPECT_EQ(WorkflowRun::containerFailure(bare, "iteration 2: ").error, "iteration 2: step 's' failed: no detail");
}

} // namespace
} // namespace tarq::workflow::testing
