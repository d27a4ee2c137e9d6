#include "services/StoreWorkflowCheckpoints.h"

#include "services/tests/ServicePrinters.h"

#include "workflow/document/DocumentDecoder.h"
#include "workflow/engine/InMemoryCheckpointStore.h"
#include "workflow/document/YAMLParser.h"

#include "persistence/Database.h"

#include "platform/InMemorySignal.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>

namespace tarq::services {
namespace {

using persistence::TARQStore;
using workflow::InFlightStep;
using workflow::StepResult;
using workflow::StepStatus;
using workflow::WorkflowCheckpoint;
using workflow::WorkflowCheckpointChange;

Date at(double seconds) {
    return Date::fromReferenceSeconds(750'000'000 + seconds);
}

WorkflowCheckpoint checkpoint(std::string runID, std::int64_t sequence) {
    workflow::YAMLParser parser(
        "metadata: {id: flow}\nspec:\n  steps:\n    - {id: one, tool: t}\n");
    workflow::DocumentDecoder decoder;
    WorkflowCheckpoint made;
    made.runID = std::move(runID);
    made.workflowID = "flow";
    made.sequence = sequence;
    made.savedAt = at(static_cast<double>(sequence));
    made.document = decoder.decode(parser.parseDocument()).value();
    made.parameters = {{"folder", JSONValue("/tmp")}};
    made.variables[""] = {{"greeting", JSONValue("hello")}};
    made.startedAt = at(0);
    return made;
}

// The change from `base` that records step `number` and marks the next one
// in flight, as a run writes it after a step.
WorkflowCheckpointChange stepChange(const std::string& runID, std::int64_t base, int number) {
    WorkflowCheckpointChange change;
    change.runID = runID;
    change.baseSequence = base;
    change.sequence = base + 1;
    change.savedAt = at(static_cast<double>(base + 1));
    const auto key = fmt::format("step-{}", number);
    change.results.push_back(StepResult{key,
                                        key,
                                        "tool",
                                        StepStatus::succeeded,
                                        JSONValue::object({{"n", number}}),
                                        1,
                                        at(number),
                                        at(number + 0.5),
                                        {},
                                        {},
                                        {},
                                        false,
                                        {}});
    change.inFlightCleared.push_back(key);
    const auto next = fmt::format("step-{}", number + 1);
    change.inFlightSet.push_back(InFlightStep{next, next, "tool", number % 2 == 0, false});
    change.usage.toolCalls = number;
    change.variables[""] = {{"count", JSONValue(number)}};
    return change;
}

class StoreWorkflowCheckpointsTest : public ::testing::Test {
protected:
    tarq::test::TempDir m_temp;
    TARQStore m_store{m_temp / "tarq.sqlite", std::make_shared<platform::InMemorySignal>()};
    StoreWorkflowCheckpoints m_checkpoints{m_store};
};

TEST_F(StoreWorkflowCheckpointsTest, KeepsTheNewestCheckpointOfEachRun) {
    m_checkpoints.save(checkpoint("run", 1));
    m_checkpoints.save(checkpoint("run", 3));
    m_checkpoints.save(checkpoint("run", 2));
    m_checkpoints.save(checkpoint("other", 1));
    EXPECT_EQ(m_checkpoints.latest("run")->sequence, 3);

    auto again = checkpoint("run", 3);
    again.parameters = {{"folder", JSONValue("/srv")}};
    m_checkpoints.save(again);
    EXPECT_EQ(m_checkpoints.latest("run"), again) << "an equal sequence replaces";

    m_checkpoints.remove("run");
    m_checkpoints.remove("unknown");
    EXPECT_FALSE(m_checkpoints.latest("run"));
    EXPECT_EQ(m_checkpoints.latest("other"), checkpoint("other", 1));
}

// The in-memory store applies each change to the checkpoint it holds: the
// stored one, read back from its document and changes, must be the same at
// every step, across the folds.
TEST_F(StoreWorkflowCheckpointsTest, ChangesReadBackAsTheCheckpointTheyMake) {
    workflow::InMemoryCheckpointStore reference;
    EXPECT_FALSE(m_checkpoints.saveChange(stepChange("run", 1, 1))) << "nothing to change yet";
    m_checkpoints.save(checkpoint("run", 1));
    reference.save(checkpoint("run", 1));
    for (int number = 1; number <= 140; ++number) {
        const auto change = stepChange("run", number, number);
        ASSERT_TRUE(m_checkpoints.saveChange(change)) << number;
        ASSERT_TRUE(reference.saveChange(change));
        ASSERT_EQ(m_checkpoints.latest("run"), reference.latest("run")) << number;
    }
    EXPECT_FALSE(m_checkpoints.saveChange(stepChange("run", 5, 5))) << "its base is long gone";
    EXPECT_EQ(m_checkpoints.latest("run")->sequence, 141);

    // Folded as it went: the whole checkpoint stored is a recent one, and
    // fewer changes follow it than it has steps.
    const auto stored =
        m_store.get<WorkflowCheckpoint>(StoreWorkflowCheckpoints::collection, "run");
    const auto changes = m_store.count(StoreWorkflowCheckpoints::changesCollection);
    EXPECT_GT(stored->sequence, 100);
    EXPECT_EQ(stored->sequence + changes, 141);
    EXPECT_LE(changes, stored->sequence);

    // A whole checkpoint older than the changes does not go back.
    m_checkpoints.save(checkpoint("run", 140));
    EXPECT_EQ(m_checkpoints.latest("run"), reference.latest("run"));

    m_checkpoints.remove("run");
    EXPECT_FALSE(m_checkpoints.latest("run"));
    EXPECT_EQ(m_store.count(StoreWorkflowCheckpoints::changesCollection), 0);
}

TEST_F(StoreWorkflowCheckpointsTest, AnUnreadableCheckpointCountsAsNoneAndGivesWay) {
    m_store.put(JSONValue("not a checkpoint"), StoreWorkflowCheckpoints::collection, "run");
    EXPECT_FALSE(m_checkpoints.latest("run"));
    EXPECT_FALSE(m_checkpoints.saveChange(stepChange("run", 1, 1)));
    m_checkpoints.save(checkpoint("run", 1));
    EXPECT_EQ(m_checkpoints.latest("run"), checkpoint("run", 1));
}

// A step's events go with its change; when the two cannot be written
// together, the events still reach the timeline and the run is told to
// write its checkpoint whole.
TEST_F(StoreWorkflowCheckpointsTest, KeepsAStepsEventsWithItsChangeOrAloneWhenThatFails) {
    TARQStore other{m_temp / "other.sqlite", std::make_shared<platform::InMemorySignal>()};
    EXPECT_TRUE(m_checkpoints.keepsEventsOf(m_store));
    EXPECT_FALSE(m_checkpoints.keepsEventsOf(other));

    const auto event = [](std::string text) {
        return RunEvent{.id = text, .runID = "run", .timestamp = at(1),
                        .kind = RunEvent::Kind::stepFinished, .text = text};
    };
    const auto timeline = [&] {
        std::vector<std::string> texts;
        for (const auto& stored : m_store.events("run", 0, 100))
            texts.push_back(stored.text);
        return texts;
    };
    m_checkpoints.save(checkpoint("run", 1));
    EXPECT_TRUE(m_checkpoints.saveChange(stepChange("run", 1, 1), {event("one")}));
    EXPECT_EQ(m_checkpoints.latest("run")->sequence, 2);

    persistence::Database(m_store.url()->string(), 1000)
        .exec("CREATE TRIGGER refuse BEFORE INSERT ON documents WHEN NEW.collection = "
              "'workflow-checkpoint-changes' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(m_checkpoints.saveChange(stepChange("run", 2, 2), {event("two"), event("three")}));
    EXPECT_EQ(timeline(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(m_checkpoints.latest("run")->sequence, 2);
}

} // namespace
} // namespace tarq::services
