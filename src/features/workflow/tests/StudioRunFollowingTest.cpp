#include "features/workflow/WorkflowStudioRunFollowing.h"

#include <gtest/gtest.h>

namespace tarq::features::workflow {
namespace {

using tarq::workflow::StepResult;
using tarq::workflow::StepStatus;
using tarq::workflow::WorkflowRunState;

// However many changes come between two deliveries, one note per step waits,
// the newest, with the first start among them.
TEST(StudioRunFollowingTest, NotesKeepTheNewestChangePerStep) {
    const Date start = Date::fromUnixSeconds(1'000);
    RunFollowing::Notes notes;
    for (int i = 0; i < 10'000; ++i) {
        const auto status = i % 2 == 0 ? StepStatus::running : StepStatus::succeeded;
        RunFollowing::note(notes, i % 3 == 0 ? "other" : "each", status, start.addingSeconds(i));
    }
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes.at("each"), (RunFollowing::Note{StepStatus::running, start.addingSeconds(9'998),
                                                    start.addingSeconds(2)}));
    EXPECT_EQ(notes.at("other"), (RunFollowing::Note{StepStatus::succeeded, start.addingSeconds(9'999),
                                                     start.addingSeconds(0)}));

    // A delivery still waiting takes the later notes in, keeping its start.
    RunFollowing::Notes later;
    RunFollowing::note(later, "each", StepStatus::running, start.addingSeconds(20'000));
    RunFollowing::note(later, "new", StepStatus::failed, start.addingSeconds(20'001));
    RunFollowing::merge(notes, std::move(later));
    EXPECT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes.at("each"), (RunFollowing::Note{StepStatus::running, start.addingSeconds(20'000),
                                                    start.addingSeconds(2)}));
    EXPECT_EQ(notes.at("new"), (RunFollowing::Note{StepStatus::failed, start.addingSeconds(20'001),
                                                   std::nullopt}));
}

// A step can end again with the fold it had (status and count alike) and a
// new result: a live change naming it has its result read once more.
TEST(StudioRunFollowingTest, AFinishedStepWhoseFoldStaysShowsItsNewestResult) {
    RunFollowing following;
    std::string output = "first";
    int reads = 0;
    const auto read = [&](const std::string& step) {
        ++reads;
        StepResult result;
        result.key = result.stepID = step;
        result.status = StepStatus::succeeded;
        result.output = JSONValue(output);
        return std::optional(result);
    };
    WorkflowRunState state;
    state.steps = {{"report", StepStatus::succeeded}, {"loop", StepStatus::running}};

    auto look = following.look(state, {}, read);
    EXPECT_EQ(look.results.at("report").output, JSONValue("first"));
    EXPECT_FALSE(look.results.contains("loop")) << "no result is read for a running step";

    output = "second";
    EXPECT_TRUE(following.look(state, {}, read).results.empty()) << "nothing changed, nothing read";
    look = following.look(state, {"report"}, read);
    EXPECT_EQ(look.results.at("report").output, JSONValue("second"));
    EXPECT_EQ(reads, 2);

    // Waiting together, the later result wins; one of a step that runs again
    // is stale and goes.
    RunFollowing::Look waiting = following.look(state, {"report"}, read);
    state.steps["report"] = StepStatus::running;
    RunFollowing::merge(waiting, following.look(state, {"report"}, read));
    EXPECT_TRUE(waiting.results.empty());
    EXPECT_EQ(waiting.folded.at("report").status, StepStatus::running);
}

} // namespace
} // namespace tarq::features::workflow
