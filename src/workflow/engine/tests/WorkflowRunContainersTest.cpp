#include "workflow/engine/tests/ContainerTesting.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <numeric>

namespace tarq::workflow::testing {
namespace {

using ContainersTest = ContainerTest;

TEST_F(ContainersTest, ForeachRunsItsBodyOncePerItemAndGathersTheOutputs)
{
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  variables: {numbers: [1, 2]}
  steps:
    - id: each
      foreach: [a, b, c]
      as: letter
      steps:
        - {id: say, tool: echo, with: {letter: "${{ letter }}", index: "${{ index }}"}}
        - {id: after, tool: echo, needs: [say], with: {from: "${{ steps.say.output.letter }}"}}
    - id: picked
      foreach: "${{ vars.numbers }}"
      collect: say
      steps:
        - {id: say, tool: echo, with: {n: "${{ item * 10 }}"}}
    - id: quiet
      foreach: [1, 2]
      collect: skipped
      steps:
        - {id: skipped, tool: echo, when: "${{ item > 5 }}"}
    - id: unknown
      foreach: [1]
      collect: missing
      steps: [{id: s, tool: echo}]
)");
    ASSERT_EQ(outcome.status, RunStatus::succeeded);
    auto each = JSONValue::array();
    for (const auto& [letter, index] : {std::pair{"a", 0}, {"b", 1}, {"c", 2}}) {
        each.asArray()->push_back(JSONValue::object(
            {{"say", JSONValue::object({{"letter", letter}, {"index", index}})},
             {"after", JSONValue::object({{"from", letter}})}}));
    }
    EXPECT_EQ(outcome.step("each")->output, JSONValue::object({{"results", each}, {"count", 3}}));
    EXPECT_EQ(outcome.step("picked")->output,
              JSONValue::object({{"results", JSONValue::array({JSONValue::object({{"n", 10}}),
                                                               JSONValue::object({{"n", 20}})})},
                                 {"count", 2}}));
    EXPECT_EQ(outcome.step("quiet")->output,
              JSONValue::object({{"results", JSONValue::array({nullptr, nullptr})}, {"count", 2}}));
    EXPECT_EQ(outcome.step("unknown")->output,
              JSONValue::object({{"results", JSONValue::array({nullptr})}, {"count", 1}}));
    for (const auto* key : {"each[0]/say", "each[2]/after", "picked[1]/say", "quiet[0]/skipped"})
        EXPECT_TRUE(resultAt(outcome, key)) << key;
}

TEST_F(ContainersTest, ForeachChecksItsItemsAndTheirLimit)
{
    configuration.maxForeachItems = 3;
    const std::string longText(100, 'x');
    struct Case {
        const char* label;
        std::string items;
        StepStatus status;
        std::string error;
        std::string code;
        std::int64_t count = 0;
    };
    const std::vector<Case> cases{
        {"at the limit", "[1, 2, 3]", StepStatus::succeeded, "", "", 3},
        {"over the limit", "[1, 2, 3, 4]", StepStatus::failed,
         "foreach has 4 items; the limit is 3", "invalid_input"},
        {"an empty list", "[]", StepStatus::succeeded, "", "", 0},
        {"null", "\"${{ null }}\"", StepStatus::succeeded, "", "", 0},
        {"an object", "\"${{ vars.object }}\"", StepStatus::failed,
         R"(foreach needs a list, got {"text":")" + longText.substr(0, 71), "invalid_input"},
        {"a broken expression", "\"${{ nope( }}\"", StepStatus::failed, "", "expression"},
    };
    for (const auto& row : cases) {
        store = std::make_shared<InMemoryCheckpointStore>();
        const auto outcome = runToEnd(fmt::format(R"(metadata: {{id: w}}
spec:
  variables: {{object: {{text: {}}}}}
  steps:
    - {{id: each, foreach: {}, steps: [{{id: s, tool: echo}}]}}
)",
                                                  longText, row.items));
        const auto each = outcome.step("each");
        ASSERT_TRUE(each) << row.label;
        EXPECT_EQ(each->status, row.status) << row.label;
        if (row.status == StepStatus::succeeded) {
            EXPECT_EQ(each->output.find("count")->intValue(), row.count) << row.label;
            EXPECT_EQ(each->output.find("results")->asArray()->size(), row.count) << row.label;
            continue;
        }
        EXPECT_EQ(each->errorCode, row.code) << row.label;
        if (!row.error.empty())
            EXPECT_EQ(each->error, row.error) << row.label;
        else
            EXPECT_TRUE(each->error->starts_with("expression error in 'foreach': ")) << *each->error;
    }
    EXPECT_TRUE(tools->calls().size() == 3) << "only the list at the limit ran its body";
}

TEST_F(ContainersTest, ForeachKeepsAtMostItsConcurrencyOfItemsInFlight)
{
    for (const auto& [concurrency, width] : {std::pair{3, 3}, {0, 1}, {-2, 1}}) {
        tools = std::make_shared<FakeTools>();
        tools->add("hold", true, false, tools->held());
        WorkflowEngine engine(dependencies());
        auto run = engine.start(document(fmt::format(R"(metadata: {{id: w}}
spec:
  steps:
    - {{id: each, foreach: [1, 2, 3, 4, 5, 6], concurrency: {}, steps: [{{id: s, tool: hold}}]}}
)",
                                                     concurrency)),
                                options());
        ASSERT_TRUE(test::eventually([&] { return tools->inProgress() == width; })) << concurrency;
        EXPECT_EQ(tools->calls().size(), static_cast<std::size_t>(width)) << concurrency;
        tools->release();
        EXPECT_EQ(finished(*run).status, RunStatus::succeeded) << concurrency;
        EXPECT_EQ(tools->maxInProgress(), width) << concurrency;
        EXPECT_EQ(tools->calls().size(), 6U) << concurrency;
    }
}

TEST_F(ContainersTest, AFailedItemLetsRunningItemsFinishAndStartsNoMore)
{
    tools->add("work", true, false, failsFor(*tools, 1));
    WorkflowEngine engine(dependencies());
    auto run = engine.start(document(R"(metadata: {id: w}
spec:
  steps:
    - id: each
      foreach: [0, 1, 2, 3, 4, 5]
      concurrency: 3
      steps: [{id: work, tool: work, with: {n: "${{ item }}"}}]
)"),
                            options());
    ASSERT_TRUE(test::eventually(
        [&] { return run->inspect("each[1]/work").has_value() && tools->inProgress() == 2; }));
    tools->release();
    const auto outcome = finished(*run);
    EXPECT_EQ(outcome.status, RunStatus::failed);
    const auto each = outcome.step("each");
    EXPECT_EQ(each->status, StepStatus::failed);
    EXPECT_EQ(each->error, "iteration 1: step 'work' failed: it broke");
    EXPECT_EQ(each->errorCode, "io");
    EXPECT_EQ(each->output, JSONValue());
    std::vector<std::int64_t> started;
    for (const auto& n : argumentsN(*tools, "work"))
        started.push_back(n.intValue().value_or(-1));
    std::ranges::sort(started);
    EXPECT_EQ(started, (std::vector<std::int64_t>{0, 1, 2}));
    for (const auto* key : {"each[0]/work", "each[2]/work"}) {
        const auto finishedItem = resultAt(outcome, key);
        ASSERT_TRUE(finishedItem) << key;
        EXPECT_EQ(finishedItem->status, StepStatus::succeeded) << key;
    }
}

TEST_F(ContainersTest, ItemLocalsHideOuterOnesAndIndexWins)
{
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - id: outer
      foreach: [10, 20]
      as: x
      steps:
        - id: inner
          foreach: [a, b]
          as: index
          steps:
            - {id: see, tool: echo, with: {x: "${{ x }}", index: "${{ index }}"}}
)");
    ASSERT_EQ(outcome.status, RunStatus::succeeded);
    const auto see = resultAt(outcome, "outer[1]/inner[1]/see");
    ASSERT_TRUE(see);
    EXPECT_EQ(see->output, JSONValue::object({{"x", 20}, {"index", 1}}));
}

TEST_F(ContainersTest, AResumedForeachKeepsItsListAndNeverRepeatsACompletedItem)
{
    constexpr std::string_view kMailing = R"(metadata: {id: w}
spec:
  variables: {list: [a, b, c, d]}
  steps:
    - id: each
      foreach: "${{ vars.list }}"
      steps: [{id: send, tool: mail, with: {to: "${{ item }}"}}]
)";
    runToEnd(kMailing);
    const auto history = store->history();
    const auto recipients = [this] {
        std::vector<std::string> all;
        for (const auto& call : tools->calls("mail"))
            all.push_back(call.arguments.find("to")->stringValue().value_or("?"));
        return all;
    };

    // Stopped after item 1 was sent; the list has changed since.
    auto afterItem1 = firstCheckpoint(history, [](const WorkflowCheckpoint& checkpoint) {
        return checkpoint.results.contains("each[1]/send");
    });
    EXPECT_FALSE(afterItem1.results.contains("each[2]/send"));
    afterItem1.variables[""]["list"] = JSONValue::array({"x", "y"});
    {
        WorkflowEngine engine(dependencies());
        const auto outcome = finished(*engine.resume(afterItem1, options("run-2")));
        EXPECT_EQ(outcome.status, RunStatus::succeeded);
        EXPECT_EQ(recipients(), (std::vector<std::string>{"a", "b", "c", "d", "c", "d"}));
        const auto results = *outcome.step("each")->output.find("results")->asArray();
        ASSERT_EQ(results.size(), 4U);
        EXPECT_EQ(results[0], JSONValue::object({{"send", JSONValue::object({{"to", "a"}})}}))
            << "a finished item's output is read back from its recorded result";
    }

    // Stopped while item 2 was being sent: it waits for the operator.
    const auto duringItem2 = firstCheckpoint(history, [](const WorkflowCheckpoint& checkpoint) {
        return isInFlight(checkpoint, "each[2]/send");
    });
    EXPECT_TRUE(isInFlight(duringItem2, "each")) << "the container is in flight around its items";
    WorkflowEngine engine(dependencies());
    const auto waiting = finished(*engine.resume(duringItem2, options("run-3")));
    EXPECT_EQ(waiting.status, RunStatus::recoveryRequired);
    EXPECT_EQ(recipients().size(), 6U);
    auto resolved = options("run-4");
    resolved.inFlightResolutions.emplace("each[2]/send", InFlightResolution{InFlightResolution::Rerun{}});
    const auto outcome = finished(*engine.resume(*waiting.checkpoint, resolved));
    EXPECT_EQ(outcome.status, RunStatus::succeeded);
    EXPECT_EQ(recipients(), (std::vector<std::string>{"a", "b", "c", "d", "c", "d", "c", "d"}));
}

TEST_F(ContainersTest, AContainerRetriedAsAWholeRunsItsFailedBodiesAgain)
{
    // Each fails ("io") on its first call for n = 1 and answers with its
    // arguments otherwise.
    for (const auto* id : {"flakyItems", "flakyIterations"}) {
        tools->add(id, true, false,
                   [failedOnce = std::make_shared<std::atomic<bool>>(false)](const ToolCall& call,
                                                                            std::stop_token) {
                       if (call.arguments.find("n")->intValue() == 1 && !failedOnce->exchange(true))
                           return failed("io");
                       return ToolResult::success(call.arguments, "");
                   });
    }
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - id: each
      foreach: [0, 1, 2]
      retry: {maxAttempts: 2, force: true}
      steps: [{id: s, tool: flakyItems, with: {n: "${{ item }}"}}]
    - id: again
      while: "${{ loop.index < 3 }}"
      maxIterations: 5
      retry: {maxAttempts: 2, force: true}
      steps: [{id: s, tool: flakyIterations, with: {n: "${{ loop.index }}"}}]
)");
    ASSERT_EQ(outcome.status, RunStatus::succeeded) << (outcome.errors.empty() ? "" : outcome.errors[0]);
    const std::vector<JSONValue> onceMore{0, 1, 1, 2};
    EXPECT_EQ(argumentsN(*tools, "flakyItems"), onceMore) << "only the failed item runs again";
    EXPECT_EQ(argumentsN(*tools, "flakyIterations"), onceMore);
    const auto each = outcome.step("each");
    EXPECT_EQ(each->attempts, 2);
    auto results = JSONValue::array();
    for (const int n : {0, 1, 2})
        results.asArray()->push_back(JSONValue::object({{"s", JSONValue::object({{"n", n}})}}));
    EXPECT_EQ(each->output, JSONValue::object({{"results", results}, {"count", 3}}));
    EXPECT_EQ(outcome.step("again")->attempts, 2);
    EXPECT_EQ(outcome.step("again")->output,
              JSONValue::object({{"iterations", 3}, {"exhausted", false}}));
    EXPECT_EQ(std::ranges::count(keys(outcome), "each[1]/s"), 1);
    EXPECT_EQ(resultAt(outcome, "again#1/s")->status, StepStatus::succeeded);
}

TEST_F(ContainersTest, ParallelRunsEveryBranchAndGathersEachBranchsOutputs)
{
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - id: par
      parallel:
        - name: a
          steps:
            - {id: x, tool: echo, with: {n: 1}}
            - {id: y, tool: echo, needs: [x], with: {n: "${{ steps.x.output.n + 1 }}"}}
        - {name: b, steps: [{id: x, tool: echo, with: {n: 3}}]}
        - {name: c, steps: []}
)");
    ASSERT_EQ(outcome.status, RunStatus::succeeded);
    const auto number = [](int n) { return JSONValue::object({{"n", n}}); };
    EXPECT_EQ(outcome.step("par")->output,
              JSONValue::object({{"a", JSONValue::object({{"x", number(1)}, {"y", number(2)}})},
                                 {"b", JSONValue::object({{"x", number(3)}})},
                                 {"c", JSONValue::object()}}));
    EXPECT_TRUE(resultAt(outcome, "par(a)/y"));
    EXPECT_TRUE(resultAt(outcome, "par(b)/x"));
}

TEST_F(ContainersTest, ParallelReportsTheFirstFailureAndLetsTheOtherBranchesEnd)
{
    tools->add("broken", true, false, FakeTools::scripted({failed("io")}));
    tools->add("late", true, false, [hold = tools->held()](const ToolCall& call, std::stop_token stop) {
        hold(call, stop);
        return failed("late", "too late");
    });
    WorkflowEngine engine(dependencies());
    auto run = engine.start(document(R"(metadata: {id: w}
spec:
  steps:
    - id: par
      parallel:
        - {name: a, steps: [{id: x, tool: broken}]}
        - {name: b, steps: [{id: y, tool: late}, {id: z, tool: echo, needs: [y]}]}
)"),
                            options());
    ASSERT_TRUE(test::eventually([&] { return run->inspect("par(a)/x").has_value(); }));
    tools->release();
    const auto outcome = finished(*run);
    const auto par = outcome.step("par");
    EXPECT_EQ(par->status, StepStatus::failed);
    EXPECT_EQ(par->error, "step 'x' failed: it broke");
    EXPECT_EQ(par->errorCode, "io");
    EXPECT_EQ(outcome.step("y")->status, StepStatus::failed) << "b ran to its end";
    EXPECT_EQ(outcome.step("y")->errorCode, "late");
}

TEST_F(ContainersTest, CancelingARunCancelsTheContainerThatIsRunning)
{
    struct Case {
        const char* label;
        const char* steps;
        int inProgress;
        const char* recordedFirst; // a key recorded before the cancel, or empty
    };
    const std::vector<Case> cases{
        {"foreach",
         "{id: box, foreach: [1, 2, 3, 4], concurrency: 2, steps: [{id: s, tool: hold}]}", 2, ""},
        {"foreach with a failure recorded",
         "{id: box, foreach: [0, 1, 2], concurrency: 2, steps: [{id: s, tool: work, with: {n: "
         "\"${{ item }}\"}}]}",
         1, "box[0]/s"},
        {"parallel",
         "{id: box, parallel: [{name: a, steps: [{id: s, tool: hold}]}, {name: b, steps: [{id: t, "
         "tool: hold}]}]}",
         2, ""},
        {"loop", "{id: box, while: \"${{ true }}\", maxIterations: 5, steps: [{id: s, tool: hold}]}",
         1, ""},
    };
    for (const auto& row : cases) {
        tools = std::make_shared<FakeTools>();
        tools->add("hold", true, false, tools->held());
        tools->add("work", true, false, failsFor(*tools, 0));
        WorkflowEngine engine(dependencies());
        auto run = engine.start(document(fmt::format("metadata: {{id: w}}\nspec:\n  steps:\n    - {}\n",
                                                     row.steps)),
                                options(row.label));
        ASSERT_TRUE(test::eventually([&] {
            return tools->inProgress() == row.inProgress
                   && (*row.recordedFirst == '\0' || run->inspect(row.recordedFirst).has_value());
        })) << row.label;
        const auto calls = tools->calls().size();
        run->cancel();
        const auto outcome = finished(*run);
        EXPECT_EQ(outcome.status, RunStatus::canceled) << row.label;
        const auto box = outcome.step("box");
        ASSERT_TRUE(box) << row.label;
        EXPECT_EQ(box->status, StepStatus::canceled) << row.label;
        EXPECT_EQ(box->error, "canceled") << row.label;
        EXPECT_EQ(box->errorCode, "canceled") << row.label;
        EXPECT_EQ(tools->calls().size(), calls) << row.label << ": nothing started after the cancel";
    }
}

TEST_F(ContainersTest, DryRunsSimulateWhatTheyCannotKnow)
{
    auto runOptions = options();
    runOptions.dryRun = true;
    const auto outcome = runToEnd(R"(metadata: {id: w}
spec:
  steps:
    - {id: find, tool: echo}
    - {id: each, needs: [find], foreach: "${{ steps.find.output.items }}", steps: [{id: s, tool: echo}]}
    - {id: none, foreach: "${{ null }}", steps: [{id: s, tool: echo}]}
    - {id: known, foreach: [1, 2], steps: [{id: s, tool: echo}]}
    - {id: again, while: "${{ true }}", maxIterations: 5, steps: [{id: s, tool: echo}]}
)",
                                  runOptions);
    const std::string unknownItems = "simulated: the items are unknown in a dry run (they come from "
                                     "a step that was not executed); the body was not run";
    const std::string walkedOnce = "simulated: the loop body was walked once; further iterations "
                                   "depend on results a dry run does not have";
    const auto each = outcome.step("each");
    EXPECT_EQ(each->status, StepStatus::simulated);
    EXPECT_EQ(each->output,
              JSONValue::object({{"results", JSONValue::array()}, {"count", 0}}));
    EXPECT_EQ(each->note, unknownItems);
    const auto again = outcome.step("again");
    EXPECT_EQ(again->status, StepStatus::simulated);
    EXPECT_EQ(again->output, JSONValue::object({{"iterations", 1}}));
    EXPECT_EQ(again->note, walkedOnce);
    EXPECT_EQ(outcome.step("known")->status, StepStatus::succeeded) << "a known list is walked";
    EXPECT_EQ(outcome.step("none")->status, StepStatus::succeeded)
        << "a null that no unexecuted step gave is an empty list, as in a real run";
    const auto& lines = outcome.simulations;
    EXPECT_NE(std::ranges::find(lines, "each: " + unknownItems), lines.end());
    EXPECT_NE(std::ranges::find(lines, "again: " + walkedOnce), lines.end());
    EXPECT_TRUE(tools->calls().empty());
}

// Records the stored size of every change written while the items run, and
// how many changes carried the item list. The container's own result is as
// long as the list, once, and is left out.
class MeasuringStore final : public WorkflowCheckpointStoring {
public:
    void save(const WorkflowCheckpoint& checkpoint) override { m_store.save(checkpoint); }
    bool saveChange(const WorkflowCheckpointChange& change) override
    {
        const bool ofItems = std::ranges::all_of(change.results, [](const StepResult& result) {
            return result.key.find('/') != std::string::npos;
        });
        {
            std::lock_guard lock(m_mutex);
            if (change.containerState.contains("each"))
                ++m_listWrites;
            else if (ofItems)
                m_sizes.push_back(encode(change).serialized().size());
        }
        return m_store.saveChange(change);
    }
    std::optional<WorkflowCheckpoint> latest(const std::string& runID) override
    {
        return m_store.latest(runID);
    }
    void remove(const std::string& runID) override { m_store.remove(runID); }
    std::vector<std::size_t> sizes() const
    {
        std::lock_guard lock(m_mutex);
        return m_sizes;
    }
    int listWrites() const
    {
        std::lock_guard lock(m_mutex);
        return m_listWrites;
    }

private:
    InMemoryCheckpointStore m_store;
    mutable std::mutex m_mutex; // guards the members below
    std::vector<std::size_t> m_sizes;
    int m_listWrites = 0;
};

TEST_F(ContainersTest, CheckpointWritesOfALongForeachDoNotGrowWithTheItemsDone)
{
    auto measuring = std::make_shared<MeasuringStore>();
    auto deps = dependencies();
    deps.checkpoints = measuring;
    WorkflowEngine engine(deps);
    std::vector<int> items(300);
    std::iota(items.begin(), items.end(), 0);
    const auto outcome = finished(*engine.start(document(fmt::format(R"(metadata: {{id: w}}
spec:
  steps:
    - id: each
      foreach: [{}]
      steps: [{{id: s, tool: echo, with: {{n: "${{{{ index }}}}"}}}}]
)",
                                                                     fmt::join(items, ", "))),
                                                options()));
    ASSERT_EQ(outcome.status, RunStatus::succeeded);
    ASSERT_EQ(outcome.step("each")->output.find("count")->intValue(), 300);
    EXPECT_EQ(measuring->listWrites(), 1) << "the item list is written once";
    // One item at a time, so every change holds the record of one step.
    const auto sizes = measuring->sizes();
    ASSERT_GE(sizes.size(), 600U) << "one write before and one after each item's step";
    const auto tenth = static_cast<std::ptrdiff_t>(sizes.size() / 10);
    const auto early = *std::max_element(sizes.begin(), sizes.begin() + tenth);
    const auto late = *std::max_element(sizes.end() - tenth, sizes.end());
    EXPECT_LE(late, early + early / 4) << "a late write carries no more than an early one";
}

} // namespace
} // namespace tarq::workflow::testing
