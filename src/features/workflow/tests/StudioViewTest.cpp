#include "features/workflow/studio/DraftSheet.h"
#include "features/workflow/studio/HistoryPopover.h"
#include "features/workflow/studio/InspectorPane.h"
#include "features/workflow/studio/LossSheet.h"
#include "features/workflow/studio/PaletteView.h"
#include "features/workflow/studio/PermissionReviewSheet.h"
#include "features/workflow/studio/StudioToolbar.h"
#include "features/workflow/studio/StudioWidgets.h"
#include "features/workflow/studio/TemplateGallery.h"
#include "features/workflow/studio/ValidationStrip.h"
#include "features/workflow/studio/WorkflowStudioSamples.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "features/workflow/inspector/WorkflowSettingsPane.h"
#include "features/workflow/tests/StudioFixture.h"

#include "ui/Background.h"
#include "ui/tests/Shots.h"
#include "ui/tests/WindowActivation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>

namespace tarq::features::workflow::test {
namespace {

namespace wf = tarq::workflow;

class StudioViewTest : public StudioTest {
protected:
    // A stored workflow with a comment, so saving from the graph rewrites it.
    void openedWithComment(const WorkflowDocument& document) {
        store("# kept by hand\n" + WorkflowCodec::emit(document, WorkflowFormat::yaml));
        reload(document.metadata.id);
        ASSERT_TRUE(model->document());
        ASSERT_FALSE(model->lossNotes().empty());
    }
    static QString centre(StudioContent& content) {
        return content.findChild<QStackedWidget*>("workflow.centre")->currentWidget()->objectName();
    }
    void awaitErrors(std::size_t errors) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->errors().size() == errors; }, 30000));
    }
    WorkflowStudioModel& freshModel() {
        extra.push_back(std::make_unique<WorkflowStudioModel>(
            StudioServices{*app, services->workflows(), services->executor(), services->agents(),
                           services->store(), services->runs()}));
        return *extra.back();
    }
    std::vector<std::unique_ptr<WorkflowStudioModel>> extra;
    ~StudioViewTest() override {
        ui::backgroundPool().waitForDone();
        extra.clear();
    }
};

TEST_F(StudioViewTest, RendersEveryStateInBothAppearances) {
    const QSize size(1280, 800);
    const auto shot = [&](const std::string& name, WorkflowStudioModel& studio, const QString& page) {
        ui::test::renderBoth("workflow-studio-" + name, size, [&]() -> QWidget* {
            auto* content = new StudioContent(studio);
            content->setMinimumSize(size);
            EXPECT_EQ(centre(*content), page) << name;
            return content;
        });
    };
    ui::test::renderBoth("workflow-studio-loading", size, [&]() -> QWidget* {
        auto* content = new StudioContent(freshModel());
        content->setMinimumSize(size);
        EXPECT_EQ(centre(*content), "workflow.loading");
        return content;
    });
    reload();
    shot("empty", *model, "workflow.empty");
    {
        StudioContent content(*model);
        auto* title = content.findChild<QWidget*>("workflow.empty")->findChild<QLabel*>("empty.title");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), "Build an automation as a graph");
    }
    await([&](auto done) { model->load("ghost", done); });
    shot("load-error", *model, "workflow.loadError");
    {
        StudioContent content(*model);
        auto* banner = content.findChild<QWidget*>("workflow.loadError.banner");
        ASSERT_NE(banner, nullptr);
        EXPECT_TRUE(banner->findChild<QLabel*>() != nullptr);
    }

    openedWithComment(WorkflowStudioSamples::layered(12, "sample", 4));
    ui::test::renderBoth("workflow-loss-sheet", {LossSheet::kWidth, 340}, [&]() -> QWidget* {
        return new LossSheet(*model);
    });
    shot("editing", *model, "workflow.editing");
    model->setSelection({"s5"});
    shot("editing-step", *model, "workflow.editing");

    // Unsaved edits and a newer version stored elsewhere: the banner.
    describe("mine");
    auto theirs = *model->savedDocument();
    theirs.metadata.description = "theirs";
    store(theirs);
    reload();
    ASSERT_TRUE(model->newerVersionAvailable());
    shot("newer", *model, "workflow.editing");
    await([&](auto done) { model->revert(done); });

    // A refused edit, and problems listed under the canvas.
    auto broken = *model->document();
    broken.spec.steps[6].needs = {"ghost"};
    broken.spec.steps[7].needs = {"ghost"};
    model->apply(broken);
    awaitErrors(2);
    model->connect("s5", "out", "s1");
    ASSERT_TRUE(model->editMessage());
    shot("refused", *model, "workflow.editing");
    ui::test::renderBoth("workflow-studio-problems", size, [&]() -> QWidget* {
        auto* content = new StudioContent(*model);
        content->setMinimumSize(size);
        model->setEditMessage(std::nullopt);
        content->findChild<ValidationStrip*>()->setExpanded(true);
        return content;
    });
    model->undo();

    ui::test::renderBoth("workflow-palette", PaletteView::kSize, [&]() -> QWidget* {
        return new PaletteView(*model);
    });
    ui::test::renderBoth("workflow-palette-nothing", PaletteView::kSize, [&]() -> QWidget* {
        auto* palette = new PaletteView(*model);
        palette->search()->setText("  zzqx");
        EXPECT_EQ(palette->findChild<QLabel*>("workflow.palette.none")->text(), "Nothing matches “  zzqx”.");
        return palette;
    });
}

TEST_F(StudioViewTest, PreviewHooksBuildEveryStudioSheetOverSampleData) {
    openedWithComment(WorkflowStudioSamples::layered(12, "sample", 4));
    const auto sized = [](QWidget* view, QSize size) {
        view->setMinimumSize(size);
        return view;
    };
    ui::test::renderBoth("workflow-hook-templates", {900, 640}, [&]() -> QWidget* {
        auto* view = model->templateGalleryView();
        EXPECT_NE(qobject_cast<TemplateGallery*>(view), nullptr);
        return sized(view, {900, 640});
    });
    for (const bool dryRun : {false, true}) {
        ui::test::renderBoth(dryRun ? "workflow-hook-review-dry" : "workflow-hook-review", {620, 560},
                             [&]() -> QWidget* {
                                 auto* view = model->permissionReviewView(dryRun);
                                 auto* sheet = qobject_cast<PermissionReviewSheet*>(view);
                                 EXPECT_NE(sheet, nullptr);
                                 if (sheet)
                                     EXPECT_EQ(sheet->kind(), dryRun ? RunKind::dryRun : RunKind::run);
                                 return sized(view, {620, 560});
                             });
    }
    ui::test::renderBoth("workflow-hook-history", {420, 480}, [&]() -> QWidget* {
        auto* view = model->historyView();
        EXPECT_NE(qobject_cast<HistoryPopover*>(view), nullptr);
        return sized(view, {420, 480});
    });
    ui::test::renderBoth("workflow-hook-generate", {720, 560}, [&]() -> QWidget* {
        auto* view = model->generateView();
        EXPECT_NE(qobject_cast<GenerateSheet*>(view), nullptr);
        return sized(view, {720, 560});
    });
}

TEST_F(StudioViewTest, InspectorKeepsItsEditorUntilTheStepOrWorkflowChanges) {
    opened(twoSteps("a"));
    StudioContent content(*model);
    auto* pane = content.findChild<InspectorPane*>();
    ASSERT_NE(pane, nullptr);
    QPointer<QWidget> settings = pane->editor();
    ASSERT_TRUE(qobject_cast<WorkflowSettingsPane*>(settings.data()));
    describe("edited");
    EXPECT_EQ(pane->editor(), settings.data()) << "same metadata id: the pane stays";

    model->setSelection({"first"});
    QPointer<QWidget> step = pane->editor();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->objectName(), "workflow.inspector.step");
    EXPECT_EQ(pane->findChild<QLabel*>("workflow.inspector.title")->text(), "Step");
    describe("edited again");
    EXPECT_EQ(pane->editor(), step.data());
    EXPECT_TRUE(pane->findChild<QWidget*>("workflow.inspector.showSettings")->isVisibleTo(pane));
    ASSERT_FALSE(model->rename("first", "start"));
    EXPECT_NE(pane->editor(), step.data()) << "a renamed step is another identity";

    model->setSelection({"start", "second"});
    EXPECT_EQ(pane->findChild<QLabel*>("workflow.inspector.selection.count")->text(), "2 nodes selected");
    EXPECT_FALSE(pane->findChild<QWidget*>("workflow.inspector.showSettings")->isVisibleTo(pane));
    pane->findChild<QAbstractButton*>("workflow.inspector.delete")->click();
    EXPECT_EQ(model->document()->spec.steps.size(), 0u);
}

TEST_F(StudioViewTest, InspectorShowsAnotherStepAsIfBuiltAnew) {
    opened(twoSteps("a"));
    ASSERT_EQ(model->setField("second", wf::StepField::Name{"Later"}), std::nullopt);
    StudioContent content(*model);
    auto* pane = content.findChild<InspectorPane*>();
    const auto field = [pane](const QString& name) -> CommitField& {
        for (auto* each : pane->findChildren<CommitField*>())
            if (each->editor()->objectName() == name && each->isVisibleTo(pane))
                return *each;
        throw std::runtime_error("no field " + name.toStdString());
    };
    const auto typed = [](CommitField& into, const QString& text) {
        qobject_cast<QLineEdit*>(into.editor())->setText(text);
    };
    model->setSelection({"first"});
    typed(field("workflow.inspector.id"), "second");
    field("workflow.inspector.id").apply();
    ASSERT_TRUE(field("workflow.inspector.id").error()) << "an identifier already used";
    typed(field("workflow.inspector.when"), "${{ true }}");
    const auto timeLimit = [pane]() -> CommitField& {
        return pane->findChild<NumberField*>("workflow.inspector.timeout")->field();
    };
    typed(timeLimit(), "soon");
    timeLimit().apply();
    ASSERT_TRUE(timeLimit().error()) << "not a number";
    const auto undo = model->undoStack().size();

    model->setSelection({"second"});
    EXPECT_EQ(model->document()->step("first")->when, "${{ true }}") << "the left step's text, once";
    EXPECT_EQ(model->undoStack().size(), undo + 1);
    EXPECT_EQ(field("workflow.inspector.id").text(), "second");
    EXPECT_FALSE(field("workflow.inspector.id").error()) << "the refusal belonged to the left step";
    EXPECT_EQ(field("workflow.inspector.name").text(), "Later");
    EXPECT_EQ(field("workflow.inspector.when").text(), "");
    EXPECT_EQ(timeLimit().text(), "") << "both steps have none, and what was refused goes";
    EXPECT_FALSE(timeLimit().error());
    typed(field("workflow.inspector.name"), "Last");
    field("workflow.inspector.name").apply();
    EXPECT_EQ(model->document()->step("second")->name, "Last") << "edits reach the shown step";
    EXPECT_EQ(model->document()->step("first")->name, std::nullopt);

    model->setSelection({"first"});
    EXPECT_EQ(field("workflow.inspector.when").text(), "${{ true }}");
    EXPECT_EQ(field("workflow.inspector.name").text(), "");
}

TEST_F(StudioViewTest, PanesFollowTheirFlagsAndTheDocument) {
    opened(twoSteps("a"));
    StudioContent content(*model);
    content.resize(1200, 800);
    content.show();
    auto* inspector = content.findChild<InspectorPane*>();
    EXPECT_TRUE(inspector->isVisible());
    content.setShowInspector(false);
    open(std::nullopt);
    open("a");
    EXPECT_FALSE(inspector->isVisible()) << "the flag outlives the document";
    content.setShowInspector(true);
    EXPECT_TRUE(inspector->isVisible());
    open(std::nullopt);
    EXPECT_FALSE(inspector->isVisible()) << "no document, no inspector";
    EXPECT_EQ(centre(content), "workflow.empty");

    auto* browse = content.findChild<QWidget*>("workflow.empty")->findChild<QAbstractButton*>("empty.action");
    ASSERT_NE(browse, nullptr);
    EXPECT_EQ(browse->text(), "Browse templates");
    browse->click();
    ASSERT_TRUE(model->showTemplates());
    auto* sheet = content.findChild<QDialog*>("workflow.templates");
    ASSERT_NE(sheet, nullptr);
    sheet->reject();
    EXPECT_FALSE(model->showTemplates()) << "closing the sheet clears its flag";

    model->setRunRequest(RunKind::dryRun);
    ASSERT_NE(content.findChild<QDialog*>("workflow.review"), nullptr);
    content.findChild<QDialog*>("workflow.review")->reject();
    EXPECT_FALSE(model->runRequest());
}

TEST_F(StudioViewTest, StripListsProblemsAndFocusesTheirSteps) {
    opened(twoSteps("a"));
    ValidationStrip strip(*model);
    strip.resize(900, 200);
    strip.show();
    EXPECT_EQ(strip.findChild<QLabel*>("workflow.validation.size")->text(), "2 nodes · 1 connection");
    auto* summary = strip.findChild<QAbstractButton*>("workflow.validation.summary");
    EXPECT_FALSE(summary->isEnabled()) << "nothing to list";

    auto broken = *model->document();
    broken.spec.steps[1].needs = {"ghost"};
    model->apply(broken);
    EXPECT_EQ(strip.findChild<QLabel*>("workflow.validation.size")->text(),
              "2 nodes · 0 connections")
        << "the size follows the graph at once";
    awaitErrors(1);
    EXPECT_TRUE(summary->isEnabled());
    EXPECT_EQ(strip.findChild<QLabel*>("workflow.validation.errors")->text(), "1 error");
    auto* first = strip.findChild<QAbstractButton*>("workflow.validation.first");
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->toolTip().startsWith("second: ")) << first->toolTip().toStdString();

    model->connect("second", "out", "first");
    ASSERT_TRUE(model->editMessage());
    EXPECT_FALSE(first->isVisible()) << "the refusal takes the first problem's place";
    EXPECT_EQ(strip.findChild<QLabel*>("workflow.validation.refused")->text(), QString::fromStdString(*model->editMessage()));
    strip.findChild<QAbstractButton*>("workflow.validation.dismiss")->click();
    EXPECT_FALSE(model->editMessage());
    EXPECT_TRUE(first->isVisible());

    summary->click();
    EXPECT_FALSE(first->isVisible());
    const auto rows = strip.findChildren<QAbstractButton*>("workflow.validation.problem");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->accessibleDescription(), "Selects the step");
    rows[0]->click();
    EXPECT_EQ(model->selection(), std::set<std::string>{"second"});

    // Fixed while expanded: the list goes; a new problem brings it back at once.
    model->undo();
    awaitErrors(0);
    EXPECT_FALSE(strip.findChild<QWidget*>("workflow.validation.list")->isVisible());
    model->apply(broken);
    awaitErrors(1);
    EXPECT_TRUE(strip.findChild<QWidget*>("workflow.validation.list")->isVisible());
}

TEST_F(StudioViewTest, LossSheetAsksBeforeTheFirstRewriteOnly) {
    openedWithComment(twoSteps("a"));
    StudioContent content(*model);
    content.resize(1200, 800);
    content.show();
    describe("first edit");
    EXPECT_FALSE(awaitResult([&](auto done) { model->save(false, done); }));
    ASSERT_NE(content.lossSheet(), nullptr);
    QDialog* sheet = content.lossSheet();
    EXPECT_EQ(sheet->width(), LossSheet::kWidth);
    const auto notes = sheet->findChildren<QLabel*>("workflow.loss.note");
    ASSERT_EQ(notes.size(), static_cast<qsizetype>(model->lossNotes().size()));
    EXPECT_TRUE(notes[0]->textInteractionFlags() & Qt::TextSelectableByMouse);

    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(model->showLossConfirmation());
    EXPECT_EQ(content.lossSheet(), nullptr);
    EXPECT_TRUE(model->isDirty()) << "Cancel neither saves nor discards";
    EXPECT_FALSE(model->lossNotes().empty());

    EXPECT_FALSE(awaitResult([&](auto done) { model->save(false, done); }));
    ASSERT_NE(content.lossSheet(), nullptr);
    QTest::keyClick(content.lossSheet(), Qt::Key_Return);
    EXPECT_FALSE(model->showLossConfirmation());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->loadedVersion() == 2; }, 30000));
    EXPECT_EQ(versions().front().note, "Edited in Workflow Studio (rewritten in canonical form)");
    EXPECT_EQ(model->storedSource().find("# kept by hand"), std::string::npos) << "canonical YAML";

    describe("second edit");
    EXPECT_TRUE(awaitResult([&](auto done) { model->save(false, done); }));
    EXPECT_EQ(content.lossSheet(), nullptr) << "nothing left to lose";
    EXPECT_EQ(model->loadedVersion(), 3);
}

TEST_F(StudioViewTest, PaletteAddsAndClosesOrStaysOpenWhenRefused) {
    reload();
    PaletteView refused(*model);
    model->setShowPalette(true);
    refused.findChild<QAbstractButton*>("workflow.palette.kind.set")->click();
    EXPECT_TRUE(model->showPalette()) << "no workflow open: the add is refused";

    opened(twoSteps("a"));
    StudioContent content(*model);
    content.resize(1200, 800);
    content.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&content));
    model->setShowPalette(false);
    content.findChild<QAbstractButton*>("workflow.add")->click();
    PaletteView* palette = content.findChild<StudioToolbar*>()->palette();
    ASSERT_NE(palette, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return palette->search()->hasFocus(); }, 5000))
        << "typing goes to the search at once";
    palette->search()->setText("set vari");
    palette->findChild<QAbstractButton*>("workflow.palette.kind.set")->click();
    EXPECT_FALSE(model->showPalette());
    EXPECT_EQ(model->document()->spec.steps.size(), 3u);
    ASSERT_EQ(model->selection().size(), 1u) << "the new step is selected";
    EXPECT_EQ(content.findChild<InspectorPane*>()->editor()->objectName(), "workflow.inspector.step");
}

TEST_F(StudioViewTest, ShortcutsActOnAFocusedTextFieldFirst) {
    opened(twoSteps("a"));
    StudioContent content(*model);
    content.resize(1200, 800);
    content.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&content));
    ASSERT_TRUE(ui::test::activate(content));
    auto* toolbar = content.findChild<StudioToolbar*>();
    describe("graph edit");
    const auto undoDepth = model->undoStack().size();

    model->setSelection({"first"});
    auto* field = new QLineEdit(&content);
    field->show();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 5000));
    QTest::keyClicks(field, "typed");
    toolbar->duplicate();
    EXPECT_EQ(model->document()->spec.steps.size(), 2u) << "nothing duplicated while typing";
    toolbar->undo();
    EXPECT_EQ(field->text(), "") << "the field undoes its own typing";
    EXPECT_EQ(model->undoStack().size(), undoDepth) << "the graph is untouched";
    toolbar->redo();
    EXPECT_EQ(field->text(), "typed");
    toolbar->selectAll();
    EXPECT_EQ(field->selectedText(), "typed");
    EXPECT_EQ(model->selection(), std::set<std::string>{"first"});
    delete field;
    // The focus left with the pane; now the commands reach the graph.
    content.setFocus();
    toolbar->duplicate();
    EXPECT_EQ(model->document()->spec.steps.size(), 3u);
    toolbar->undo();
    EXPECT_EQ(model->document()->spec.steps.size(), 2u);
    toolbar->selectAll();
    EXPECT_EQ(model->selection().size(), model->graph().nodes.size());
}

} // namespace
} // namespace tarq::features::workflow::test
