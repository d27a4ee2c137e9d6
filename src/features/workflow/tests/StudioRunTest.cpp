#include "features/workflow/tests/StudioFixture.h"

#include "features/workflow/CanvasScene.h"

#include "workflow/engine/WorkflowRun.h"

#include "persistence/TARQStore.h"
#include "services/LiveHub.h"
#include "services/RunManager.h"

namespace tarq::features::workflow::test {
namespace {

using tarq::workflow::StepStatus;

// Accepts what a review shows now, as a user confirming the review would.
void acceptReviewed(services::WorkflowService& service, const std::string& workflowID,
                    const JSONValue::Object& parameters) {
    service.acceptPermissions(workflowID, parameters,
                              service.permissionReview(workflowID, parameters).digest);
}

class StudioRunTest : public StudioTest {
protected:
    // Waits for a condition of the model, pumping its queued work.
    void until(const std::function<bool()>& condition, const char* what) {
        ASSERT_TRUE(QTest::qWaitFor(condition, 30000)) << what;
    }
    std::optional<std::string> start(RunKind kind, bool accept = true) {
        std::optional<WorkflowStudioModel::ShownReview> shown;
        if (accept) {
            const auto review = workflows().permissionReview(*model->workflowID(), {});
            shown = WorkflowStudioModel::ShownReview{review.version, review.digest};
        }
        std::optional<std::optional<std::string>> result;
        model->start(kind, {}, shown, accept, [&](auto id) { result = std::move(id); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
        return result.value_or(std::nullopt);
    }
    void requestRun(RunKind kind, bool alwaysReview) {
        await([&](auto done) { model->requestRun(kind, alwaysReview, done); });
    }
    // The followed run has ended and its final record has come back.
    void untilEnded() {
        until(
            [&] {
                return model->runOutcome() && !model->runHandle() && model->runRecord() &&
                       isTerminal(model->runRecord()->status);
            },
            "the run ends");
    }
    StepStatus status(const std::string& step) const {
        const auto found = model->stepInfo().find(step);
        return found == model->stepInfo().end() ? StepStatus::pending : found->second.status;
    }
    bool pausedAt(const std::string& step) const {
        return model->runState() && model->runState()->pausedAt == std::vector<std::string>{step};
    }
};

TEST(StudioRunFolding, ResultKeysFoldIntoStepIDsByPrecedence) {
    using Steps = std::map<std::string, StepStatus>;
    struct Case {
        Steps steps;
        StepStatus status;
        int instances;
    };
    const std::vector<Case> cases = {
        {{{"loop/0/inner/s", StepStatus::succeeded}, {"loop/1/inner/s", StepStatus::failed}},
         StepStatus::failed,
         2},
        {{{"loop/0/s", StepStatus::succeeded}, {"loop/1/s", StepStatus::running}},
         StepStatus::running,
         2},
        {{{"a/s", StepStatus::skipped}, {"b/s", StepStatus::simulated}}, StepStatus::simulated, 2},
        {{{"s", StepStatus::canceled}}, StepStatus::canceled, 1},
    };
    for (const auto& each : cases) {
        const auto folded = WorkflowStudioModel::aggregate(each.steps);
        ASSERT_EQ(folded.size(), 1u);
        EXPECT_EQ(folded.begin()->first, "s");
        EXPECT_EQ(folded.begin()->second.status, each.status);
        EXPECT_EQ(folded.begin()->second.instances, each.instances);
    }
    EXPECT_EQ(WorkflowStudioModel::stepName("a/b/c"), "c");
    EXPECT_EQ(WorkflowStudioModel::stepName("plain"), "plain");
    EXPECT_EQ(WorkflowStudioModel::stepName("a/c/"), "c");
    EXPECT_EQ(WorkflowStudioModel::stepName("//"), "//");
}

TEST_F(StudioRunTest, AcceptedWorkflowStartsAtOnceAndIsFollowedToItsOutcome) {
    opened(twoSteps("flow"));
    acceptReviewed(workflows(), "flow", {});
    std::vector<Field> seen;
    QObject::connect(model.get(), &WorkflowStudioModel::changed,
                     [&](Field field) { seen.push_back(field); });

    // A second press while the first request is in progress does nothing.
    bool first = false, second = false;
    model->requestRun(RunKind::run, false, [&] { first = true; });
    EXPECT_TRUE(model->isStartingRun());
    model->requestRun(RunKind::dryRun, false, [&] { second = true; });
    EXPECT_TRUE(second);
    until([&] { return first; }, "the request ends");
    EXPECT_FALSE(model->isStartingRun());
    EXPECT_EQ(model->runRequest(), std::nullopt) << "no sheet for an accepted workflow";
    EXPECT_EQ(services->store().runs(10, 0, std::nullopt, std::string("flow")).size(), 1u);
    ASSERT_TRUE(model->activeRunID());
    EXPECT_TRUE(model->showDrawer());
    untilEnded();

    EXPECT_EQ(model->runStatus(), RunStatus::succeeded);
    EXPECT_FALSE(model->runIsLive());
    EXPECT_FALSE(model->runIsPaused());
    EXPECT_FALSE(model->runIsDry());
    EXPECT_EQ(model->runState()->status, RunStatus::succeeded);
    EXPECT_TRUE(model->runState()->running.empty());
    EXPECT_TRUE(model->runVariables().empty());
    EXPECT_EQ(model->runRecord()->trigger, "manual");
    EXPECT_TRUE(model->runReceipt());
    for (const std::string step : {"first", "second"}) {
        const auto& entry = model->stepInfo().at(step);
        EXPECT_EQ(entry.status, StepStatus::succeeded) << step;
        EXPECT_EQ(entry.attempts, 1) << step;
        EXPECT_TRUE(entry.startedAt && entry.endedAt && *entry.startedAt <= *entry.endedAt);
        EXPECT_TRUE(entry.output) << step;
        EXPECT_EQ(entry.instances, 1);
    }
    EXPECT_NE(std::ranges::find(seen, Field::runState), seen.end());
    EXPECT_NE(std::ranges::find(seen, Field::stepInfo), seen.end());

    // Asking for a review opens the sheet even for an accepted workflow.
    requestRun(RunKind::dryRun, true);
    EXPECT_EQ(model->runRequest(), RunKind::dryRun);
    EXPECT_FALSE(model->isStartingRun());
}

// While the window is busy, a fast run's states pile up as one waiting
// delivery, not one queued event each, and what is finally shown is whole.
TEST_F(StudioRunTest, StatesOfAFastRunWaitAsOneDeliveryWhileTheWindowIsBusy) {
    constexpr int kItems = 400;
    JSONValue::Array items;
    for (int i = 0; i < kItems; ++i)
        items.emplace_back(i);
    WorkflowStep loop;
    loop.id = "loop";
    loop.kind = tarq::workflow::ForeachStep{JSONValue(std::move(items)), "item", 4, {setStep("each")},
                                            std::nullopt};
    opened(document("many", {loop}));
    acceptReviewed(workflows(), "many", {});
    ASSERT_TRUE(start(RunKind::run));
    const auto handle = model->runHandle();
    ASSERT_TRUE(handle);
    int shownStates = 0;
    QObject::connect(model.get(), &WorkflowStudioModel::changed, [&](Field field) {
        if (field == Field::runState)
            ++shownStates;
    });
    // The main thread does nothing else until the run has ended.
    const auto outcome = handle->outcome();
    ASSERT_EQ(outcome.status, RunStatus::succeeded);
    untilEnded();

    // Everything read while the window was busy waits as one delivery. The
    // engine's stream keeps its newest 256 states: at most those, read after
    // the window was free again, can each make one of their own.
    EXPECT_LE(shownStates, 1 + 256 + 1) << "states delivered one by one";
    const auto& each = model->stepInfo().at("each");
    EXPECT_EQ(each.status, StepStatus::succeeded);
    EXPECT_EQ(each.instances, kItems);
    EXPECT_TRUE(each.output);
    EXPECT_EQ(model->stepInfo().at("loop").status, StepStatus::succeeded);
}

TEST_F(StudioRunTest, UnsavedEditsAreSavedBeforeTheRunAndErrorsStopIt) {
    opened(twoSteps("flow"));
    acceptReviewed(workflows(), "flow", {});
    describe("edited");
    requestRun(RunKind::run, false);
    EXPECT_FALSE(model->isDirty());
    EXPECT_EQ(model->loadedVersion(), 2);
    ASSERT_TRUE(model->activeRunID());
    untilEnded();
    EXPECT_EQ(model->runRecord()->workflowVersion, 2);

    // A step needing an unknown step: the save refuses, nothing starts.
    model->detachRun();
    auto broken = *model->document();
    broken.spec.steps[1].needs = {"ghost"};
    model->apply(broken);
    requestRun(RunKind::run, false);
    EXPECT_FALSE(model->isStartingRun());
    EXPECT_EQ(model->activeRunID(), std::nullopt);
    EXPECT_EQ(model->runRequest(), std::nullopt);
}

TEST_F(StudioRunTest, NeverAcceptedWorkflowOpensTheReviewAndStartsWithOrWithoutAccepting) {
    const std::string source = R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: notes, name: Notes}
spec:
  permissions:
    filesystem: {read: ["/tmp/studio-run-notes"]}
  steps:
    - id: only
      set: {x: 1}
)";
    store(source);
    reload("notes");
    requestRun(RunKind::run, false);
    EXPECT_EQ(model->runRequest(), RunKind::run);
    EXPECT_EQ(model->activeRunID(), std::nullopt);

    // Starting without accepting: the run starts (its calls would ask), and
    // nothing is accepted.
    const auto asking = start(RunKind::run, false);
    ASSERT_TRUE(asking);
    EXPECT_EQ(model->activeRunID(), asking);
    EXPECT_TRUE(model->showDrawer());
    EXPECT_FALSE(workflows().permissionReview("notes", {}).accepted);
    untilEnded();

    // Accepting from the sheet stores the acceptance and starts.
    const auto id = start(RunKind::run, true);
    ASSERT_TRUE(id);
    EXPECT_EQ(model->activeRunID(), id);
    EXPECT_TRUE(workflows().permissionReview("notes", {}).accepted);
    untilEnded();

    // A required parameter without a default fails the review: the sheet
    // opens so that it can be given.
    store(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: asks, name: Asks}
spec:
  parameters:
    - {name: folder, type: string, required: true}
  steps:
    - id: only
      set: {x: "${{ params.folder }}"}
)");
    reload("asks");
    acceptReviewed(workflows(), "asks", {{"folder", JSONValue("/tmp")}});
    requestRun(RunKind::debug, false);
    EXPECT_EQ(model->runRequest(), RunKind::debug);
    EXPECT_FALSE(model->isStartingRun());
    EXPECT_EQ(model->activeRunID(), std::nullopt);
}

TEST_F(StudioRunTest, DryRunIsMarkedDry) {
    opened(twoSteps("flow"));
    ASSERT_TRUE(start(RunKind::dryRun));
    EXPECT_EQ(model->runKind(), RunKind::dryRun);
    untilEnded();
    EXPECT_TRUE(model->runIsDry());
    EXPECT_TRUE(model->runOutcome()->dryRun);
    EXPECT_EQ(model->runRecord()->trigger, "manual");
    EXPECT_TRUE(model->runRecord()->title.ends_with("(dry run)"));
}

TEST_F(StudioRunTest, DebugRunStopsAtBreakpointsAndSteps) {
    opened(document(
        "flow", {setStep("first"), setStep("second", {"first"}), setStep("third", {"second"})}));
    model->toggleBreakpoint("third");
    model->toggleBreakpoint("trigger:0");
    EXPECT_EQ(model->breakpoints(), std::set<std::string>{"third"});

    ASSERT_TRUE(start(RunKind::debug));
    EXPECT_EQ(model->runRecord()->trigger, "debug");
    until([&] { return pausedAt("first"); }, "a debug run starts paused");
    EXPECT_TRUE(model->runIsLive());
    EXPECT_TRUE(model->runIsPaused());
    EXPECT_EQ(model->runState()->breakpoints, std::set<std::string>{"third"});

    // One step: first runs, second waits at its gate.
    model->stepOver();
    until([&] { return status("first") == StepStatus::succeeded && pausedAt("second"); },
          "stepping runs one step");
    EXPECT_EQ(status("second"), StepStatus::pending) << "not yet reported";
    EXPECT_EQ(model->runVariables().at("x"), JSONValue(1)) << "read while paused";

    // Step statuses from the hub land on the step named by the last path part;
    // texts that name no status are ignored.
    auto& live = services->runs().live();
    live.publish(*model->activeRunID(),
                 services::LiveUpdateCases::StepStatus{"loop/0/third", "running"});
    live.publish(*model->activeRunID(), services::LiveUpdateCases::StepStatus{"third", "bogus"});
    live.publish(*model->activeRunID(), services::LiveUpdateCases::StepStatus{"fourth", "skipped"});
    until([&] { return model->stepInfo().contains("fourth"); }, "hub updates noted");
    EXPECT_EQ(status("third"), StepStatus::running);
    // An approval naming a running step of this run holds it; a finished step
    // or another run's request does not.
    ApprovalRequest approval;
    approval.access.runID = *model->activeRunID();
    approval.access.argumentsPreview = JSONValue(JSONValue::Object{{"step", "third"}});
    ApprovalRequest elsewhere = approval;
    elsewhere.access.runID = "another";
    elsewhere.access.argumentsPreview = JSONValue(JSONValue::Object{{"step", "first"}});
    app->setPendingApprovals({elsewhere});
    EXPECT_FALSE(model->isWaitingApproval("third"));
    app->setPendingApprovals({approval, elsewhere});
    EXPECT_TRUE(model->isWaitingApproval("third"));
    EXPECT_FALSE(model->isWaitingApproval("first"));
    // The canvas sees the same run state.
    const CanvasScene drawn = model->scene();
    EXPECT_EQ(drawn.waiting, std::set<std::string>{"third"});
    EXPECT_EQ(drawn.pausedAt, std::set<std::string>{"second"});
    EXPECT_EQ(drawn.stepInfo, model->stepInfo());
    app->setPendingApprovals({});
    const auto& skipped = model->stepInfo().at("fourth");
    EXPECT_TRUE(skipped.startedAt && skipped.startedAt == skipped.endedAt)
        << "a step first seen ended starts and ends at once";

    // Variables typed in the debugger.
    EXPECT_EQ(model->setVariable("count", "42"), std::nullopt);
    EXPECT_EQ(model->runVariables().at("count"), JSONValue(42));
    EXPECT_EQ(model->setVariable("ref", "${{ vars.x }}"), std::nullopt);
    EXPECT_EQ(model->runVariables().at("ref"), JSONValue("${{ vars.x }}"));

    // Toggling on a live run reaches the run; resuming stops at the breakpoint.
    model->toggleBreakpoint("second");
    until([&] { return model->runState()->breakpoints.contains("second"); }, "breakpoint sent");
    model->toggleBreakpoint("second");
    model->resumeRun();
    until([&] { return status("second") == StepStatus::succeeded && pausedAt("third"); },
          "resuming runs up to the breakpoint");
    model->resumeRun();
    untilEnded();
    EXPECT_EQ(status("third"), StepStatus::succeeded);
    EXPECT_EQ(model->setVariable("count", "1"), "The run is not active any more.");
}

TEST_F(StudioRunTest, CancelledRunEndsCanceled) {
    opened(twoSteps("flow"));
    const auto id = start(RunKind::debug);
    ASSERT_TRUE(id);
    until([&] { return pausedAt("first"); }, "paused at the first step");
    model->stepOver();
    until([&] { return status("first") == StepStatus::succeeded && pausedAt("second"); },
          "the first step done");
    services->runs().cancel(*id);
    untilEnded();
    EXPECT_EQ(model->runStatus(), RunStatus::canceled);
    EXPECT_FALSE(model->runIsLive());
    EXPECT_FALSE(model->runIsPaused());
    const auto kept = model->stepInfo().at("first").output;
    ASSERT_TRUE(kept);

    // Rebuilt from the store, the kept checkpoint gives the output back.
    await([&](auto done) { model->attach(*id, done); });
    EXPECT_EQ(model->runHandle(), nullptr);
    EXPECT_EQ(model->stepInfo().at("first").status, StepStatus::succeeded);
    const auto rebuilt = model->stepInfo().at("first").output;
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(*rebuilt, *kept);
}

TEST_F(StudioRunTest, RunLeftForAnotherWorkflowWritesNothing) {
    store(twoSteps("other"));
    opened(twoSteps("flow"));
    ASSERT_TRUE(start(RunKind::debug));
    until([&] { return pausedAt("first"); }, "paused at the first step");
    const auto handle = model->runHandle();

    open("other");
    EXPECT_EQ(model->activeRunID(), std::nullopt);
    handle->resume();
    handle->outcome();
    QCoreApplication::processEvents();
    EXPECT_EQ(model->runState(), std::nullopt);
    EXPECT_TRUE(model->stepInfo().empty());
    EXPECT_EQ(model->runOutcome(), std::nullopt);
}

TEST_F(StudioRunTest, DetachedRunIsRebuiltFromTheStore) {
    opened(twoSteps("flow"));
    const auto id = start(RunKind::run);
    ASSERT_TRUE(id);
    untilEnded();
    const auto live = model->stepInfo();

    model->detachRun();
    EXPECT_EQ(model->activeRunID(), std::nullopt);
    EXPECT_TRUE(model->stepInfo().empty());
    EXPECT_EQ(model->runKind(), RunKind::run) << "kept across detaching";
    EXPECT_TRUE(model->showDrawer());

    await([&](auto done) { model->attach(*id, done); });
    EXPECT_EQ(model->runHandle(), nullptr);
    EXPECT_EQ(model->runOutcome(), std::nullopt);
    EXPECT_EQ(model->runStatus(), RunStatus::succeeded);
    EXPECT_TRUE(model->runReceipt());
    ASSERT_EQ(model->stepInfo().size(), 2u);
    for (const auto& [step, entry] : model->stepInfo()) {
        EXPECT_EQ(entry.status, StepStatus::succeeded) << step;
        EXPECT_EQ(entry.attempts, live.at(step).attempts) << step;
        EXPECT_TRUE(entry.startedAt && entry.endedAt);
    }

    // A deleted or unknown run: followed, but nothing to show.
    await([&](auto done) { model->attach("no-such-run", done); });
    EXPECT_EQ(model->activeRunID(), "no-such-run");
    EXPECT_EQ(model->runRecord(), std::nullopt);
    EXPECT_TRUE(model->stepInfo().empty());
}

// Runs of another process, known only from the store.
TEST_F(StudioRunTest, StoredEventsFoldIntoStepEntries) {
    auto& store = services->store();
    const Date t0 = Date::fromTimePoint(
        std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)));
    RunRecord record;
    record.id = "elsewhere";
    record.kind = "workflow";
    record.title = "Elsewhere (dry run)";
    record.workflowID = "flow";
    record.status = RunStatus::running;
    record.queuedAt = t0;
    store.saveRun(record);
    const auto event = [&](RunEvent::Kind kind, std::string step, double at, JSONValue data) {
        RunEvent stored;
        stored.id = step + std::to_string(at) + std::string(enumName(kind));
        stored.runID = "elsewhere";
        stored.kind = kind;
        stored.stepID = std::move(step);
        stored.timestamp = t0.addingSeconds(at);
        stored.data = std::move(data);
        store.append(stored);
    };
    using Kind = RunEvent::Kind;
    JSONValue::Object failed{{"status", JSONValue("failed")},
                             {"attempts", JSONValue(2)},
                             {"error", JSONValue("boom")},
                             {"durationMs", JSONValue(1500)}};
    event(Kind::stepStarted, "looped", 0, {});
    event(Kind::stepFinished, "looped", 5, JSONValue(failed));
    event(Kind::stepStarted, "looped", 6, {});
    event(Kind::stepFinished, "looped", 7, JSONValue(JSONValue::Object{{"status", "succeeded"}}));
    event(Kind::stepStarted, "open", 8, {});
    event(Kind::stepStarted, "unsure", 9, {});
    event(Kind::stepFinished, "unsure", 10, JSONValue(JSONValue::Object{{"note", "n"}}));

    await([&](auto done) { model->attach("elsewhere", done); });
    EXPECT_FALSE(model->runIsLive()) << "another process's run has no handle";
    EXPECT_TRUE(model->runIsDry()) << "from the title";
    const auto& looped = model->stepInfo().at("looped");
    EXPECT_EQ(looped.status, StepStatus::succeeded);
    EXPECT_EQ(looped.attempts, 2) << "kept when the last end names none";
    EXPECT_EQ(looped.error, std::nullopt) << "cleared by the later end";
    EXPECT_EQ(looped.instances, 1);
    EXPECT_EQ(looped.startedAt, t0.addingSeconds(6));
    EXPECT_EQ(looped.endedAt, t0.addingSeconds(7));
    const auto& open = model->stepInfo().at("open");
    EXPECT_EQ(open.status, StepStatus::running);
    EXPECT_EQ(open.endedAt, std::nullopt);
    const auto& unsure = model->stepInfo().at("unsure");
    EXPECT_EQ(unsure.status, StepStatus::running);
    EXPECT_EQ(unsure.endedAt, t0.addingSeconds(10));
    EXPECT_EQ(unsure.note, "n");

    // The run ended elsewhere: steps left running show as canceled at its end.
    record.status = RunStatus::failed;
    record.endedAt = t0.addingSeconds(20);
    store.saveRun(record);
    event(Kind::stepFinished, "timed", 30, JSONValue(failed));
    await([&](auto done) { model->refreshRunFromStore(done); });
    EXPECT_EQ(model->runStatus(), RunStatus::failed);
    EXPECT_EQ(model->stepInfo().at("open").status, StepStatus::canceled);
    EXPECT_EQ(model->stepInfo().at("open").endedAt, record.endedAt);
    EXPECT_EQ(model->stepInfo().at("unsure").status, StepStatus::canceled);
    const auto& timed = model->stepInfo().at("timed");
    EXPECT_EQ(timed.status, StepStatus::failed);
    EXPECT_EQ(timed.error, "boom");
    EXPECT_EQ(timed.startedAt, t0.addingSeconds(28.5));
}

// A loop over thousands of items stores its own end behind every item's: the
// end is read however far it lies, so the loop is not left running and then
// drawn canceled.
TEST_F(StudioRunTest, AStepEndStoredBehindThousandsOfEventsIsRead) {
    auto& store = services->store();
    RunRecord record;
    record.id = "long";
    record.kind = "workflow";
    record.title = "Long";
    record.workflowID = "flow";
    record.status = RunStatus::succeeded;
    store.saveRun(record);
    int made = 0;
    const auto event = [&made](RunEvent::Kind kind, std::string step) {
        RunEvent stored;
        stored.id = "event-" + std::to_string(++made);
        stored.runID = "long";
        stored.kind = kind;
        stored.stepID = std::move(step);
        if (kind == RunEvent::Kind::stepFinished)
            stored.data = JSONValue(JSONValue::Object{{"status", JSONValue("succeeded")}});
        return stored;
    };
    std::vector<RunEvent> events{event(RunEvent::Kind::stepStarted, "loop")};
    for (int item = 0; item < 3000; ++item) {
        events.push_back(event(RunEvent::Kind::stepStarted, "double"));
        events.push_back(event(RunEvent::Kind::stepFinished, "double"));
    }
    events.push_back(event(RunEvent::Kind::stepFinished, "loop"));
    store.appendAll(events);

    await([&](auto done) { model->attach("long", done); });
    EXPECT_EQ(model->stepInfo().at("loop").status, StepStatus::succeeded);
    EXPECT_EQ(model->stepInfo().at("double").status, StepStatus::succeeded);
}

TEST_F(StudioRunTest, OpeningAWorkflowAdoptsItsSelectedOrNewestRun) {
    store(twoSteps("other"));
    opened(twoSteps("flow"));
    EXPECT_EQ(model->activeRunID(), std::nullopt) << "no stored run: nothing followed";
    const auto first = start(RunKind::run);
    untilEnded();
    const auto second = start(RunKind::run);
    untilEnded();
    reload("other");
    const auto foreign = start(RunKind::run);
    untilEnded();

    // A selected run of another workflow gives way to the newest of this one.
    app->open(ui::NavigationTarget{ui::NavigationTarget::Run{*foreign}});
    open("flow");
    EXPECT_EQ(model->activeRunID(), second);

    app->open(ui::NavigationTarget{ui::NavigationTarget::Run{*first}});
    open("other");
    open("flow");
    EXPECT_EQ(model->activeRunID(), first);
    EXPECT_EQ(model->runStatus(), RunStatus::succeeded);
}

} // namespace
} // namespace tarq::features::workflow::test
