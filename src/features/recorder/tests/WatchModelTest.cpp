#include "features/recorder/tests/WatchFixture.h"

#include "ui/Background.h"

#include "persistence/Database.h"
#include "services/TARQPaths.h"
#include "workflow/document/WorkflowCodec.h"
#include "workflow/engine/tests/EngineTesting.h"

#include <chrono>
#include <sstream>

namespace tarq::features::recorder::test {
namespace {

using namespace std::chrono_literals;
using Kind = desktop::RecordedAction::Kind;
using Phase = WatchModel::Phase;
using platform::ApplicationEvent;
using platform::ElementEvent;

TARQ_CHILD_BODY(watchedApp) {
    std::this_thread::sleep_for(120s); // ended by the test
    return 0;
}

platform::AccessibleSnapshot field(std::string title, std::string text) {
    platform::AccessibleSnapshot snapshot;
    snapshot.role = platform::AccessibleRole{"text", platform::stateEnabled};
    snapshot.parentRole = platform::AccessibleRole{"frame"};
    snapshot.name = std::move(title);
    snapshot.value = std::move(text);
    return snapshot;
}

std::vector<Kind> kinds(const std::vector<desktop::RecordedAction>& actions) {
    std::vector<Kind> all;
    for (const auto& action : actions)
        all.push_back(action.kind);
    return all;
}

TEST_F(WatchFixture, ListsRunningApplicationsAndDropsChoicesThatQuit) {
    refreshed();
    ASSERT_EQ(model->apps().size(), 2u);
    EXPECT_EQ(model->apps()[0].name, "Mail");
    EXPECT_EQ(model->apps()[1].name, "Notes");
    EXPECT_TRUE(model->accessibilityGranted());

    model->setSelected(notesID, true);
    model->setSelected(mailID, true);
    {
        std::lock_guard lock(running->mutex);
        running->apps.pop_back();
    }
    granted->store(false);
    model->refreshApps();
    ASSERT_TRUE(eventually([this] { return !model->accessibilityGranted(); }));
    EXPECT_EQ(model->selected(), std::set<std::string>{mailID});
    EXPECT_EQ(model->apps().size(), 1u);
}

TEST_F(WatchFixture, StartRefusesWithoutApplicationsAndRecordsTheChosenOnes) {
    model->start();
    EXPECT_EQ(model->error(), "Choose at least one application to record");
    EXPECT_EQ(model->phase(), Phase::idle);
    EXPECT_TRUE(model->actions().empty());

    model->setSelected(notesID, true);
    model->setSelected(mailID, true);
    model->start();
    EXPECT_EQ(model->error(), std::nullopt);
    ASSERT_EQ(model->phase(), Phase::recording);
    ASSERT_FALSE(model->actions().empty());
    EXPECT_EQ(model->actions().front().summary,
              "Recording started for " + mailID + ", " + notesID);
    EXPECT_FALSE(model->limitations().empty());
    EXPECT_EQ(source->attached(), (std::set<pid_t>{notes.pid(), mail.pid()}));
}

TEST_F(WatchFixture, RecordsReplacesMergedActionsByIdAndStopsIntoReview) {
    model->setSelected(notesID, true);
    model->start();
    const auto before = model->actions().size();
    const platform::AccessibleRef body{":1.5", "/body"};
    ASSERT_TRUE(source->emit(ApplicationEvent{ApplicationEvent::Kind::activated, notes.pid()}));
    ASSERT_TRUE(source->emit(ElementEvent{ElementEvent::Kind::valueChanged, notes.pid(), body,
                                          field("Body", "H")}));
    ASSERT_TRUE(eventually([&] { return model->actions().size() == before + 2; }));
    ASSERT_TRUE(source->emit(ElementEvent{ElementEvent::Kind::valueChanged, notes.pid(), body,
                                          field("Body", "Hello")}));
    ASSERT_TRUE(eventually([&] { return model->actions().back().coalesced == 2; }));
    EXPECT_EQ(model->actions().size(), before + 2);
    // No typed text is kept.
    EXPECT_EQ(model->actions().back().value, std::nullopt);

    model->pause();
    EXPECT_EQ(model->phase(), Phase::paused);
    model->resume();
    EXPECT_EQ(model->phase(), Phase::recording);
    model->stop();
    EXPECT_EQ(model->phase(), Phase::review);
    EXPECT_EQ(kinds(model->actions()).back(), Kind::recordingStopped);
    std::vector<Kind> reviewed;
    for (const auto& item : model->items())
        reviewed.push_back(item.action.kind);
    EXPECT_EQ(reviewed, (std::vector<Kind>{Kind::appActivated, Kind::valueChanged}));

    // The recorder is gone: later events and callbacks change nothing.
    const auto recordedCount = model->actions().size();
    EXPECT_FALSE(source->emit(ApplicationEvent{ApplicationEvent::Kind::activated, notes.pid()}));
    QCoreApplication::processEvents();
    EXPECT_EQ(model->actions().size(), recordedCount);
}

TEST_F(WatchFixture, DiscardAndDestructionStopTheRecording) {
    refreshed();
    model->setSelected(notesID, true);
    model->setWorkflowName("Draft");
    model->start();
    model->discard();
    EXPECT_EQ(model->phase(), Phase::idle);
    EXPECT_TRUE(model->actions().empty());
    EXPECT_TRUE(model->limitations().empty());
    EXPECT_TRUE(model->workflowName().empty());
    EXPECT_EQ(model->selected(), std::set<std::string>{notesID});
    EXPECT_EQ(model->apps().size(), 2u);
    EXPECT_FALSE(source->emit(ApplicationEvent{ApplicationEvent::Kind::activated, notes.pid()}));

    // An action on its way when the window goes never reaches the model.
    model->start();
    ASSERT_TRUE(source->emit(ApplicationEvent{ApplicationEvent::Kind::activated, notes.pid()}));
    model.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(source->emit(ApplicationEvent{ApplicationEvent::Kind::activated, notes.pid()}));
}

TEST_F(WatchFixture, ReviewRowsCanBeRemovedRedactedAndNamed) {
    const std::vector<desktop::RecordedAction> actions{
        recorded(1, Kind::recordingStarted, "Recording started"),
        recorded(2, Kind::focusChanged, "Focused Subject", "Subject"),
        recorded(3, Kind::limitation, "Cannot see clicks"),
        recorded(4, Kind::valueChanged, "Typed 5 characters", "Subject")};
    model->setWorkflowName("Kept");
    model->beginReview(actions, true);
    EXPECT_EQ(model->phase(), Phase::review);
    EXPECT_TRUE(model->isSample());
    EXPECT_EQ(model->actions().size(), 4u);
    ASSERT_EQ(model->items().size(), 2u);
    EXPECT_EQ(model->workflowName(), "Kept");

    model->remove("no-such-action");
    EXPECT_EQ(model->items().size(), 2u);
    model->setVariable("action-4", "Subject line");
    model->setRedacted("action-4", true);
    EXPECT_EQ(model->items()[1].variable, "Subject line");
    EXPECT_TRUE(model->items()[1].redacted);
    model->setVariable("action-4", "");
    EXPECT_EQ(model->items()[1].variable, std::nullopt);
    model->remove("action-2");
    ASSERT_EQ(model->items().size(), 1u);
    EXPECT_EQ(model->items()[0].action.id, "action-4");

    // Back to review rebuilds the rows from the whole recording.
    model->beginReview(model->actions(), model->isSample());
    ASSERT_EQ(model->items().size(), 2u);
    EXPECT_FALSE(model->items()[1].redacted);
}

TEST_F(WatchFixture, ProposesValidatesAndSavesANewWorkflow) {
    auto title = recorded(3, Kind::focusChanged, "Focused", "${{ env.HOME }}");
    auto value = recorded(4, Kind::valueChanged, "Typed", "Subject");
    value.value = JSONValue("a ${{ b");
    model->beginReview({recorded(1, Kind::appActivated, "Notes came to the front"),
                        recorded(2, Kind::valueChanged, "Typed 5 characters", "Recipient"), title, value},
                       false);
    model->setVariable("action-2", "Recipient address");
    model->setWorkflowName("Send notes");
    model->propose();
    ASSERT_TRUE(eventually([this] { return model->phase() == Phase::proposal; }));
    ASSERT_TRUE(model->proposal());
    for (const auto& diagnostic : model->diagnostics())
        EXPECT_NE(diagnostic.severity, workflow::WorkflowDiagnostic::Severity::error) << diagnostic.message;
    EXPECT_FALSE(model->hasErrors());
    EXPECT_EQ(model->proposal()->document.spec.parameters.at(0).name, "recipientAddress");

    model->save();
    ASSERT_TRUE(eventually([this] { return model->savedWorkflowID().has_value(); }));
    EXPECT_FALSE(model->saving());
    EXPECT_EQ(model->savedWorkflowID(), "send-notes");
    const auto versions = services->workflows().versions("send-notes");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].note, "Proposed from a Watch & Learn recording");
    const auto diagnosis = services->workflows().diagnose(versions[0].source, workflow::WorkflowFormat::yaml);
    ASSERT_TRUE(diagnosis.document);
    EXPECT_EQ(*diagnosis.document, model->proposal()->document);
}

// Proposals are diagnosed from their document, not by reading their YAML back:
// both give the same diagnostics, also where a step names a tool or workflow
// that does not exist and the diagnostic takes its line from the text.
TEST_F(WatchFixture, DiagnosingTheDocumentEqualsDiagnosingItsYAML) {
    auto secure = recorded(4, Kind::valueChanged, "Typed", "Password");
    secure.role = "AXSecureTextField";
    auto menu = recorded(6, Kind::menuItemSelected, "Chose Export", "Export\u2026");
    menu.role = "AXMenuItem";
    auto number = recorded(3, Kind::valueChanged, "Typed", "Count");
    number.value = JSONValue(42);
    auto literal = recorded(9, Kind::focusChanged, "Focused", "${{ env.HOME }}");
    const std::vector<ReviewedAction> everyKind{
        {recorded(1, Kind::appLaunched, "Launched"), false, std::nullopt},
        {recorded(2, Kind::valueChanged, "Typed", "Recipient"), false, "Recipient address"},
        {number, false, std::nullopt},
        {secure, false, std::nullopt},
        {recorded(5, Kind::selectionChanged, "Selected"), false, std::nullopt},
        {menu, false, std::nullopt},
        {recorded(7, Kind::windowCreated, "Opened", "Export"), false, std::nullopt},
        {recorded(8, Kind::valueChanged, "Typed", "Body"), true, std::nullopt},
        {literal, false, std::nullopt},
        {recorded(10, Kind::appTerminated, "Quit"), false, std::nullopt}};
    services->workflows().save(RecordingToWorkflow::convert(everyKind, "Stored", "").yaml,
                               workflow::WorkflowFormat::yaml);

    auto unknownTool = RecordingToWorkflow::convert(everyKind, "Unknown tool", "");
    std::get<workflow::ToolStep>(unknownTool.document.spec.steps.at(3).kind).tool = "nothing.here";
    unknownTool.yaml = workflow::WorkflowCodec::emit(unknownTool.document, workflow::WorkflowFormat::yaml);
    auto unknownWorkflow = RecordingToWorkflow::convert(everyKind, "Unknown workflow", "");
    workflow::WorkflowStep sub;
    sub.id = "sub";
    sub.needs = {unknownWorkflow.document.spec.steps.back().id};
    sub.kind = workflow::SubworkflowStep{"not-stored", {}};
    unknownWorkflow.document.spec.steps.push_back(sub);
    unknownWorkflow.yaml = workflow::WorkflowCodec::emit(unknownWorkflow.document, workflow::WorkflowFormat::yaml);

    const struct {
        const char* label;
        WorkflowProposal proposal;
        bool errors;
    } rows[] = {
        {"nothing to replay", RecordingToWorkflow::convert({}, "Empty", ""), false},
        {"every kind", RecordingToWorkflow::convert(everyKind, "Every kind", ""), false},
        {"a tool that is not registered", unknownTool, true},
        {"a workflow that is not stored", unknownWorkflow, true},
    };
    for (const auto& row : rows) {
        const auto read = services->workflows().diagnose(row.proposal.yaml, workflow::WorkflowFormat::yaml);
        ASSERT_TRUE(read.document) << row.label;
        EXPECT_EQ(*read.document, row.proposal.document) << row.label;
        const auto held = WatchModel::diagnose(*services, row.proposal);
        EXPECT_EQ(held, read.diagnostics) << row.label;
        EXPECT_EQ(std::ranges::any_of(held, [](const auto& diagnostic) {
                      return diagnostic.severity == workflow::WorkflowDiagnostic::Severity::error;
                  }),
                  row.errors)
            << row.label;
        for (const auto& diagnostic : held)
            EXPECT_GT(diagnostic.line, 0) << row.label << ": " << diagnostic.message;
    }
}

TEST_F(WatchFixture, ASaveTheServiceRefusesShowsWhyAndSavesNothing) {
    model->beginReview({recorded(1, Kind::appActivated, "Notes came to the front")}, false);
    model->setWorkflowName("Send notes");
    model->propose();
    ASSERT_TRUE(eventually([this] { return model->phase() == Phase::proposal; }));
    ASSERT_TRUE(model->canSave());
    const auto database = services::TARQPaths{folder / "data"}.database();
    persistence::Database(database.string(), 1000)
        .exec("CREATE TRIGGER refuse_workflows BEFORE INSERT ON workflows "
              "BEGIN SELECT RAISE(ABORT, 'no room for another workflow'); END");

    model->save();
    ASSERT_TRUE(eventually([this] { return !model->saving(); }));
    ASSERT_TRUE(model->error());
    EXPECT_NE(model->error()->find("no room for another workflow"), std::string::npos) << *model->error();
    EXPECT_FALSE(model->savedWorkflowID());
    EXPECT_EQ(model->phase(), Phase::proposal);
    EXPECT_TRUE(services->workflows().list().empty());

    // Once the service takes it, the same proposal saves and the refusal goes.
    persistence::Database(database.string(), 1000).exec("DROP TRIGGER refuse_workflows");
    ASSERT_TRUE(model->canSave());
    model->save();
    ASSERT_TRUE(eventually([this] { return model->savedWorkflowID().has_value(); }));
    EXPECT_EQ(model->savedWorkflowID(), "send-notes");
    EXPECT_FALSE(model->error());
}

TEST_F(WatchFixture, AProposalArrivingAfterADiscardIsDropped) {
    model->beginReview({recorded(1, Kind::appActivated, "Notes came to the front")}, false);
    model->propose();
    EXPECT_TRUE(model->proposing());
    model->discard();
    ui::backgroundPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(model->phase(), Phase::idle);
    EXPECT_FALSE(model->proposal());
    EXPECT_FALSE(model->proposing());
}

TEST_F(WatchFixture, NothingToReplayCannotBeSaved) {
    model->beginReview({recorded(1, Kind::selectionChanged, "Selected a row")}, false);
    model->propose();
    ASSERT_TRUE(eventually([this] { return model->phase() == Phase::proposal; }));
    EXPECT_EQ(model->proposal()->document.metadata.name, "Recorded workflow");
    EXPECT_EQ(model->proposal()->notes.back(), "No recorded action could be turned into a step.");
    EXPECT_FALSE(model->canSave());
    model->save();
    EXPECT_FALSE(model->saving());
    EXPECT_TRUE(services->workflows().list().empty());
}

TEST_F(WatchFixture, SavingNeverReplacesAWorkflowOfTheSameName) {
    services->workflows().save(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: daily-report, name: Daily report}
spec:
  triggers:
    - {type: schedule, cron: "0 9 * * 1-5", timezone: UTC}
  steps:
    - {id: one, set: {a: 1}}
)",
                               workflow::WorkflowFormat::yaml);
    const auto schedules = services->workflows().scheduleStore().schedules();
    ASSERT_EQ(schedules.size(), 1u);
    const auto versions = services->workflows().versions("daily-report");

    for (const char* expected : {"daily-report-2", "daily-report-3"}) {
        model->beginReview({recorded(1, Kind::appActivated, "Notes came to the front")}, false);
        model->setWorkflowName("Daily report");
        model->propose();
        ASSERT_TRUE(eventually([this] { return model->phase() == Phase::proposal; }));
        model->save();
        ASSERT_TRUE(eventually([this] { return model->savedWorkflowID().has_value(); }));
        EXPECT_EQ(model->savedWorkflowID(), expected);
    }
    EXPECT_EQ(model->proposal()->document.metadata.name, "Daily report 3");
    EXPECT_NE(model->proposal()->yaml.find("id: daily-report-3"), std::string::npos);
    EXPECT_EQ(services->workflows().versions("daily-report"), versions);
    EXPECT_EQ(services->workflows().scheduleStore().schedules(), schedules);
    EXPECT_EQ(services->workflows().document("daily-report").metadata.name, "Daily report");
}

} // namespace
} // namespace tarq::features::recorder::test

namespace tarq::features::recorder::test {
namespace {

std::vector<desktop::RecordedAction> walkRecording() {
    std::ifstream in(std::filesystem::path(TARQ_RECORDER_TEST_FIXTURES) / "walk-field-box-button.json");
    std::stringstream text;
    text << in.rdbuf();
    return jsonDecode<std::vector<desktop::RecordedAction>>(JSONValue::parse(text.str()));
}

std::vector<std::string> toolsOf(const workflow::WorkflowDocument& document) {
    std::vector<std::string> all;
    for (const auto& step : document.spec.steps)
        all.push_back(step.id + " " + std::get<workflow::ToolStep>(step.kind).tool);
    return all;
}

// A recorded walk: text typed into a field (its length only), a box ticked, a
// button pressed, whose press shows as its focus and a label echoing the
// typed text. The draft presses the button, sets values only on the field
// and the box without focusing them first (the set needs no focus), keeps the typed text out of every name, title, description and
// default, and dry-runs without an error.
TEST_F(WatchFixture, TheDraftOfAWalkReplaysItAndKeepsNoTypedText) {
    model->beginReview(walkRecording(), false);
    model->setWorkflowName("Add to the list");
    model->propose();
    ASSERT_TRUE(eventually([this] { return model->phase() == Phase::proposal; }));
    const WorkflowProposal& proposal = *model->proposal();
    EXPECT_EQ(toolsOf(proposal.document),
              (std::vector<std::string>{"open1 system.launchApp", "find2 accessibility.find",
                                        "set2 accessibility.setValue", "check2 accessibility.waitFor",
                                        "find3 accessibility.find", "set3 accessibility.setValue",
                                        "check3 accessibility.waitFor", "find4 accessibility.find",
                                        "press4 accessibility.press"}));
    EXPECT_EQ(proposal.document.spec.steps.at(7).name, "Find button \u201CSave\u201D");
    EXPECT_EQ(proposal.document.spec.steps.at(8).name, "Press it");
    ASSERT_EQ(proposal.document.spec.parameters.size(), 1u);
    EXPECT_EQ(proposal.document.spec.parameters[0].name, "item");
    EXPECT_EQ(proposal.document.spec.parameters[0].description,
              "Text for Item (the recording kept only its length)");
    EXPECT_EQ(proposal.notes.back(), "Action 7 (value change) was left out: it changed an element that "
                                     "cannot be edited, an effect of an earlier action, so it is not replayed.");
    // The typed text reaches no name, title, description, default, argument
    // or note; the element model's role names stay in the arguments only.
    std::vector<std::string> shown = proposal.notes;
    for (const auto& step : proposal.document.spec.steps)
        shown.push_back(*step.name);
    for (const auto& parameter : proposal.document.spec.parameters)
        shown.push_back(parameter.description);
    for (const std::string typed : {"Buy milk", "Saved"})
        EXPECT_EQ(proposal.yaml.find(typed), std::string::npos) << typed << " in\n" << proposal.yaml;
    for (const auto& text : shown)
        EXPECT_EQ(text.find("AX"), std::string::npos) << text;
    for (const auto& diagnostic : model->diagnostics())
        EXPECT_NE(diagnostic.severity, workflow::WorkflowDiagnostic::Severity::error) << diagnostic.message;

    // The dry run, with the desktop tools' dry-run modes: the acting tools
    // refuse an element that is not a path, as the executor's schema check does.
    auto tools = std::make_shared<workflow::testing::FakeTools>();
    const auto acting = [](const ToolCall& call, std::stop_token) {
        const JSONValue* element = call.arguments.find("element");
        if (element && !element->isString())
            return workflow::testing::failed("invalid_input", "element: expected string, got null");
        return ToolResult::simulated(JSONValue::object({}), "");
    };
    for (const char* read : {"accessibility.find", "accessibility.waitFor", "accessibility.focus"})
        tools->add(read, true, false);
    for (const char* act : {"system.launchApp", "accessibility.setValue", "accessibility.press"})
        tools->add(act, false, true, acting);
    workflow::EngineDependencies dependencies;
    dependencies.tools = tools;
    dependencies.events = std::make_shared<InMemoryRunEventSink>();
    dependencies.checkpoints = std::make_shared<workflow::InMemoryCheckpointStore>(true);
    dependencies.clock = std::make_shared<workflow::VirtualWorkflowClock>();
    workflow::WorkflowRunOptions options;
    options.runID = "dry-1";
    options.dryRun = true;
    options.parameters = *JSONValue::object({{"item", "Bread"}}).asObject();
    workflow::WorkflowEngine engine(dependencies);
    const auto run = engine.start(proposal.document, options);
    const auto outcome = run->outcome(std::chrono::steady_clock::now() + 60s);
    ASSERT_TRUE(outcome);
    run->join();
    std::string failures;
    for (const auto& step : outcome->steps)
        failures += step.error ? step.stepID + ": " + *step.error + "\n" : "";
    EXPECT_EQ(outcome->status, RunStatus::succeeded) << failures;
}

} // namespace
} // namespace tarq::features::recorder::test
