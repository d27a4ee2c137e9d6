#include "workflow/engine/tests/EngineTesting.h"

#include "tests/support/Eventually.h"

namespace tarq::workflow::testing {
namespace {

using Ids = std::vector<std::string>;

class DebuggerTest : public EngineTest {
protected:
    void SetUp() override
    {
        tools->add("t");
        tools->add("hold", true, false, tools->held());
    }
    std::shared_ptr<WorkflowRun> start(std::string_view yaml, WorkflowRunOptions runOptions = options())
    {
        m_engine.emplace(dependencies());
        return m_engine->start(document(yaml), runOptions);
    }
    static bool pausedAt(WorkflowRun& run, const Ids& ids)
    {
        return test::eventually([&] { return run.state().pausedAt == ids; });
    }

private:
    std::optional<WorkflowEngine> m_engine;
};

constexpr std::string_view kTwoIndependent = R"(metadata: {id: w}
spec:
  variables: {name: before}
  steps:
    - {id: a, tool: t, with: {name: "${{ vars.name }}"}}
    - {id: b, tool: t, needs: [a]}
    - {id: c, tool: t, needs: [a]}
)";

TEST_F(DebuggerTest, AStartPausedRunHoldsEachStepAtItsGate)
{
    auto paused = options();
    paused.startPaused = true;
    auto run = start(kTwoIndependent, paused);
    ASSERT_TRUE(pausedAt(*run, {"a"}));
    EXPECT_EQ(run->state().status, RunStatus::paused);
    EXPECT_TRUE(run->state().pauseRequested);

    run->setVariable("name", JSONValue("edited"));
    EXPECT_EQ(run->variables().at("name"), JSONValue("edited"));
    run->stepOver();
    ASSERT_TRUE(test::eventually([&] { return run->state().pausedAt.size() == 2; }));
    EXPECT_EQ(tools->calls().front().arguments, JSONValue::object({{"name", "edited"}}));

    // Two steps wait; one press releases the first to have arrived.
    const auto waiting = run->state().pausedAt;
    run->stepOver();
    ASSERT_TRUE(pausedAt(*run, {waiting[1]}));
    run->resume();
    const auto outcome = finished(*run);
    EXPECT_EQ(outcome.status, RunStatus::succeeded);
    const auto logs = texts(RunEvent::Kind::log);
    EXPECT_NE(std::ranges::find(logs, "variable 'name' was modified from the debugger"), logs.end());
    const auto changes = texts(RunEvent::Kind::statusChanged);
    EXPECT_NE(std::ranges::find(changes, "RUNNING → PAUSED"), changes.end());
}

TEST_F(DebuggerTest, StepOverCreditsLetTheNextStepsPass)
{
    auto paused = options();
    paused.startPaused = true;
    auto run = start(R"(metadata: {id: w}
spec:
  steps:
    - {id: gate, tool: hold}
    - {id: one, tool: t, needs: [gate]}
    - {id: two, tool: t, needs: [one]}
    - {id: three, tool: t, needs: [two]}
)",
                     paused);
    ASSERT_TRUE(pausedAt(*run, {"gate"}));
    run->stepOver(); // releases the waiting step
    ASSERT_TRUE(test::eventually([&] { return tools->inProgress() == 1; }));
    run->stepOver();
    run->stepOver(); // two credits: "one" and "two" pass
    tools->release();
    ASSERT_TRUE(pausedAt(*run, {"three"}));
    EXPECT_EQ(run->inspect("two")->status, StepStatus::succeeded);
    run->resume();
    EXPECT_EQ(finished(*run).status, RunStatus::succeeded);
}

TEST_F(DebuggerTest, ABreakpointPausesTheRunAtItsStep)
{
    auto withBreakpoint = options();
    withBreakpoint.breakpoints = {"b"};
    auto run = start(kTwoIndependent, withBreakpoint);
    ASSERT_TRUE(test::eventually([&] { return !run->state().pausedAt.empty(); }));
    // c may or may not have reached its gate when b's breakpoint paused the run.
    ASSERT_TRUE(test::eventually([&] { return run->state().status == RunStatus::paused; }));
    EXPECT_EQ(run->state().breakpoints, std::set<std::string>{"b"});

    run->removeBreakpoint("b");
    run->resume();
    EXPECT_EQ(finished(*run).status, RunStatus::succeeded);
    const auto hits = texts(RunEvent::Kind::log);
    EXPECT_EQ(std::ranges::count(hits, std::string("breakpoint hit at 'b'")), 1);
}

TEST_F(DebuggerTest, APauseShowsOnlyOnceTheExecutingStepHasFinished)
{
    auto run = start(R"(metadata: {id: w}
spec:
  steps:
    - {id: a, tool: hold}
    - {id: b, tool: t, needs: [a]}
)");
    ASSERT_TRUE(test::eventually([&] { return tools->inProgress() == 1; }));
    run->pause();
    EXPECT_EQ(run->state().status, RunStatus::running);
    EXPECT_TRUE(run->state().pauseRequested);
    EXPECT_EQ(run->state().running, Ids{"a"});
    tools->release();
    ASSERT_TRUE(pausedAt(*run, {"b"}));
    EXPECT_EQ(run->state().status, RunStatus::paused);
    EXPECT_EQ(run->state().steps.at("a"), StepStatus::succeeded);

    run->cancel();
    const auto outcome = finished(*run);
    EXPECT_EQ(outcome.status, RunStatus::canceled);
    EXPECT_EQ(keys(outcome), Ids{"a"}) << "b, released by the halt, starts nothing";
}

TEST_F(DebuggerTest, StateStreamsCarryIncreasingSnapshotsUntilTheEnd)
{
    auto paused = options();
    paused.startPaused = true;
    auto run = start(kTwoIndependent, paused);
    auto stream = run->states();
    ASSERT_TRUE(pausedAt(*run, {"a"}));
    run->resume();
    finished(*run);

    std::vector<WorkflowRunState> snapshots;
    while (auto snapshot = stream->next(std::stop_token{}))
        snapshots.push_back(*snapshot);
    ASSERT_GE(snapshots.size(), 3U);
    EXPECT_TRUE(snapshots.front().pauseRequested);
    for (std::size_t index = 1; index < snapshots.size(); ++index)
        EXPECT_GT(snapshots[index].sequence, snapshots[index - 1].sequence);
    EXPECT_EQ(snapshots.back().status, RunStatus::succeeded);

    auto late = run->states();
    EXPECT_EQ(late->next(std::stop_token{})->sequence, snapshots.back().sequence);
    EXPECT_EQ(late->next(std::stop_token{}), std::nullopt);
}

TEST_F(DebuggerTest, InspectFindsResultsByKeyOrStepID)
{
    tools->add("broken", true, false, FakeTools::scripted({failed("io")}));
    auto run = start(R"(metadata: {id: w}
spec:
  steps:
    - {id: a, tool: broken, onError: fix}
    - {id: b, tool: broken, onError: fix, needs: [a]}
    - {id: c, tool: broken, needs: [b]}
    - {id: fix, tool: t}
  onError:
    - {id: report, tool: t}
)");
    finished(*run);
    EXPECT_EQ(run->inspect("fix")->key, "fix");
    EXPECT_EQ(run->inspect("fix~2")->key, "fix~2");
    EXPECT_EQ(run->inspect("report")->key, "!onError/report");
    EXPECT_EQ(run->inspect("nothing"), std::nullopt);
}

} // namespace
} // namespace tarq::workflow::testing
