#include "workflow/engine/tests/EngineTesting.h"

#include "tests/support/Eventually.h"

#include <optional>
#include <set>

namespace tarq::workflow::testing {
namespace {

constexpr std::string_view kChain = R"(metadata: {id: chain}
spec:
  variables: {greeting: hello}
  steps:
    - {id: one, tool: t}
    - {id: send, tool: mail, needs: [one]}
    - {id: three, tool: t, needs: [send]}
)";

std::vector<std::int64_t> sequences(const std::vector<WorkflowCheckpoint>& history)
{
    std::vector<std::int64_t> all;
    for (const auto& checkpoint : history)
        all.push_back(checkpoint.sequence);
    return all;
}

// The first write-ahead checkpoint that has `key` in flight.
WorkflowCheckpoint beforeStep(const std::vector<WorkflowCheckpoint>& history, std::string_view key)
{
    for (const auto& checkpoint : history) {
        if (std::ranges::find(checkpoint.inFlight, key, &InFlightStep::key) != checkpoint.inFlight.end())
            return checkpoint;
    }
    ADD_FAILURE() << "no checkpoint has " << key << " in flight";
    return {};
}

class CheckpointTest : public EngineTest {
protected:
    void SetUp() override
    {
        tools->add("t");
        tools->add("mail", false); // not idempotent: must never be sent twice on its own
    }
};

TEST_F(CheckpointTest, WritesOneCheckpointBeforeAndOneAfterEveryStepAndOneAtTheEnd)
{
    auto runOptions = options();
    runOptions.dryRun = true; // keeps the last checkpoint in the store
    const auto outcome = runToEnd(kChain, runOptions);
    const auto history = store->history();
    EXPECT_EQ(sequences(history), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
    std::vector<std::string> announced;
    for (const auto& event : events(RunEvent::Kind::checkpoint))
        announced.push_back(event.text);
    EXPECT_EQ(announced, (std::vector<std::string>{"checkpoint 2", "checkpoint 4", "checkpoint 6"}));

    const auto& before = history[2]; // write-ahead of "send"
    ASSERT_EQ(before.inFlight.size(), 1U);
    EXPECT_EQ(before.inFlight[0], (InFlightStep{"send", "send", "tool", false, false}));
    EXPECT_EQ(before.results.size(), 1U);
    EXPECT_TRUE(before.results.contains("one"));
    EXPECT_EQ(before.variables.at("").at("greeting"), JSONValue("hello"));
    EXPECT_EQ(before.document.metadata.id, "chain");
    EXPECT_TRUE(before.dryRun);

    const auto& after = history[3];
    EXPECT_TRUE(after.inFlight.empty());
    EXPECT_EQ(after.results.at("send").status, StepStatus::simulated);
    EXPECT_EQ(history.back(), *outcome.checkpoint);
    EXPECT_EQ(*store->latest("run-1"), *outcome.checkpoint);
}

TEST_F(CheckpointTest, ChangesGiveTheSameCheckpointsAsWholeWrites)
{
    const auto changed = runToEnd(kChain, options());

    auto whole = std::make_shared<WholeCheckpointStore>();
    auto deps = dependencies();
    deps.checkpoints = whole;
    clock = std::make_shared<VirtualWorkflowClock>();
    deps.clock = clock;
    WorkflowEngine engine(deps);
    finished(*engine.start(document(kChain), options()));

    EXPECT_EQ(store->history(), whole->history());
    EXPECT_EQ(changed.checkpoint, whole->history().back());
}

// Writes a change and the events given with it together, remembering which
// events came with which change.
class JointCheckpointStore final : public WorkflowCheckpointStoring {
public:
    explicit JointCheckpointStore(std::shared_ptr<InMemoryRunEventSink> sink) : m_sink(std::move(sink)) {}

    void save(const WorkflowCheckpoint& checkpoint) override { m_store.save(checkpoint); }
    bool saveChange(const WorkflowCheckpointChange& change) override { return m_store.saveChange(change); }
    bool keepsEventsOf(const RunEventSink& sink) const override { return &sink == m_sink.get(); }
    bool saveChange(const WorkflowCheckpointChange& change, const std::vector<RunEvent>& events) override
    {
        std::lock_guard lock(m_mutex);
        for (const auto& event : events) {
            m_sink->emit(event);
            m_changeOfEvent[event.id] = change.sequence;
        }
        return m_store.saveChange(change);
    }
    std::optional<WorkflowCheckpoint> latest(const std::string& runID) override { return m_store.latest(runID); }
    void remove(const std::string& runID) override { m_store.remove(runID); }

    // The change an event was written with; none for one that went its own way.
    std::optional<std::int64_t> changeOf(const RunEvent& event) const
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_changeOfEvent.find(event.id);
        return found == m_changeOfEvent.end() ? std::nullopt : std::optional(found->second);
    }

private:
    const std::shared_ptr<InMemoryRunEventSink> m_sink;
    InMemoryCheckpointStore m_store;
    mutable std::mutex m_mutex;
    std::map<std::string, std::int64_t> m_changeOfEvent;
};

TEST_F(CheckpointTest, ACheckpointsAnnouncementIsWrittenWithTheCheckpoint)
{
    auto joint = std::make_shared<JointCheckpointStore>(sink);
    auto deps = dependencies();
    deps.checkpoints = joint;
    WorkflowEngine engine(deps);
    finished(*engine.start(document(kChain), options()));

    const auto sequenceOf = [](const RunEvent& announcement) {
        const auto* sequence = announcement.data.find("sequence");
        return sequence ? sequence->intValue() : std::nullopt;
    };
    const auto announced = events(RunEvent::Kind::checkpoint);
    ASSERT_EQ(announced.size(), 3U);
    for (const auto& announcement : announced)
        EXPECT_EQ(joint->changeOf(announcement), sequenceOf(announcement)) << announcement.text;
}

// A store that keeps the events with the changes writes an idempotent step
// once the run has a base: its start goes with its end, as a resumed run
// would run it again anyway. A step that is not idempotent is still marked in
// flight, with its start, before it runs. The numbers stay as they were. An
// event emitted while its step works may also be handed on alone, ahead of
// its change, when the step outlasts the event pump's pause (a loaded machine).
TEST_F(CheckpointTest, WithEventsKeptAnIdempotentStepIsWrittenOnceAndOthersAhead)
{
    auto joint = std::make_shared<JointCheckpointStore>(sink);
    auto deps = dependencies();
    deps.checkpoints = joint;
    deps.toolEventsThroughContext = true; // no flush before a call
    WorkflowEngine engine(deps);
    EXPECT_EQ(finished(*engine.start(document(kChain), options())).status, RunStatus::succeeded);

    const auto changeOf = [&](RunEvent::Kind kind, const std::string& stepID) {
        for (const auto& event : events(kind)) {
            if (event.stepID == stepID)
                return joint->changeOf(event);
        }
        ADD_FAILURE() << "no " << enumName(kind) << " event of " << stepID;
        return std::optional<std::int64_t>();
    };
    const auto withOrAhead = [](std::int64_t change) {
        return std::set<std::optional<std::int64_t>>{change, std::nullopt};
    };
    EXPECT_TRUE(withOrAhead(3).contains(changeOf(RunEvent::Kind::stepStarted, "send")));
    EXPECT_TRUE(withOrAhead(4).contains(changeOf(RunEvent::Kind::stepFinished, "send")));
    EXPECT_TRUE(withOrAhead(6).contains(changeOf(RunEvent::Kind::stepStarted, "three")));
    EXPECT_TRUE(withOrAhead(6).contains(changeOf(RunEvent::Kind::stepFinished, "three")));
    EXPECT_EQ(texts(RunEvent::Kind::checkpoint),
              (std::vector<std::string>{"checkpoint 2", "checkpoint 4", "checkpoint 6"}));
}

TEST_F(CheckpointTest, ResumingRunsOnlyWhatDidNotComplete)
{
    runToEnd(kChain, options());
    const auto afterSend = store->history()[3];
    ASSERT_TRUE(afterSend.results.contains("send"));

    WorkflowEngine engine(dependencies());
    const auto outcome = finished(*engine.resume(afterSend, options()));
    EXPECT_EQ(outcome.status, RunStatus::succeeded);
    EXPECT_EQ(tools->calls("mail").size(), 1U) << "the completed mail is not sent again";
    EXPECT_EQ(keys(outcome), (std::vector<std::string>{"one", "send", "three"}));
    EXPECT_EQ(outcome.checkpoint->sequence, afterSend.sequence + 3);
    const auto logs = texts(RunEvent::Kind::log);
    EXPECT_NE(
        std::ranges::find(logs, "resumed from checkpoint 4: 2 completed steps will not run again"),
        logs.end());
    const auto changes = texts(RunEvent::Kind::statusChanged);
    EXPECT_NE(std::ranges::find(changes, "RECOVERY_REQUIRED → RECOVERING"), changes.end());
    EXPECT_EQ(std::ranges::find(changes, "QUEUED → RECOVERING"), changes.end())
        << "it waited for recovery, not in the queue";
}

TEST_F(CheckpointTest, AnInterruptedIdempotentStepRunsAgain)
{
    runToEnd(kChain, options());
    WorkflowEngine engine(dependencies());
    const auto outcome = finished(*engine.resume(beforeStep(store->history(), "three"), options()));
    EXPECT_EQ(outcome.status, RunStatus::succeeded);
    EXPECT_EQ(tools->calls("mail").size(), 1U);
    EXPECT_EQ(tools->calls("t").size(), 3U);
}

TEST_F(CheckpointTest, AnInterruptedNonIdempotentStepWaitsForTheOperator)
{
    runToEnd(kChain, options());
    const auto interrupted = beforeStep(store->history(), "send");
    store->save(interrupted); // the process stopped with this as the latest
    WorkflowEngine engine(dependencies());

    const auto waiting = finished(*engine.resume(interrupted, options()));
    EXPECT_EQ(waiting.status, RunStatus::recoveryRequired);
    EXPECT_EQ(waiting.checkpoint, interrupted);
    EXPECT_EQ(tools->calls("mail").size(), 1U);
    EXPECT_EQ(waiting.step("send")->errorCode, "recovery_required");
    EXPECT_EQ(waiting.errors,
              std::vector<std::string>{
                  "step 'send' was running when the previous process stopped and is not "
                  "idempotent; it was not run again. Check its effect, then resume with a "
                  "resolution (rerun or markSucceeded) for key 'send'."});
    EXPECT_EQ(store->latest("run-1")->sequence, interrupted.sequence) << "no new checkpoint";

    auto marked = options();
    marked.inFlightResolutions = {{"send", InFlightResolution::markSucceeded(JSONValue("sent by hand"))}};
    const auto resolved = finished(*engine.resume(interrupted, marked));
    EXPECT_EQ(resolved.status, RunStatus::succeeded);
    EXPECT_EQ(resolved.step("send")->output, JSONValue("sent by hand"));
    EXPECT_EQ(resolved.step("send")->note, "marked as succeeded by the operator during recovery");
    EXPECT_EQ(resolved.step("three")->status, StepStatus::succeeded);
    EXPECT_EQ(tools->calls("mail").size(), 1U);

    auto rerun = options();
    rerun.inFlightResolutions = {{"send", InFlightResolution::rerun()}};
    EXPECT_EQ(finished(*engine.resume(interrupted, rerun)).status, RunStatus::succeeded);
    EXPECT_EQ(tools->calls("mail").size(), 2U);
}

TEST_F(CheckpointTest, AbsorbedFailuresAreKeptAndFailedStepsRunAgain)
{
    tools->add("broken", false, false, FakeTools::scripted({failed("io")}));
    constexpr std::string_view yaml = R"(metadata: {id: w}
spec:
  steps:
    - {id: tolerated, tool: broken, continueOnError: true}
    - {id: fatal, tool: broken, needs: [tolerated]}
)";
    const auto first = runToEnd(yaml, options());
    ASSERT_EQ(first.status, RunStatus::failed);

    tools->add("broken", false, false, FakeTools::scripted({ToolResult::success({}, "")}));
    WorkflowEngine engine(dependencies());
    const auto resumed = finished(*engine.resume(*store->latest("run-1"), options()));
    EXPECT_EQ(resumed.status, RunStatus::partiallySucceeded);
    EXPECT_EQ(resumed.step("tolerated")->status, StepStatus::failed) << "kept, not run again";
    EXPECT_EQ(resumed.step("fatal")->status, StepStatus::succeeded);
    EXPECT_EQ(tools->calls("broken").size(), 3U);
}

} // namespace
} // namespace tarq::workflow::testing
