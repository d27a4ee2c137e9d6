#include "workflow/engine/tests/EngineTesting.h"

#include "workflow/engine/InMemoryCheckpointStore.h"
#include "workflow/engine/SubworkflowLoading.h"
#include "workflow/engine/WorkflowClock.h"
#include "workflow/engine/WorkflowOutcome.h"
#include "workflow/engine/WorkflowRunOptions.h"

#include "core/Cancellation.h"
#include "core/CodingError.h"

#include <gtest/gtest.h>

#include <stop_token>

namespace tarq::workflow {
namespace {

TEST(StepStatusTest, TerminalAndSuccessFollowTheCase)
{
    for (const auto status : allCases<StepStatus>()) {
        const bool active = status == StepStatus::pending || status == StepStatus::running;
        const bool success = status == StepStatus::succeeded || status == StepStatus::simulated;
        EXPECT_EQ(isTerminal(status), !active) << rawValue(status);
        EXPECT_EQ(isSuccess(status), success) << rawValue(status);
        EXPECT_EQ(decode<StepStatus>(JSONValue(rawValue(status))), status);
    }
    EXPECT_EQ(allCases<StepStatus>().size(), 12U);
    EXPECT_THROW(decode<StepStatus>(JSONValue("Failed")), DecodingError);
    EXPECT_THROW(decode<StepStatus>(JSONValue("done")), DecodingError);
}

TEST(StepResultTest, WritesOnlyPresentOptionalsAndRequiresTheRest)
{
    StepResult result{.key = "a",
                      .stepID = "a",
                      .kind = "tool",
                      .status = StepStatus::succeeded,
                      .output = JSONValue(1),
                      .attempts = 1,
                      .startedAt = Date::fromReferenceSeconds(10)};
    EXPECT_EQ(result.durationSeconds(), std::nullopt);
    result.endedAt = result.startedAt;
    EXPECT_EQ(result.durationSeconds(), 0.0);

    auto json = encode(result);
    for (const auto* absent : {"error", "errorCode", "handledBy", "note"})
        EXPECT_EQ(json.find(absent), nullptr) << absent;
    EXPECT_EQ(decode<StepResult>(json), result);
    json.remove("continued");
    EXPECT_THROW(decode<StepResult>(json), DecodingError);
}

TEST(WorkflowOutcomeTest, FindsTheLatestExecutionOfAStep)
{
    WorkflowOutcome outcome;
    for (int attempt = 1; attempt <= 3; ++attempt)
        outcome.steps.push_back(StepResult{.key = "loop#" + std::to_string(attempt) + "/s",
                                           .stepID = "s",
                                           .status = StepStatus::succeeded,
                                           .output = JSONValue(attempt)});
    outcome.steps.push_back(StepResult{.key = "other", .stepID = "other", .status = StepStatus::failed});
    EXPECT_EQ(outcome.step("s")->output, JSONValue(3));
    ASSERT_EQ(outcome.results("s").size(), 3U);
    EXPECT_EQ(outcome.results("s").front().output, JSONValue(1));
    EXPECT_EQ(outcome.step("never"), std::nullopt);
    EXPECT_TRUE(outcome.results("never").empty());
}

TEST(EngineRecordsTest, ConfigurationKeepsAtLeastOneSlotAndSnapshotsDifferBySequence)
{
    EXPECT_EQ(WorkflowEngineConfiguration(0, 8, 600, {}, 10).maxConcurrentSteps, 1);
    EXPECT_EQ(WorkflowEngineConfiguration(-5, 8, 600, {}, 10).maxConcurrentSteps, 1);
    EXPECT_EQ(WorkflowEngineConfiguration(3, 8, 600, {}, 10).maxConcurrentSteps, 3);

    WorkflowRunState first{.runID = "r", .sequence = 1};
    auto second = first;
    second.sequence = 2;
    EXPECT_NE(first, second);
}

WorkflowCheckpoint checkpoint(std::string runID, std::int64_t sequence)
{
    WorkflowCheckpoint made;
    made.runID = std::move(runID);
    made.sequence = sequence;
    return made;
}

TEST(InMemoryCheckpointStoreTest, KeepsTheHighestSequenceAndTheWholeHistory)
{
    InMemoryCheckpointStore store(true);
    for (const auto sequence : {1, 3, 2})
        store.save(checkpoint("r", sequence));
    EXPECT_EQ(store.latest("r")->sequence, 3);
    auto replacement = checkpoint("r", 3);
    replacement.workflowID = "newer";
    store.save(replacement);
    EXPECT_EQ(store.latest("r")->workflowID, "newer");

    const auto history = store.history();
    ASSERT_EQ(history.size(), 4U);
    EXPECT_EQ(history[1].sequence, 3);
    EXPECT_EQ(history[2].sequence, 2);

    store.remove("r");
    store.remove("unknown");
    EXPECT_EQ(store.latest("r"), std::nullopt);
    EXPECT_EQ(store.history().size(), 4U);
}

TEST(WorkflowCheckpointChangeTest, AppliesOnlyToItsBaseAndGivesTheNextCheckpoint)
{
    auto base = checkpoint("r", 4);
    base.inFlight = {{"a", "a", "tool", true, false}, {"c", "c", "tool", true, false}};
    base.containerState = {{"each", JSONValue::array({1, 2})}, {"loop", JSONValue(3)}};
    base.artifacts = {Artifact{.id = "one"}};

    WorkflowCheckpointChange change;
    change.runID = "r";
    change.baseSequence = 4;
    change.sequence = 5;
    change.results = {StepResult{.key = "a", .stepID = "a", .status = StepStatus::succeeded}};
    change.inFlightCleared = {"a"};
    change.inFlightSet = {{"b", "b", "tool", false, false}};
    change.containerState = {{"each", JSONValue::array({1})}};
    change.containerStateRemoved = {"loop"};
    change.artifactsAdded = {Artifact{.id = "two"}};
    change.variables = {{"", {{"x", JSONValue(1)}}}};

    auto wrongBase = checkpoint("r", 3);
    EXPECT_FALSE(change.applyTo(wrongBase));
    EXPECT_EQ(wrongBase, checkpoint("r", 3));

    auto next = base;
    ASSERT_TRUE(change.applyTo(next));
    EXPECT_EQ(next.sequence, 5);
    ASSERT_EQ(next.inFlight.size(), 2U);
    EXPECT_EQ(next.inFlight[0].key, "b");
    EXPECT_EQ(next.inFlight[1].key, "c");
    EXPECT_EQ(next.containerState, (JSONValue::Object{{"each", JSONValue::array({1})}}));
    ASSERT_EQ(next.artifacts.size(), 2U);
    EXPECT_EQ(next.artifacts[1].id, "two");
    EXPECT_EQ(next.results.at("a").status, StepStatus::succeeded);
    EXPECT_EQ(next.variables.at("").at("x"), JSONValue(1));

    EXPECT_EQ(decode<WorkflowCheckpointChange>(encode(change)), change);

    InMemoryCheckpointStore store(true);
    EXPECT_FALSE(store.saveChange(change)); // holds no base
    store.save(base);
    EXPECT_TRUE(store.saveChange(change));
    EXPECT_EQ(store.latest("r"), next);
    EXPECT_EQ(store.history().back(), next);
}

TEST(WorkflowCheckpointTest, StoresSeventeenKeysAndRequiresEveryOne)
{
    auto saved = checkpoint("r", 2);
    saved.document = testing::document("metadata: {id: w, name: W}\nspec:\n  steps: [{id: a, tool: t}]\n");
    saved.results.emplace("a", StepResult{.key = "a", .stepID = "a", .kind = "tool",
                                          .status = StepStatus::succeeded, .attempts = 1});
    auto json = encode(saved);
    EXPECT_EQ(json.asObject()->size(), 17U);
    EXPECT_EQ(decode<WorkflowCheckpoint>(json), saved);

    WorkflowOutcome outcome{.runID = "r", .status = RunStatus::failed, .checkpoint = saved};
    outcome.diagnostics.push_back(WorkflowDiagnostic{.code = "expression-evaluation", .stepID = "a"});
    EXPECT_EQ(decode<WorkflowOutcome>(encode(outcome)), outcome);
    outcome.checkpoint.reset();
    EXPECT_EQ(encode(outcome).find("checkpoint"), nullptr);

    json.remove("containerState");
    EXPECT_THROW(decode<WorkflowCheckpoint>(json), DecodingError);
}

TEST(DictionarySubworkflowLoaderTest, FindsDocumentsByExactNameOrID)
{
    WorkflowDocument report;
    report.metadata.id = "daily-report";
    report.metadata.name = "Daily Report";
    WorkflowDocument shadow;
    shadow.metadata.id = "Daily Report";
    shadow.metadata.name = "shadow";
    DictionarySubworkflowLoader loader({report, shadow});

    EXPECT_EQ(loader.loadWorkflow("daily-report"), report);
    EXPECT_EQ(loader.loadWorkflow("Daily Report"), shadow) << "the later entry wins";
    try {
        loader.loadWorkflow("daily report");
        ADD_FAILURE() << "a reference differing in case was found";
    } catch (const DictionarySubworkflowLoader::NotFound& error) {
        EXPECT_STREQ(error.what(), "no workflow named 'daily report'");
        EXPECT_EQ(error.reference(), "daily report");
    }
}

TEST(WorkflowClockTest, SystemSleepWithoutTimeReturnsEvenWhenStopped)
{
    std::stop_source stopped;
    stopped.request_stop();
    SystemWorkflowClock clock;
    EXPECT_NO_THROW(clock.sleep(0, stopped.get_token()));
    EXPECT_NO_THROW(clock.sleep(-1, stopped.get_token()));
    EXPECT_THROW(clock.sleep(60, stopped.get_token()), CancellationError);
}

TEST(WorkflowClockTest, VirtualClockRecordsSleepsAndMovesOnlyForward)
{
    const auto start = Date::fromReferenceSeconds(1000);
    VirtualWorkflowClock clock(start);
    clock.sleep(5, {});
    clock.sleep(-2, {});
    clock.advance(10);
    EXPECT_EQ(clock.now(), start.addingSeconds(15));
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{5, -2}));

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(clock.sleep(1, stopped.get_token()), CancellationError);
    EXPECT_EQ(clock.sleeps().size(), 2U);
}

} // namespace
} // namespace tarq::workflow
