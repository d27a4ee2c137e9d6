#include "features/workflow/tests/StudioFixture.h"

#include "features/workflow/ArgumentForm.h"
#include "features/workflow/CanvasScene.h"

#include "workflow/graph/WorkflowEdit.h"

namespace tarq::features::workflow::test {
namespace {

using tarq::workflow::ToolStep;
using tarq::workflow::WorkflowDiagnostic;
using tarq::workflow::WorkflowGraph;

// How often the field was announced since the spy began.
int announced(const QSignalSpy& spy, Field field) {
    int count = 0;
    for (const auto& arguments : spy)
        if (arguments.at(0).value<Field>() == field)
            ++count;
    return count;
}

TEST_F(StudioTest, StartsWithNothingOpenAndThePlaceholderGraph) {
    EXPECT_FALSE(model->document());
    EXPECT_FALSE(model->isDirty());
    EXPECT_TRUE(model->selectedStepIDs().empty());
    EXPECT_FALSE(model->inspectedStep());
    EXPECT_EQ(model->viewport().zoom, 1.0);
    EXPECT_TRUE(model->needsFit());
    EXPECT_EQ(model->runKind(), RunKind::run);
    EXPECT_EQ(model->storedFormat(), WorkflowFormat::yaml);
    EXPECT_EQ(model->graph(), WorkflowGraph(WorkflowStudioModel::placeholderDocument()));
    EXPECT_EQ(WorkflowStudioModel::placeholderDocument().metadata.id, "empty");
    // Run kinds read back only from their exact raw texts.
    EXPECT_EQ(runKindFromRawValue("dryRun"), RunKind::dryRun);
    EXPECT_EQ(runKindFromRawValue("Run"), std::nullopt);
    EXPECT_EQ(runKindFromRawValue("dry-run"), std::nullopt);
}

TEST_F(StudioTest, SelectionAnnouncesRealChangesAndNodesDeselectTheConnection) {
    opened(twoSteps("a"));
    const auto edge = model->graph().edges.front().id;
    model->setSelection({"first"});
    model->setSelectedEdgeID(edge);
    QSignalSpy spy(model.get(), &WorkflowStudioModel::changed);

    model->setSelection({"first"});
    EXPECT_EQ(spy.count(), 0) << "the same set is stored silently";
    EXPECT_EQ(model->selectedEdgeID(), edge);

    model->setSelection({});
    EXPECT_EQ(model->selectedEdgeID(), edge) << "clearing the nodes keeps the connection";
    model->setSelection({"second"});
    EXPECT_EQ(model->selectedEdgeID(), std::nullopt);
    EXPECT_EQ(announced(spy, Field::selection), 2);
    EXPECT_EQ(announced(spy, Field::selectedEdgeID), 1);
}

TEST_F(StudioTest, DerivedSelectionFollowsDocumentOrderAndSkipsTriggers) {
    auto doc = twoSteps("a");
    doc.spec.triggers.push_back(tarq::workflow::ManualTrigger{});
    opened(doc);
    model->setSelection({"trigger:0"});
    EXPECT_FALSE(model->inspectedStep());
    EXPECT_TRUE(model->selectedStepIDs().empty());
    model->setSelection({"second", "first", "trigger:0"});
    EXPECT_EQ(model->selectedStepIDs(), (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(model->inspectedStep());
    model->setSelection({"second"});
    ASSERT_TRUE(model->inspectedStep());
    EXPECT_EQ(model->inspectedStep()->step.id, "second");
}

TEST_F(StudioTest, ValidatedEditsRefuseWithTheirTexts) {
    opened(twoSteps("a"));
    const auto before = *model->document();
    const auto unknownTool = [](const WorkflowDocument& document) {
        return tarq::workflow::WorkflowEdit::updateStep("first", document, [](WorkflowStep& step) {
            step.kind = ToolStep{"nope.missing", {}};
        });
    };

    // The edited step's error is told bare; another step's carries its id.
    const auto own = model->performValidated("first", unknownTool);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->find("(step"), std::string::npos) << *own;
    const auto other = model->performValidated("second", unknownTool);
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, *own + " (step first)");

    // A failing edit returns its own text; a structural error its message.
    EXPECT_EQ(model->update("first", [](WorkflowStep&) { throw std::runtime_error("No way."); }),
              "No way.");
    const auto structural =
        model->update("second", [](WorkflowStep& step) { step.needs = {"ghost"}; });
    ASSERT_TRUE(structural);
    EXPECT_NE(structural->find("ghost"), std::string::npos) << *structural;

    // Nothing of this reached the document, the history or editMessage.
    model->setEditMessage("kept");
    EXPECT_EQ(model->performValidated("first", [](const WorkflowDocument& d) { return d; }),
              std::nullopt);
    EXPECT_EQ(*model->document(), before);
    EXPECT_TRUE(model->undoStack().empty());
    EXPECT_EQ(model->editMessage(), "kept");

    // A document that already has the error takes further edits.
    model->apply(unknownTool(*model->document()));
    EXPECT_EQ(model->editMessage(), std::nullopt) << "an applied edit clears the message";
    EXPECT_EQ(model->setField("second", tarq::workflow::StepField::Name{"Second"}), std::nullopt);
    EXPECT_EQ(model->undoStack().size(), 2u);
}

TEST_F(StudioTest, NoDocumentMeansNoEdit) {
    bool called = false;
    EXPECT_EQ(model->performValidated(std::nullopt,
                                      [&](const WorkflowDocument& d) {
                                          called = true;
                                          return d;
                                      }),
              std::nullopt);
    EXPECT_FALSE(called);
}

TEST_F(StudioTest, UndoKeepsTwoHundredStepsAndANewEditDropsRedo) {
    opened(twoSteps("a"));
    model->setSelection({"first"});
    for (int i = 1; i <= 201; ++i)
        describe(std::to_string(i));
    EXPECT_EQ(model->undoStack().size(), 200u);
    while (!model->undoStack().empty())
        model->undo();
    EXPECT_EQ(model->document()->metadata.description, "1") << "the first state is gone";
    EXPECT_EQ(model->redoStack().size(), 200u);
    model->undo();
    EXPECT_EQ(model->document()->metadata.description, "1") << "an empty stack changes nothing";

    model->redo();
    EXPECT_EQ(model->document()->metadata.description, "2");
    describe("new");
    EXPECT_TRUE(model->redoStack().empty());
}

TEST_F(StudioTest, UndoRestoresTheSelectionAndEditsPruneSelectionAndBreakpoints) {
    opened(twoSteps("a"));
    EXPECT_FALSE(model->isDirty());
    model->setSelection({"second"});
    model->toggleBreakpoint("second");
    model->setSelectedEdgeID(model->graph().edges.front().id);
    const auto removed = tarq::workflow::WorkflowEdit::removeStep("second", *model->document());
    model->apply(removed);
    EXPECT_TRUE(model->isDirty());
    EXPECT_TRUE(model->selection().empty());
    EXPECT_TRUE(model->breakpoints().empty());
    EXPECT_EQ(model->selectedEdgeID(), std::nullopt);

    model->undo();
    EXPECT_EQ(model->selection(), std::set<std::string>{"second"});
    EXPECT_FALSE(model->isDirty()) << "equal documents are clean again";
    model->redo();
    EXPECT_TRUE(model->selection().empty());
}

TEST_F(StudioTest, DiagnosesTheDocumentAfterEditsSettle) {
    opened(twoSteps("a"));
    EXPECT_TRUE(model->errors().empty());
    QSignalSpy spy(model.get(), &WorkflowStudioModel::changed);
    // A burst: only the last state is diagnosed.
    for (int i = 0; i < 5; ++i)
        describe(std::to_string(i));
    model->apply(tarq::workflow::WorkflowEdit::updateStep(
        "first", *model->document(), [](WorkflowStep& step) {
            step.kind = ToolStep{"nope.missing", {}};
        }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return announced(spy, Field::diagnostics) > 0; }, 30000));
    EXPECT_EQ(announced(spy, Field::diagnostics), 1);
    ASSERT_FALSE(model->errors().empty());
    EXPECT_EQ(model->diagnostics("first").size(), model->errors().size());

    model->undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->errors().empty(); }, 30000));
    EXPECT_TRUE(std::ranges::none_of(model->diagnostics(), [](const WorkflowDiagnostic& d) {
        return d.stepID == "first" && d.severity == WorkflowDiagnostic::Severity::error;
    }));

    // A result for a document edited while it was diagnosed is dropped.
    model->redo();
    await([&](auto done) {
        model->refreshDiagnostics(done);
        model->undo();
    });
    EXPECT_TRUE(model->errors().empty());

    // With nothing open the list empties without asking the service.
    model->redo();
    await([&](auto done) { model->refreshDiagnostics(done); });
    ASSERT_FALSE(model->errors().empty());
    open(std::nullopt);
    EXPECT_TRUE(model->diagnostics().empty());
    bool done = false;
    model->refreshDiagnostics([&] { done = true; });
    EXPECT_TRUE(done) << "at once";
}

TEST_F(StudioTest, ViewportCommands) {
    // A fit asked for before the canvas has a size waits for it.
    opened(twoSteps("a"));
    model->fitForReading();
    EXPECT_TRUE(model->needsFit());
    model->setCanvasSize({1000, 800});
    model->fitForReading();
    EXPECT_FALSE(model->needsFit());
    EXPECT_EQ(model->viewport().zoom, 1.0) << "a small graph is never enlarged";
    const auto bounds = model->geometry().bounds;
    EXPECT_DOUBLE_EQ(model->viewport().offset.dx, (1000 - bounds.width) / 2 - bounds.minX());

    // A wide graph keeps the reading zoom, its left edge 32 points in.
    model->setCanvasSize({300, 800});
    model->fitForReading();
    EXPECT_DOUBLE_EQ(model->viewport().zoom, 0.62);
    EXPECT_DOUBLE_EQ(model->viewport().offset.dx, 32 - bounds.minX() * 0.62);
    EXPECT_DOUBLE_EQ(model->viewport().offset.dy,
                     (800 - bounds.height * 0.62) / 2 - bounds.minY() * 0.62);

    // Zooming keeps the middle of the view in place and stays within 0.1 to 2.5.
    const auto centreCanvas = [&] {
        const auto v = model->viewport();
        return std::pair((150 - v.offset.dx) / v.zoom, (400 - v.offset.dy) / v.zoom);
    };
    const auto centre = centreCanvas();
    for (const auto& [factor, expected] : {std::pair(4.0, 2.48), {2.0, 2.5}, {0.01, 0.1}}) {
        model->zoom(factor);
        EXPECT_NEAR(model->viewport().zoom, expected, 1e-9) << factor;
        EXPECT_NEAR(centreCanvas().first, centre.first, 1e-6);
        EXPECT_NEAR(centreCanvas().second, centre.second, 1e-6);
    }
    model->resetZoom();
    EXPECT_NEAR(model->viewport().zoom, 1.0, 1e-9);

    // An exact fit asked for without a size comes when the size does.
    model->setCanvasSize({0, 0});
    model->zoomToFit();
    EXPECT_TRUE(model->needsFit());
    EXPECT_TRUE(model->fitExactly());
    model->setCanvasSize({300, 800});
    model->fitForReading();
    EXPECT_LT(model->viewport().zoom, 0.62) << "no reading floor";
    EXPECT_FALSE(model->fitExactly());

    // Focusing a step selects and reveals it; an unknown id changes nothing.
    const auto viewport = model->viewport();
    model->focus("ghost");
    EXPECT_TRUE(model->selection().empty());
    EXPECT_EQ(model->viewport(), viewport);
    model->focus("second");
    EXPECT_EQ(model->selection(), std::set<std::string>{"second"});
}

TEST_F(StudioTest, SceneCopiesWhatTheCanvasDraws) {
    opened(twoSteps("a"));
    model->setSelection({"second"});
    model->toggleBreakpoint("first");
    model->apply(tarq::workflow::WorkflowEdit::updateStep(
        "first", *model->document(),
        [](WorkflowStep& step) { step.kind = ToolStep{"nope.missing", {}}; }));
    await([&](auto done) { model->refreshDiagnostics(done); });
    ASSERT_FALSE(model->errors().empty());

    const CanvasConnection band{{10, 20}, {30, 40}};
    const CanvasRect marquee{0, 0, 50, 60};
    const CanvasScene scene = model->scene(band, marquee);
    EXPECT_EQ(scene.graph, model->graph());
    EXPECT_EQ(scene.geometry, model->geometry());
    EXPECT_EQ(scene.selection, std::set<std::string>{"second"});
    EXPECT_EQ(scene.breakpoints, std::set<std::string>{"first"}) << "shown without a run";
    EXPECT_EQ(scene.errorSteps, std::set<std::string>{"first"});
    EXPECT_TRUE(scene.stepInfo.empty() && scene.waiting.empty() && scene.pausedAt.empty());
    EXPECT_EQ(scene.connection, band);
    EXPECT_EQ(scene.marquee, marquee);
    EXPECT_TRUE(scene.interactive);
    EXPECT_EQ(model->scene(band, marquee), scene) << "no change, equal scenes";
    EXPECT_EQ(model->scene().connection, std::nullopt);
}

// The canvas holds the shared scene it shows and compares it with the next
// by address: a held scene never changes, and each one taken is the scene
// derived afresh.
TEST_F(StudioTest, SharedScenesStayAsTakenAndFollowEveryChange) {
    opened(twoSteps("a"));
    const CanvasConnection band{{10, 20}, {30, 40}};
    EXPECT_EQ(model->sharedScene(), model->sharedScene()) << "nothing changed: the same scene";
    const auto addThird = [&] {
        const auto refusal = model->updateDocument([](WorkflowDocument& document) {
            document.spec.steps.push_back(setStep("third", {"second"}));
        });
        EXPECT_EQ(refusal, std::nullopt);
    };
    const CanvasViewport panned{.zoom = 0.5, .offset = {30, 40}};
    const std::vector<std::pair<std::string, std::function<void()>>> changes{
        {"a step added", addThird},
        {"selected", [&] { model->select("third", false); }},
        {"a breakpoint", [&] { model->toggleBreakpoint("first"); }},
        {"undone", [&] { model->undo(); }},
        {"redone", [&] { model->redo(); }},
        {"panned", [&] { model->setViewport(panned); }},
        {"described, same graph", [&] { describe("Only the text"); }},
        {"diagnosed", [&] { await([&](auto done) { model->refreshDiagnostics(done); }); }},
        {"reloaded", [&] { reload("a"); }},
    };
    for (const auto& [label, change] : changes) {
        const auto held = model->sharedScene();
        const CanvasScene asTaken = *held;
        change();
        EXPECT_EQ(*held, asTaken) << label << ": a held scene changed";
        for (const auto& connection : {std::optional<CanvasConnection>(), std::optional(band)}) {
            const auto taken = model->sharedScene(connection);
            EXPECT_EQ(*taken, model->scene(connection)) << label;
            EXPECT_EQ(&taken->graph, &model->graph()) << label;
        }
    }
}

// A file tool chosen in the inspector starts with an empty path, and a path
// may be cleared there: both edits stand, the problem list names the step,
// and the save a run starts with refuses it.
TEST_F(StudioTest, AnEmptyRequiredPathIsAnErrorOfItsStep) {
    opened(twoSteps("a"));
    model->apply(tarq::workflow::WorkflowEdit::updateStep(
        "first", *model->document(),
        [](WorkflowStep& step) { step.kind = ToolStep{"system.info", {}}; }));
    const auto errors = [&] {
        await([&](auto done) { model->refreshDiagnostics(done); });
        std::vector<std::string> texts;
        for (const auto& error : model->errors())
            texts.push_back(error.stepID.value_or("-") + ": " + error.message);
        return texts;
    };
    const std::vector<std::string> blank{
        "first: tool 'filesystem.write' requires argument 'path', which is empty"};

    EXPECT_EQ(model->setTool("first", "filesystem.write"), std::nullopt);
    EXPECT_EQ(std::get<ToolStep>(model->document()->step("first")->kind).tool,
              "filesystem.write");
    EXPECT_EQ(errors(), blank);

    const auto path = [&] {
        for (const auto& manifest : model->manifests())
            if (manifest.identifier == "filesystem.write")
                for (const auto& field : ArgumentForm::fields(manifest.inputSchema))
                    if (field.name == "path")
                        return field;
        throw std::runtime_error("filesystem.write has no path");
    }();
    EXPECT_EQ(model->setArgument("first", path, "/tmp/out.txt"), std::nullopt);
    EXPECT_EQ(errors(), std::vector<std::string>{});
    for (const char* cleared : {"", " \t "}) {
        EXPECT_EQ(model->setArgument("first", path, "/tmp/out.txt"), std::nullopt);
        EXPECT_EQ(model->setArgument("first", path, cleared), std::nullopt);
        EXPECT_EQ(errors(), blank) << "cleared to \"" << cleared << "\"";
    }
    EXPECT_FALSE(awaitResult([&](auto done) { model->save(false, done); }));
    EXPECT_EQ(model->editMessage(), "Fix the errors before saving.");
}

} // namespace
} // namespace tarq::features::workflow::test
