#include "features/workflow/studio/DraftSheet.h"
#include "features/workflow/studio/HistoryPopover.h"
#include "features/workflow/studio/InspectorPane.h"
#include "features/workflow/studio/LibraryPane.h"
#include "features/workflow/studio/LossSheet.h"
#include "features/workflow/studio/PaletteView.h"
#include "features/workflow/studio/PermissionReviewSheet.h"
#include "features/workflow/studio/StudioRules.h"
#include "features/workflow/studio/StudioToolbar.h"
#include "features/workflow/studio/StudioWidgets.h"
#include "features/workflow/studio/TemplateGallery.h"

#include "ui/PlaceRequests.h"
#include "features/workflow/studio/ValidationStrip.h"
#include "features/workflow/studio/WorkflowStudioSamples.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "features/workflow/canvas/WorkflowCanvasView.h"
#include "features/workflow/inspector/WorkflowSettingsPane.h"
#include "features/workflow/tests/StudioFixture.h"

#include "ui/Background.h"
#include "ui/ConfirmDialog.h"
#include "ui/LazyRowList.h"
#include "ui/SharedWorkflowEdits.h"
#include "ui/Theme.h"
#include "ui/tests/Shots.h"

#include <tuple>
#include "ui/tests/WindowActivation.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>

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

// Unsaved edits of a workflow an import then gave a newer version: the
// banner says an import changed it, and the question names each version by
// its own name.
TEST_F(StudioViewTest, ANewerVersionFromAnImportIsToldAsSuch) {
    opened(WorkflowStudioSamples::layered(4, "sample", 2));
    auto mine = *model->document();
    mine.metadata.name = "My name";
    model->apply(mine);
    auto imported = *model->savedDocument();
    imported.metadata.name = "Imported name";
    imported.metadata.description = "from the file";
    store(imported);
    StudioContent content(*model);
    ui::sharedWorkflowEditsFor(*app).announceImported({imported.metadata.id});
    reload();
    ASSERT_TRUE(model->newerVersionAvailable());
    EXPECT_TRUE(model->newerFromImport());
    auto* told = content.findChild<QWidget*>("workflow.newerImported");
    ASSERT_NE(told, nullptr);
    EXPECT_TRUE(told->isVisibleTo(&content));
    EXPECT_FALSE(content.findChild<QWidget*>("workflow.newer")->isVisibleTo(&content)) << "one banner at a time";
    const auto labels = told->findChildren<QLabel*>();
    EXPECT_TRUE(std::ranges::any_of(labels, [](const QLabel* label) {
        return label->text().startsWith(
            "An import from Settings › Storage & backup gave this workflow a newer version.");
    }));
    ui::test::renderBoth("workflow-studio-newer-imported", {1280, 800}, [&]() -> QWidget* {
        auto* shown = new StudioContent(*model);
        shown->setMinimumSize(1280, 800);
        return shown;
    });

    model->setShowNewerQuestion(true);
    QWidget* question = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (question = content.findChild<QWidget*>("workflow.newerQuestion")); }, 60000));
    EXPECT_EQ(question->findChild<QLabel*>("confirm.title")->text(), "Version 2 of “Imported name” was imported");
    EXPECT_TRUE(question->findChild<QLabel*>("confirm.message")->text().contains("save your edits, named “My name”, as version 3"));
    question->grab().save(QString::fromStdString((ui::test::shotsFolder() / "workflow-newer-question-imported.png").string()));
    model->setShowNewerQuestion(false);

    // Loaded, the import is told; a later version from elsewhere is not one.
    await([&](auto done) { model->revert(done); });
    EXPECT_FALSE(ui::sharedWorkflowEditsFor(*app).importChanged(imported.metadata.id));
}

// A restore over a version not seen is asked about in its own words, and
// confirmed there it is carried out on top of that version.
TEST_F(StudioViewTest, ARestoreOverAVersionNotSeenIsAskedAboutInItsOwnWords) {
    opened(twoSteps("a"));
    const auto first = versions().front();
    auto elsewhere = twoSteps("a");
    elsewhere.metadata.description = "from elsewhere";
    ASSERT_EQ(store(elsewhere), 2);
    StudioContent content(*model);
    EXPECT_FALSE(awaitResult([&](auto done) { model->restore(first, done); }));
    ui::ConfirmDialog* question = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (question = content.findChild<ui::ConfirmDialog*>("workflow.newerQuestion"));
        },
        60000));
    EXPECT_TRUE(
        question->findChild<QLabel*>("confirm.title")->text().endsWith("was saved elsewhere"));
    EXPECT_EQ(
        question->findChild<QLabel*>("confirm.message")->text(),
        "It was stored after the version open here. Load it to see what was saved, or restore "
        "version 1 as version 3 on top of it.");
    EXPECT_EQ(question->confirmButton()->text(), "Restore version 1 as version 3");
    EXPECT_EQ(question->cancelButton()->text(), "Cancel");
    question->confirmButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->loadedVersion() == 3; }, 30000))
        << bannerText();
    EXPECT_EQ(versions().front().note, "Restored from version 1");
    EXPECT_EQ(versions().front().source, first.source);
}

TEST_F(StudioViewTest, ThePalettePinsTheHeaderOfTheSectionUnderItsTop) {
    opened(twoSteps("a"));
    PaletteView palette(*model);
    palette.show();
    QCoreApplication::processEvents();
    auto* list = palette.findChild<QScrollArea*>("workflow.palette.list");
    auto* pinned = palette.findChild<QLabel*>("workflow.palette.pinned");
    ASSERT_TRUE(list && pinned);
    std::vector<QLabel*> headers;
    for (auto* label : list->widget()->findChildren<QLabel*>("workflow.palette.header"))
        headers.push_back(label);
    std::ranges::sort(headers, {}, [](const QLabel* header) { return header->y(); });
    ASSERT_GE(headers.size(), 2u) << "flow and data, then a tool family";
    ASSERT_GT(list->verticalScrollBar()->maximum(), headers[1]->y());
    QScrollBar& bar = *list->verticalScrollBar();
    struct Case {
        const char* label;
        int value;
        bool shown;
        QString text;
        int y;
    };
    const int first = headers[0]->y();
    const int second = headers[1]->y();
    const std::vector<Case> cases{
        {"at the top", first, false, {}, 0},
        {"inside the first section", first + 30, true, headers[0]->text(), 0},
        {"the next header pushes it up", second - 5, true, headers[0]->text(), 5 - headers[0]->height()},
        {"the next header at the top", second, false, {}, 0},
        {"inside the second section", second + 20, true, headers[1]->text(), 0},
    };
    for (const Case& c : cases) {
        bar.setValue(c.value);
        EXPECT_EQ(pinned->isVisible(), c.shown) << c.label;
        if (!c.shown)
            continue;
        EXPECT_EQ(pinned->text(), c.text) << c.label;
        EXPECT_EQ(pinned->y(), std::min(0, c.y)) << c.label;
    }
    ui::test::renderBoth("workflow-palette-pinned", PaletteView::kSize, [&]() -> QWidget* {
        auto* scrolled = new PaletteView(*model);
        scrolled->show();
        QCoreApplication::processEvents();
        scrolled->findChild<QScrollArea*>("workflow.palette.list")->verticalScrollBar()->setValue(second + 40);
        return scrolled;
    });
}

// Over the window at its least size (980 × 596 below the menu bar) the
// gallery and the drafting sheet open no larger than the window; over a
// large window at their own size.
TEST_F(StudioViewTest, SheetsOpenNoLargerThanTheirWindow) {
    opened(twoSteps("sheets"));
    for (const auto& [window, gallerySize, draftSize] :
         {std::tuple(QSize(980, 596), QSize(980, 596), QSize(720, 596)),
          {QSize(1600, 1000), QSize(980, 640), QSize(720, 640)}}) {
        QWidget over;
        over.resize(window);
        TemplateGallery gallery(*model, {}, &over);
        GenerateSheet draft(*model, &over);
        EXPECT_EQ(gallery.size(), gallerySize);
        EXPECT_EQ(draft.size(), draftSize);
    }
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
                                 if (sheet) {
                                     EXPECT_EQ(sheet->kind(), dryRun ? RunKind::dryRun : RunKind::run);
                                 }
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
    // Asked for from elsewhere (the dashboard), the gallery opens once.
    ui::PlaceRequests::browseTemplates(model->app());
    ASSERT_TRUE(model->showTemplates());
    sheet = content.findChild<QDialog*>("workflow.templates");
    ASSERT_NE(sheet, nullptr);
    sheet->reject();
    EXPECT_FALSE(ui::PlaceRequests::of(model->app()).takeTemplates()) << "spent once shown";

    model->setRunRequest(RunKind::dryRun);
    ASSERT_NE(content.findChild<QDialog*>("workflow.review"), nullptr);
    content.findChild<QDialog*>("workflow.review")->reject();
    EXPECT_FALSE(model->runRequest());
}

// Too narrow for both panes, the library folds away and each pane's toggle
// shows its pane in place of the other; a pane the person hid stays hidden
// when the room comes back, and a folded one comes back with it.
TEST_F(StudioViewTest, ThePanesFoldToANarrowWidthAndTheirTogglesSwapThem) {
    opened(twoSteps("a"));
    // In a window, as in the app, which gives the studio what it asks.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* content = new StudioContent(*model, &window);
    column->addWidget(content);
    window.resize(1200, 800);
    window.show();
    QWidget* library = content->findChild<LibraryPane*>()->parentWidget();
    QWidget* inspector = content->findChild<InspectorPane*>()->parentWidget();
    QWidget* centre = content->findChild<QWidget*>("workflow.centre");
    const auto shown = [&] {
        return std::string(library->isVisible() ? "library " : "") +
               (inspector->isVisible() ? "inspector" : "");
    };
    const auto click = [&](const char* name) {
        auto* button = content->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
    };
    const auto settled = [&] {
        for (int level = 0; level < 8; ++level)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    };
    settled();
    EXPECT_EQ(shown(), "library inspector");
    const int both = library->minimumSizeHint().width() + centre->minimumSizeHint().width() +
                     inspector->minimumSizeHint().width();
    EXPECT_EQ(content->minimumSizeHint().width(), both - library->minimumSizeHint().width())
        << "the studio asks only for the centre beside the inspector";

    const int narrow = both - 60;
    window.resize(narrow, 800);
    settled();
    EXPECT_EQ(shown(), "inspector");
    EXPECT_EQ(content->width(), narrow);
    EXPECT_GE(centre->width(), centre->minimumSizeHint().width());
    EXPECT_TRUE(content->showsLibrary()) << "folded, not hidden by the person";

    click("workflow.toggleLibrary");
    settled();
    EXPECT_EQ(shown(), "library ") << "the library in place of the inspector";
    EXPECT_GE(centre->width(), centre->minimumSizeHint().width());
    click("workflow.toggleInspector");
    settled();
    EXPECT_EQ(shown(), "inspector");
    EXPECT_TRUE(content->showsLibrary() && content->showsInspector());

    // Hidden by the person, the inspector gives its place back to the library.
    click("workflow.toggleInspector");
    settled();
    EXPECT_EQ(shown(), "library ");
    EXPECT_FALSE(content->showsInspector());
    window.resize(1200, 800);
    settled();
    EXPECT_EQ(shown(), "library ") << "what the person hid stays hidden with the room";
    click("workflow.toggleInspector");
    settled();
    EXPECT_EQ(shown(), "library inspector");

    // Folded in a narrow window, the library comes back with the room.
    window.resize(narrow, 800);
    settled();
    EXPECT_EQ(shown(), "inspector");
    window.resize(1200, 800);
    settled();
    EXPECT_EQ(shown(), "library inspector");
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

// A long problem list makes widgets for the problems in view only, and a new
// diagnosis shows its changes in the rows already there.
TEST_F(StudioViewTest, ProblemListOfManyStepsUpdatesItsRowsInPlace) {
    constexpr std::size_t kSteps = 300;
    std::vector<WorkflowStep> steps;
    for (std::size_t i = 0; i < kSteps; ++i)
        steps.push_back(setStep(fmt::format("s{}", i)));
    opened(document("many", steps));
    auto broken = *model->document();
    for (auto& step : broken.spec.steps)
        step.needs = {"ghost"};
    model->apply(broken);
    ValidationStrip strip(*model);
    strip.resize(900, 200);
    strip.show();
    awaitErrors(kSteps);
    strip.setExpanded(true);
    auto* list = strip.findChild<ui::LazyRowList*>("workflow.validation.list");
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(list->rowCount(), static_cast<int>(kSteps));
    EXPECT_LE(list->height(), ValidationStrip::kListHeight);
    const auto rows = strip.findChildren<QAbstractButton*>("workflow.validation.problem");
    EXPECT_LT(rows.size(), 20) << "widgets for the rows in view only";
    QWidget* firstRow = list->widgetForRow(0);
    ASSERT_NE(firstRow, nullptr);
    EXPECT_EQ(firstRow->accessibleName(), "s0: step 's0' needs unknown step 'ghost'");

    auto edited = *model->document();
    edited.spec.steps[0].needs = {"phantom"};
    model->apply(edited);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->errors().front().message.find("phantom") != std::string::npos; }, 30000));
    list->settle();
    EXPECT_EQ(list->widgetForRow(0), firstRow) << "the row is updated, not made again";
    EXPECT_EQ(firstRow->accessibleName(), "s0: step 's0' needs unknown step 'phantom'");
    static_cast<QAbstractButton*>(firstRow)->click();
    EXPECT_EQ(model->selection(), std::set<std::string>{"s0"});

    // Scrolled to the end and back: rows come and go, the count stays.
    list->scrollToRow(static_cast<int>(kSteps) - 1);
    EXPECT_LT(strip.findChildren<QAbstractButton*>("workflow.validation.problem").size(), 100);
    EXPECT_EQ(static_cast<QAbstractButton*>(list->widgetForRow(static_cast<int>(kSteps) - 1))->accessibleName(),
              QString::fromStdString(fmt::format("s{0}: step 's{0}' needs unknown step 'ghost'", kSteps - 1)));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return palette->search()->hasFocus(); }, 60000))
        << "typing goes to the search at once";
    palette->search()->setText("set vari");
    palette->findChild<QAbstractButton*>("workflow.palette.kind.set")->click();
    EXPECT_FALSE(model->showPalette());
    EXPECT_EQ(model->document()->spec.steps.size(), 3u);
    ASSERT_EQ(model->selection().size(), 1u) << "the new step is selected";
    EXPECT_EQ(content.findChild<InspectorPane*>()->editor()->objectName(), "workflow.inspector.step");
}

TEST_F(StudioViewTest, ReturnInThePaletteSearchAddsTheOnlyMatch) {
    opened(twoSteps("a"));
    PaletteView palette(*model);
    model->setShowPalette(true);
    palette.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&palette));
    const auto steps = [&] { return model->document()->spec.steps.size(); };

    palette.search()->setText("s");
    ASSERT_FALSE(paletteLists(*model, "s").onlyItem()) << "the fixture's query lists many";
    QTest::keyClick(palette.search(), Qt::Key_Return);
    EXPECT_EQ(steps(), 2u) << "Return picks nothing among many";
    EXPECT_TRUE(model->showPalette());

    const std::string only = "system.info";
    ASSERT_TRUE(paletteLists(*model, only).onlyItem());
    palette.search()->setText(QString::fromStdString(only));
    QTest::keyClick(palette.search(), Qt::Key_Return);
    ASSERT_EQ(steps(), 3u);
    const auto* added = std::get_if<tarq::workflow::ToolStep>(&model->document()->spec.steps.back().kind);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->tool, only);
    EXPECT_FALSE(model->showPalette());
}

// A description is shown in whole lines: the lines it is given are the
// lines it draws, the second one ending in an ellipsis when it goes on.
TEST_F(StudioViewTest, PaletteDescriptionsShowWholeLinesOnly) {
    opened(twoSteps("a"));
    PaletteView palette(*model);
    palette.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&palette));
    const auto subtitles = palette.findChildren<StudioClampedLabel*>("workflow.palette.subtitle");
    ASSERT_FALSE(subtitles.empty());
    bool cut = false;
    const int line = QFontMetrics(ui::Theme::Font::caption()).lineSpacing();
    for (const auto* subtitle : subtitles) {
        const QStringList lines = subtitle->shownLines(subtitle->width());
        ASSERT_FALSE(lines.isEmpty()) << subtitle->text().toStdString();
        EXPECT_LE(lines.size(), 2) << subtitle->text().toStdString();
        EXPECT_GE(subtitle->height(), static_cast<int>(lines.size()) * line) << subtitle->text().toStdString();
        cut |= lines.back().endsWith(QChar(0x2026));
    }
    EXPECT_TRUE(cut) << "some tool's description runs past two lines";
}

// The inspector's column is as wide as its pane: what does not fit wraps or
// scrolls down, nothing reaches past the pane's right edge.
TEST_F(StudioViewTest, TheWriteStepsInspectorFitsItsPaneAtEveryWindowSize) {
    store("apiVersion: tarqsys/v1\nkind: Automation\nmetadata: {id: writes, name: Writes}\n"
          "spec:\n  steps:\n    - id: write\n      tool: filesystem.write\n"
          "      with: {path: ~/Documents/Reports/quarterly-summary-for-the-whole-team.md, "
          "content: \"A summary of the quarter for the whole team\", overwrite: true}\n");
    reload("writes");
    model->setSelection({"write"});
    // The studio beside the sidebar, at 1,280 × 800 and at the window's least size.
    for (const QSize size : {QSize(1065, 760), QSize(765, 580)}) {
        ui::test::renderBoth(fmt::format("workflow-inspector-write-{}x{}", size.width(), size.height()), size,
                             [&]() -> QWidget* {
                                 auto* content = new StudioContent(*model);
                                 content->setMinimumSize(size);
                                 return content;
                             });
        StudioContent content(*model);
        content.resize(size);
        content.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&content));
        auto* scroll = content.findChild<QScrollArea*>("workflow.inspector.scroll");
        ASSERT_TRUE(scroll);
        QTest::qWait(0);
        scroll->widget()->layout()->activate();
        QWidget* viewport = scroll->viewport();
        EXPECT_LE(scroll->widget()->width(), viewport->width()) << size.width();
        for (auto* child : scroll->widget()->findChildren<QWidget*>()) {
            if (!child->isVisibleTo(scroll->widget()) || child->width() == 0)
                continue;
            const int right = child->mapTo(viewport, QPoint(child->width(), 0)).x();
            const auto* label = qobject_cast<QLabel*>(child);
            EXPECT_LE(right, viewport->width())
                << size.width() << ": " << child->objectName().toStdString() << " "
                << child->metaObject()->className() << " needs " << child->minimumSizeHint().width()
                << (label ? " " + label->text().toStdString() : std::string());
        }
    }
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 60000));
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

// Installing a template over the open, edited workflow shows what was
// installed and offers the edits back in a banner.
TEST_F(StudioViewTest, AnInstallOverEditsOffersThemBack) {
    std::optional<tarq::workflow::BuiltInWorkflow> builtIn;
    for (auto& each : tarq::workflow::BuiltInWorkflows::all()) {
        const auto diagnosis = workflows().diagnose(each.yaml, WorkflowFormat::yaml);
        if (std::ranges::none_of(diagnosis.diagnostics, [](const auto& d) {
                return d.severity == tarq::workflow::WorkflowDiagnostic::Severity::error;
            })) {
            builtIn = std::move(each);
            break;
        }
    }
    ASSERT_TRUE(builtIn);
    ASSERT_TRUE(awaitResult([&](auto done) { model->installTemplate(*builtIn, done); }));
    StudioContent content(*model);
    content.resize(1280, 800);
    content.show();
    auto* banner = content.findChild<QWidget*>("workflow.keptDraft");
    ASSERT_TRUE(banner);
    EXPECT_FALSE(banner->isVisible());
    describe("mine");
    ASSERT_TRUE(awaitResult([&](auto done) { model->installTemplate(*builtIn, done); }));
    EXPECT_FALSE(model->isDirty()) << "the canvas shows the installed version";
    EXPECT_TRUE(banner->isVisible());
    QStringList texts;
    for (const auto* label : banner->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains("Your unsaved changes were kept as a draft.")) << texts.join('|').toStdString();
    ui::test::renderBoth("workflow-studio-kept-draft", {1280, 800}, [&]() -> QWidget* {
        auto* shown = new StudioContent(*model);
        shown->setMinimumSize(1280, 800);
        return shown;
    });
    auto* show = banner->findChild<QAbstractButton*>();
    ASSERT_TRUE(show);
    EXPECT_EQ(show->text(), "Show them");
    show->click();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(model->document()->metadata.description, "mine");
    EXPECT_TRUE(model->isDirty());
}

TEST_F(StudioViewTest, SelectAllAndZoomToFitKeysBelongToTheFocusedWidget) {
    opened(twoSteps("a"));
    StudioContent content(*model);
    content.resize(1200, 800);
    content.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&content));
    ASSERT_TRUE(ui::test::activate(content));
    auto* canvas = content.findChild<WorkflowCanvasView*>();
    auto* library = content.findChild<QAbstractItemView*>("workflow.library.list");
    ASSERT_TRUE(canvas && library);
    const auto focus = [](QWidget* widget) {
        widget->setFocus(Qt::TabFocusReason);
        return QTest::qWaitFor([&] { return widget->hasFocus(); }, 60000);
    };

    model->setSelection({"first"});
    ASSERT_TRUE(focus(library));
    QTest::keyClick(library, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(model->selection(), std::set<std::string>{"first"}) << "the list's select all, not the canvas's";
    ASSERT_TRUE(focus(canvas));
    QTest::keyClick(canvas, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(model->selection().size(), model->graph().nodes.size());

    // Ctrl+9 fits the graph from the canvas and from the library's list alike.
    for (QWidget* widget : {static_cast<QWidget*>(canvas), static_cast<QWidget*>(library)}) {
        model->zoom(3.0);
        const double zoomed = model->viewport().zoom;
        ASSERT_TRUE(focus(widget));
        QTest::keyClick(widget, Qt::Key_9, Qt::ControlModifier);
        EXPECT_NE(model->viewport().zoom, zoomed) << widget->objectName().toStdString();
    }
}

} // namespace
} // namespace tarq::features::workflow::test
