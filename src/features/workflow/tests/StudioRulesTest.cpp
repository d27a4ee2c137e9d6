#include "features/workflow/studio/StudioRules.h"
#include "features/workflow/inspector/InspectorRules.h"
#include "features/workflow/studio/WorkflowStudioSamples.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "features/workflow/tests/StudioFixture.h"

#include "ui/Background.h"
#include "ui/Format.h"
#include "ui/RunWords.h"
#include "ui/manage/AuditList.h"

#include "persistence/TARQStore.h"

#include <QCoreApplication>

#include <unicode/locid.h>

namespace tarq::features::workflow::test {
namespace {

namespace wf = tarq::workflow;
using EdgeKind = wf::WorkflowGraph::EdgeKind;

// Lets every queued worker reply reach the main thread, so a load that was
// started by mistake has shown itself.
void settle() {
    for (int i = 0; i < 3; ++i) {
        ui::backgroundPool().waitForDone();
        QCoreApplication::processEvents();
    }
}

TEST(StudioSamplesTest, LayeredGraphFollowsItsSeededDraws) {
    const auto document = WorkflowStudioSamples::layered(10, "g", 3);
    const std::vector<std::vector<std::string>> needs = {
        {}, {}, {}, {"s1"}, {"s1"}, {"s1"}, {"s3", "s4"}, {"s5"}, {"s5"}, {"s8"}};
    ASSERT_EQ(document.spec.steps.size(), needs.size());
    for (std::size_t c = 0; c < needs.size(); ++c) {
        EXPECT_EQ(document.spec.steps[c].id, "s" + std::to_string(c));
        EXPECT_EQ(document.spec.steps[c].name, "Step " + std::to_string(c + 1));
        EXPECT_EQ(document.spec.steps[c].needs, needs[c]) << "s" << c;
    }
    EXPECT_EQ(document, WorkflowStudioSamples::layered(10, "g", 3)) << "a fresh source in every call";
    EXPECT_EQ(document.metadata.id, "g");
    EXPECT_EQ(document.metadata.name, "Generated graph · 10 steps");
    EXPECT_EQ(document.metadata.description, "Generated to exercise the canvas.");
    EXPECT_EQ(document.spec.triggers, std::vector<wf::WorkflowTrigger>{wf::ManualTrigger{}});

    const auto& steps = document.spec.steps;
    EXPECT_EQ(std::get<wf::ToolStep>(steps[0].kind).tool, "system.info");
    EXPECT_EQ(std::get<wf::SetStep>(steps[1].kind).values, (JSONValue::Object{{"v1", JSONValue(1)}}));
    EXPECT_EQ(std::get<wf::TransformStep>(steps[7].kind), (wf::TransformStep{"${{ 7 * 2 }}", std::nullopt}));
    EXPECT_EQ(std::get<wf::ToolStep>(steps[3].kind).tool, "system.powerState");
    EXPECT_TRUE(std::holds_alternative<wf::VerifyStep>(steps[9].kind));
    const auto none = WorkflowStudioSamples::layered(0, "empty", 0);
    EXPECT_TRUE(none.spec.steps.empty());
    EXPECT_EQ(none.metadata.name, "Generated graph · 0 steps");
    for (const auto& step : WorkflowStudioSamples::layered(5, "wide", 5).spec.steps)
        EXPECT_TRUE(step.needs.empty()) << step.id;
}

// The library rows and the run drawer say a time as the kit does: a time
// still to come is never "just now", however near.
TEST(StudioRulesTest, ATimeToComeIsNeverJustNow) {
    const Date now = Date::now();
    for (const double seconds : {-3600.0, -60.0, -59.9, 0.0, 0.2, 10.0, 59.0, 60.0}) {
        const std::string said = relativeOrNow(now.addingSeconds(seconds), now);
        EXPECT_EQ(said,
                  ui::Format::relative(now.addingSeconds(seconds), now, icu::Locale::getDefault()))
            << seconds;
        EXPECT_EQ(said == "just now", seconds <= 0 && seconds > -60) << seconds << ": " << said;
    }
}

TEST(StudioRulesTest, RunControlsAreCompactOnlyOnAMeasuredNarrowCanvas) {
    const struct {
        double width;
        bool compact;
    } cases[] = {{0, false}, {1, true}, {759, true}, {759.9, true}, {760, false}, {1400, false}};
    for (const auto& c : cases)
        EXPECT_EQ(isCompact({c.width, 500}), c.compact) << c.width;
}

// A popup opens under its button and stays inside the window: History sits
// near the right edge, the popover is wider than the room to its right.
TEST(StudioRulesTest, PopupsStayInsideTheWindow) {
    const QRect window(100, 50, 980, 620);
    const struct {
        const char* label;
        QRect anchor;
        QPoint expected;
    } rows[] = {
        {"room enough: at the button's left", {300, 90, 80, 28}, {300, 122}},
        {"near the right edge: moved left", {900, 90, 80, 28}, {100 + 980 - 8 - 611, 122}},
        {"wider than the window: at its left inset", {150, 90, 80, 28}, {108, 122}},
    };
    for (const auto& row : rows) {
        const QSize size = row.label[0] == 'w' ? QSize(2000, 420) : QSize(611, 420);
        EXPECT_EQ(popupPlace(row.anchor, size, window), row.expected) << row.label;
    }
}

TEST(StudioRulesTest, ConnectionsAndProblemsInWords) {
    const auto edge = [](EdgeKind kind, std::string label = {}) {
        return wf::WorkflowGraph::Edge{"e", "a", "out", "b", "in", kind, std::move(label)};
    };
    EXPECT_EQ(kindText(edge(EdgeKind::dependency)), "The second step waits for the first one to finish.");
    EXPECT_EQ(kindText(edge(EdgeKind::branch, "then")), "The second step runs only on the “then” branch.");
    EXPECT_EQ(kindText(edge(EdgeKind::branch)), "The second step runs only on the “” branch.");
    EXPECT_EQ(kindText(edge(EdgeKind::error)), "The second step runs only when the first one fails.");
    EXPECT_EQ(kindText(edge(EdgeKind::trigger)), "A trigger starts every step that needs nothing.");

    wf::WorkflowDiagnostic problem;
    problem.message = "needs an unknown step";
    EXPECT_EQ(problemText(problem), "needs an unknown step");
    problem.stepID = "fetch";
    EXPECT_EQ(problemText(problem), "fetch: needs an unknown step");
    EXPECT_EQ(errorsText(2), "2 errors");
    EXPECT_EQ(warningsText(1), "1 warning");
    EXPECT_EQ(graphSizeText(1, 1), "1 node · 1 connection");
    EXPECT_EQ(graphSizeText(0, 0), "0 nodes · 0 connections");
    EXPECT_EQ(selectionCountText(2), "2 nodes selected");
    EXPECT_EQ(noMatchText("  zz"), "Nothing matches “  zz”.");
}

// The tool layer records a refusal as "The user refused."; the outcome, the
// step's run section and the audit trail all say it to the person alike.
TEST(StudioRulesTest, ARefusalReadsTheSameWhereverThePersonSeesIt) {
    const auto inspector = [](const std::string& error) {
        StepRunInfo info;
        info.status = wf::StepStatus::notApproved;
        info.error = error;
        return QString::fromStdString(
            InspectorRules::runLines(info, false, false).error.value_or(""));
    };
    const auto audit = [](const std::string& detail) {
        return ui::AuditList::detailText(detail, "/home/bob");
    };
    const std::string bare = "filesystem.write was not approved. The user refused.";
    const std::string reasoned = "filesystem.write was not approved. The user refused: not now";
    const struct {
        const char* label;
        QString shown;
        const char* expected;
    } cases[] = {
        {"outcome", ui::runErrorText("step 'write' notApproved: " + bare),
         "Step “write” · Not approved: filesystem.write was not approved. You declined it."},
        {"run section", inspector(bare), "filesystem.write was not approved. You declined it."},
        {"run section with a reason", inspector(reasoned),
         "filesystem.write was not approved. You declined: not now"},
        {"audit trail", audit("The user refused."), "You declined it."},
        {"audit trail with a reason", audit("The user refused: in /home/bob/x"),
         "You declined: in ~/x"},
        {"nobody answered stays", audit("Nobody answered the approval request."),
         "Nobody answered the approval request."},
    };
    for (const auto& row : cases)
        EXPECT_EQ(row.shown, QString::fromUtf8(row.expected)) << row.label;
}

TEST(StudioRulesTest, ReturnAddsOnlyASingleEntryAndChangesAreTheWritingCalls) {
    ToolManifest tool;
    tool.identifier = "system.info";
    PaletteLists one;
    one.tools = {{"system", {tool}}};
    ASSERT_TRUE(one.onlyItem());
    EXPECT_EQ(std::get<ToolManifest>(*one.onlyItem()).identifier, "system.info");
    PaletteLists two = one;
    two.templates = {StepTemplate::set};
    EXPECT_FALSE(two.onlyItem()) << "a template and a tool";
    PaletteLists template_;
    template_.templates = {StepTemplate::set};
    ASSERT_TRUE(template_.onlyItem());
    EXPECT_EQ(std::get<StepTemplate>(*template_.onlyItem()), StepTemplate::set);
    EXPECT_FALSE(PaletteLists{}.onlyItem());

    const auto call = [](ToolStatus status, std::optional<ApprovalTier> tier, std::string summary) {
        ToolCallRecord record;
        record.status = status;
        record.tier = tier;
        record.summary = std::move(summary);
        return record;
    };
    RunReceipt receipt;
    receipt.toolCalls = {call(ToolStatus::succeeded, ApprovalTier::readOnly, "Read ~/a"),
                         call(ToolStatus::succeeded, ApprovalTier::reversibleWrite, "Created ~/b"),
                         call(ToolStatus::notApproved, ApprovalTier::reversibleWrite, "not approved"),
                         call(ToolStatus::succeeded, std::nullopt, "no tier"),
                         call(ToolStatus::succeeded, ApprovalTier::consequential, "Sent the mail")};
    EXPECT_EQ(runChanges(receipt), (std::vector<QString>{"Created ~/b", "Sent the mail"}));
}

class StudioRulesModelTest : public StudioTest {
protected:
    // Waits for the debounced diagnosis to settle on `errors` errors.
    void awaitErrors(std::size_t errors) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->errors().size() == errors; }, 30000));
    }
    void saveRun(const std::string& id, std::optional<std::string> workflowID) {
        RunRecord run;
        run.id = id;
        run.kind = "workflow";
        run.title = id;
        run.status = RunStatus::succeeded;
        run.queuedAt = Date::now();
        run.workflowID = std::move(workflowID);
        services->store().saveRun(run);
    }
    std::vector<std::pair<QString, bool>> checked;
    void watchRuns(StudioFollower& follower) {
        QObject::connect(&follower, &StudioFollower::runChecked, &follower,
                         [this](const QString& id, bool attached) { checked.emplace_back(id, attached); });
    }
};

TEST_F(StudioRulesModelTest, CentreStateFollowsLoadingDocumentAndErrors) {
    EXPECT_EQ(centreState(*model), CentreState::loading);
    reload();
    EXPECT_EQ(centreState(*model), CentreState::empty) << "an empty library";
    opened(twoSteps("a"));
    EXPECT_EQ(centreState(*model), CentreState::editing);
    await([&](auto done) { model->load("ghost", done); });
    EXPECT_EQ(centreState(*model), CentreState::loadError);
    EXPECT_EQ(inspectorTitle(*model), "Workflow settings");
    EXPECT_EQ(inspectorContent(*model), InspectorContent::nothing) << "no document, nothing selected";
}

TEST_F(StudioRulesModelTest, FollowerOpensNewSelectionsOnlyAndOnce) {
    store(twoSteps("a"));
    store(twoSteps("b"));
    app->setSelectedWorkflowID("b");
    StudioFollower follower(*model);
    follower.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->workflowID() == "b"; }, 30000))
        << "the first reload opens the initial selection";
    settle();

    QSignalSpy loads(model.get(), &WorkflowStudioModel::changed);
    const auto loadCount = [&] {
        return std::ranges::count_if(loads, [](const QList<QVariant>& args) {
            return args.at(0).value<Field>() == Field::geometry;
        });
    };
    app->setSelectedWorkflowID("b");
    app->setSelectedWorkflowID(std::nullopt);
    settle();
    EXPECT_EQ(model->workflowID(), "b") << "clearing or repeating the selection keeps it open";
    EXPECT_EQ(loadCount(), 0);

    // Opened from inside the studio: its write of the selection comes back
    // with the open id and loads nothing more.
    open("a");
    settle();
    EXPECT_EQ(app->selectedWorkflowID(), "a");
    EXPECT_EQ(loadCount(), 1);

    app->setSelectedWorkflowID("b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->workflowID() == "b"; }, 30000));
}

TEST_F(StudioRulesModelTest, FollowerFollowsOnlyRunsOfTheOpenWorkflowStillSelected) {
    saveRun("unowned", std::nullopt);
    saveRun("of-b", "b");
    StudioFollower follower(*model);
    watchRuns(follower);
    reload();

    // No workflow open and a run without one: both absent, so it is followed.
    app->setSelectedRunID("unowned");
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked.size() == 1; }, 30000));
    EXPECT_EQ(checked.back(), std::make_pair(QString("unowned"), true));
    EXPECT_EQ(model->activeRunID(), "unowned");
    model->detachRun();

    opened(twoSteps("a"));
    settle(); // the studio's own follow-ups to the open adopt nothing after this
    ASSERT_FALSE(model->activeRunID());
    saveRun("of-a", "a"); // after opening, so the studio does not adopt it as the newest
    app->setSelectedRunID("of-b");
    app->setSelectedRunID("missing");
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked.size() == 3; }, 30000));
    EXPECT_FALSE(model->activeRunID()) << "another workflow's run and an unknown id change nothing: "
                                        << model->activeRunID().value_or("");
    EXPECT_EQ(model->workflowID(), "a");

    // Overtaken before the store answered: the earlier selection attaches nothing.
    app->setSelectedRunID("of-a");
    app->setSelectedRunID("of-b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked.size() == 5; }, 30000));
    EXPECT_FALSE(model->activeRunID());

    app->setSelectedRunID("of-a");
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked.size() == 6; }, 30000));
    EXPECT_EQ(model->activeRunID(), "of-a");
}

TEST_F(StudioRulesModelTest, ToolbarEnablesWhatTheDocumentAllows) {
    opened(twoSteps("a"));
    ToolbarState clean = toolbarState(*model);
    EXPECT_EQ(clean.title, "Workflow a");
    EXPECT_EQ(clean.version, "Version 1");
    EXPECT_FALSE(clean.dirty);
    EXPECT_FALSE(clean.saveEnabled);
    EXPECT_FALSE(clean.undoEnabled);
    EXPECT_FALSE(clean.duplicateEnabled);
    EXPECT_FALSE(clean.deleteEnabled) << "nothing selected";
    EXPECT_FALSE(clean.drawerToggleShown) << "no followed run";

    auto broken = *model->document();
    broken.spec.steps[1].needs = {"ghost"};
    model->apply(broken);
    awaitErrors(1);
    ToolbarState state = toolbarState(*model);
    EXPECT_TRUE(state.dirty);
    EXPECT_TRUE(state.undoEnabled);
    EXPECT_FALSE(state.saveEnabled);
    EXPECT_EQ(state.saveHelp, "Fix the errors before saving");
    model->undo();
    describe("fixed");
    awaitErrors(0);
    state = toolbarState(*model);
    EXPECT_TRUE(state.saveEnabled);
    EXPECT_EQ(state.saveHelp, "Save a new version");

    // Only a connection selected: it can be deleted, not duplicated or grouped.
    model->setSelectedEdgeID(model->graph().edges.front().id);
    state = toolbarState(*model);
    EXPECT_TRUE(state.deleteEnabled);
    EXPECT_FALSE(state.duplicateEnabled);

    // While the save runs, Save stays off though the document is still dirty.
    std::optional<ToolbarState> whileSaving;
    QObject::connect(model.get(), &WorkflowStudioModel::changed, model.get(), [&](Field field) {
        if (field == Field::isSaving && model->isSaving())
            whileSaving = toolbarState(*model);
    });
    EXPECT_TRUE(awaitResult([&](auto done) { model->save(false, done); }));
    ASSERT_TRUE(whileSaving);
    EXPECT_TRUE(whileSaving->saving);
    EXPECT_TRUE(whileSaving->dirty);
    EXPECT_FALSE(whileSaving->saveEnabled);
    EXPECT_EQ(toolbarState(*model).version, "Version 2");
}

TEST_F(StudioRulesModelTest, InspectorPicksItsEditorFromTheSelection) {
    auto document = twoSteps("a");
    document.spec.triggers = {wf::ManualTrigger{}, wf::ManualTrigger{}};
    opened(document);
    const struct {
        const char* label;
        std::set<std::string> selection;
        std::optional<std::string> edge;
        QString title;
        InspectorContent content;
    } cases[] = {
        {"nothing", {}, std::nullopt, "Workflow settings", InspectorContent::settings},
        {"one step", {"first"}, std::nullopt, "Step", InspectorContent::step},
        {"one trigger", {"trigger:0"}, std::nullopt, "Workflow settings", InspectorContent::settings},
        {"two triggers", {"trigger:0", "trigger:1"}, std::nullopt, "Selection", InspectorContent::selection},
        {"a trigger connection", {}, "trigger:trigger:0->first", "Connection", InspectorContent::connection},
        {"a vanished connection", {}, "gone", "Connection", InspectorContent::settings},
    };
    for (const auto& c : cases) {
        model->setSelection(c.selection);
        model->setSelectedEdgeID(c.edge);
        EXPECT_EQ(inspectorTitle(*model), c.title) << c.label;
        EXPECT_EQ(inspectorContent(*model), c.content) << c.label;
    }
    model->setSelection({"trigger:0", "trigger:1"});
    EXPECT_TRUE(toolbarState(*model).deleteEnabled);
    EXPECT_FALSE(toolbarState(*model).duplicateEnabled) << "triggers are no steps";
    model->setSelection({});
    model->setSelectedEdgeID("trigger:trigger:0->first");
    ASSERT_TRUE(inspectedEdge(*model));
    EXPECT_EQ(inspectedEdge(*model)->kind, EdgeKind::trigger);
}

TEST_F(StudioRulesModelTest, StripLeadsWithTheFirstErrorBeforeAnyWarning) {
    opened(twoSteps("a"));
    EXPECT_FALSE(firstProblem(*model));
    auto document = *model->document();
    document.spec.steps[1].needs = {"ghost"};
    model->apply(document);
    awaitErrors(1);
    const auto problem = firstProblem(*model);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->severity, wf::WorkflowDiagnostic::Severity::error);
    EXPECT_EQ(problem->stepID, "second");
}

TEST_F(StudioRulesModelTest, PaletteListsFollowTheQueryAndTheLibrary) {
    opened(twoSteps("a"));
    PaletteLists all = paletteLists(*model, "");
    EXPECT_EQ(all.templates.size(), 13u) << "no other workflow to run as a sub-workflow";
    EXPECT_EQ(all.profiles, model->agents());
    ASSERT_FALSE(all.tools.empty());
    for (std::size_t i = 1; i < all.tools.size(); ++i)
        EXPECT_LT(all.tools[i - 1].first, all.tools[i].first) << "families by code point";
    for (const auto& [family, tools] : all.tools)
        EXPECT_TRUE(std::ranges::is_sorted(tools, {}, &ToolManifest::identifier)) << family;

    store(twoSteps("b"));
    reload();
    EXPECT_EQ(paletteLists(*model, "").templates.size(), 14u);

    ASSERT_FALSE(model->agents().empty());
    EXPECT_EQ(paletteLists(*model, "agent").profiles, model->agents()) << "every profile is an agent";

    const PaletteLists tools = paletteLists(*model, "system info");
    EXPECT_TRUE(tools.templates.empty());
    EXPECT_TRUE(tools.profiles.empty());
    ASSERT_EQ(tools.tools.size(), 1u);
    EXPECT_EQ(tools.tools[0].first, "system");
    EXPECT_EQ(paletteLists(*model, "info system").tools, tools.tools) << "words in any order";
    EXPECT_TRUE(paletteLists(*model, "  zzqx").isEmpty());
}

} // namespace
} // namespace tarq::features::workflow::test
