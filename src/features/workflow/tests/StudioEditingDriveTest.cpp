// The studio edited as a person edits it: fields typed into and left, the
// toolbar's buttons, the keyboard on the canvas, the palette. Everything runs
// through the real studio screen over a real data folder.
#include "features/workflow/canvas/WorkflowCanvasView.h"
#include "features/workflow/studio/PaletteView.h"
#include "features/workflow/studio/PermissionReviewSheet.h"
#include "features/workflow/studio/StudioToolbar.h"
#include "features/workflow/studio/WorkflowStudioView.h"
#include "features/workflow/tests/StudioFixture.h"

#include "ui/Theme.h"
#include "ui/WholeText.h"
#include "ui/tests/Shots.h"
#include "ui/tests/WindowActivation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <fmt/format.h>

#include <filesystem>

namespace tarq::features::workflow::test {
namespace {

namespace wf = tarq::workflow;

QString digits(qsizetype length) {
    QString text;
    text.reserve(length);
    for (qsizetype i = 0; text.size() < length; ++i)
        text += QChar('0' + static_cast<char>(i % 10));
    return text;
}

class StudioEditingDriveTest : public StudioTest {
protected:
    std::unique_ptr<StudioContent> shown(QSize size = {1280, 800}) {
        auto content = std::make_unique<StudioContent>(*model);
        content->resize(size);
        content->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(content.get()));
        EXPECT_TRUE(ui::test::activate(*content));
        return content;
    }
    template <class T> static T* child(QWidget& in, const char* name) {
        auto* found = in.findChild<T*>(name);
        EXPECT_TRUE(found) << name;
        return found;
    }
    // Gives `widget` the focus, asking for its window again first when the
    // window is no longer the active one: the focus lives only there.
    static bool focus(QWidget* widget) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!widget->window()->isActiveWindow() && !ui::test::activate(*widget->window()))
                break;
            widget->setFocus(Qt::MouseFocusReason);
            if (QTest::qWaitFor([&] { return widget->hasFocus(); }, 2000))
                return true;
        }
        ADD_FAILURE() << "the focus stayed on "
                      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                                      : std::string("nothing"))
                      << "; active window "
                      << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString()
                                                       : std::string("none"))
                      << (QApplication::activePopupWidget() ? ", a popup open" : "");
        return false;
    }
    // Clicks a node where the canvas draws it.
    void clickNode(WorkflowCanvasView& canvas, const std::string& id) {
        const auto frame = model->geometry().frame(id);
        ASSERT_TRUE(frame) << id;
        const auto point = model->viewport().viewPoint({frame->minX() + 60, frame->minY() + 14});
        QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(int(point.x), int(point.y)));
        EXPECT_EQ(model->selection(), std::set<std::string>{id}) << "the click at " << point.x << "," << point.y;
    }
    void clickEmptyCanvas(WorkflowCanvasView& canvas) {
        QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(canvas.width() - 30, 30));
    }
};

// A change typed into the Description turns Save and Undo on and reads as
// unsaved at once; Save, from the keyboard with the focus still in the field
// or by its button, commits the field first and stores what was typed.
TEST_F(StudioEditingDriveTest, TypingInAFieldTurnsSaveOnAndSaveCommitsItFirst) {
    opened(twoSteps("a"));
    const auto content = shown();
    auto* description = child<QWidget>(*content, "workflow.settings.description");
    auto* save = child<QAbstractButton>(*content, "workflow.save");
    auto* undo = child<QAbstractButton>(*content, "workflow.undo");
    ASSERT_TRUE(description && save && undo);
    ASSERT_FALSE(save->isEnabled());
    ASSERT_TRUE(focus(description));
    QTest::keyClicks(description, "N");
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_TRUE(child<QWidget>(*content, "workflow.unsaved")->isVisible());
    ASSERT_TRUE(description->hasFocus());
    ASSERT_FALSE(model->isDirty()) << "not committed before Save";
    std::filesystem::create_directories(ui::test::shotsFolder());
    EXPECT_TRUE(content->grab().save(
        QString::fromStdString((ui::test::shotsFolder() / "studio-typing-light.png").string())));

    QTest::keyClick(description, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model->loadedVersion() == 2 && !model->isSaving(); }, 30000));
    EXPECT_EQ(model->document()->metadata.description, "N");
    EXPECT_FALSE(model->isDirty());
    EXPECT_FALSE(save->isEnabled());

    QTest::keyClicks(description, "ew");
    ASSERT_TRUE(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model->loadedVersion() == 3 && !model->isSaving(); }, 30000));
    EXPECT_EQ(model->document()->metadata.description, "New");
}

// The toolbar's Undo acts on the document whichever field has the focus: an
// edit committed by Tab, and one still being typed, come back first.
TEST_F(StudioEditingDriveTest, TheToolbarUndoTakesBackFieldEditsWhateverHasTheFocus) {
    opened(twoSteps("a"));
    const auto content = shown();
    auto* name = child<QLineEdit>(*content, "workflow.settings.name");
    auto* undo = child<QAbstractButton>(*content, "workflow.undo");
    auto* redo = child<QAbstractButton>(*content, "workflow.redo");
    ASSERT_TRUE(name && undo && redo);

    // Typing alone is something to undo.
    ASSERT_FALSE(undo->isEnabled());
    ASSERT_TRUE(focus(name));
    QTest::keyClicks(name, "!");
    ASSERT_TRUE(undo->isEnabled());
    QTest::mouseClick(undo, Qt::LeftButton);
    EXPECT_EQ(name->text(), "Workflow a");
    EXPECT_EQ(model->document()->metadata.name, "Workflow a");
    EXPECT_TRUE(model->undoStack().empty());

    name->selectAll();
    QTest::keyClicks(name, "Renamed");
    QTest::keyClick(name, Qt::Key_Tab);
    ASSERT_EQ(model->document()->metadata.name, "Renamed");
    ASSERT_NE(QApplication::focusWidget(), name);
    ASSERT_TRUE(focusedTextEditor()) << "the next field has the focus";
    ASSERT_TRUE(undo->isEnabled());
    QTest::mouseClick(undo, Qt::LeftButton);
    EXPECT_EQ(model->document()->metadata.name, "Workflow a");
    EXPECT_EQ(name->text(), "Workflow a");
    EXPECT_FALSE(model->isDirty());

    // Typed and not submitted: committed, then the first thing undone.
    QTest::mouseClick(redo, Qt::LeftButton);
    ASSERT_EQ(model->document()->metadata.name, "Renamed");
    ASSERT_TRUE(focus(name));
    name->selectAll();
    QTest::keyClicks(name, "Pending");
    QTest::mouseClick(undo, Qt::LeftButton);
    EXPECT_EQ(model->document()->metadata.name, "Renamed");
    EXPECT_EQ(name->text(), "Renamed");
    QTest::mouseClick(undo, Qt::LeftButton);
    EXPECT_EQ(model->document()->metadata.name, "Workflow a");
    EXPECT_EQ(name->text(), "Workflow a");
    QTest::mouseClick(redo, Qt::LeftButton);
    QTest::mouseClick(redo, Qt::LeftButton);
    EXPECT_EQ(model->document()->metadata.name, "Pending");
    EXPECT_EQ(name->text(), "Pending");

    // Ctrl+Z in a field with no typing of its own to undo reaches the document.
    QTest::keyClick(name, Qt::Key_Tab);
    QWidget* next = QApplication::focusWidget();
    ASSERT_TRUE(next && next != name);
    QTest::keyClick(next, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(model->document()->metadata.name, "Renamed");
    QTest::keyClick(next, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model->document()->metadata.name, "Pending");
}

// A set step's value past Qt's line-edit default of 32,767 characters is
// shown whole; looking at it changes nothing, and it is saved whole.
TEST_F(StudioEditingDriveTest, ALongValueIsShownLeftAndSavedUnchanged) {
    const QString value = digits(40'000);
    WorkflowStep step = setStep("a");
    step.kind = wf::SetStep{{{"text", JSONValue(value.toStdString())}}};
    opened(document("long", {step, setStep("b", {"a"})}));
    const std::string storedBefore = model->storedSource();
    const auto content = shown();
    auto* canvas = content->findChild<WorkflowCanvasView*>();
    ASSERT_TRUE(canvas);

    clickNode(*canvas, "a");
    ASSERT_EQ(model->selection(), std::set<std::string>{"a"});
    QLineEdit* field = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (auto* each : content->findChildren<QLineEdit*>())
                if (each->accessibleName() == "text" && each->isVisible())
                    field = each;
            return field != nullptr;
        },
        60000));
    EXPECT_EQ(field->text(), value);
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_End);
    clickEmptyCanvas(*canvas);
    EXPECT_TRUE(model->selection().empty());
    EXPECT_FALSE(model->isDirty());
    EXPECT_TRUE(model->undoStack().empty()) << "no history entry";
    EXPECT_FALSE(child<QWidget>(*content, "workflow.unsaved")->isVisible());

    // Saved with another change, the value is stored whole.
    describe("kept");
    QTest::mouseClick(child<QAbstractButton>(*content, "workflow.save"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !model->isDirty() && model->storedSource() != storedBefore; }, 30000));
    const auto saved = WorkflowCodec::parse(model->storedSource(), WorkflowFormat::yaml);
    const auto savedStep = saved.step("a");
    ASSERT_TRUE(savedStep);
    EXPECT_EQ(std::get<wf::SetStep>(savedStep->kind).values.at("text"),
              JSONValue(value.toStdString()));
}

// A parallel step of two branches, the second empty.
WorkflowDocument twoBranches() {
    WorkflowStep parallel;
    parallel.id = "par";
    parallel.kind = wf::ParallelStep{{{"branch1", {setStep("x")}}, {"branch2", {}}}};
    return document("lanes", {parallel});
}

std::vector<std::string> branchSteps(const WorkflowDocument& document, std::size_t branch) {
    std::vector<std::string> ids;
    const auto parallel = document.step("par");
    for (const auto& each : std::get<wf::ParallelStep>(parallel->kind).branches.at(branch).steps)
        ids.push_back(each.id);
    return ids;
}

// The second branch is filled from its row in the inspector, and from the
// palette, which asks which branch while the parallel step is selected.
TEST_F(StudioEditingDriveTest, AStepIsAddedIntoTheSecondBranch) {
    opened(twoBranches());
    const auto content = shown();
    auto* canvas = content->findChild<WorkflowCanvasView*>();
    auto* toolbar = content->findChild<StudioToolbar*>();
    ASSERT_TRUE(canvas && toolbar);
    clickNode(*canvas, "par");
    ASSERT_EQ(model->selection(), std::set<std::string>{"par"});
    auto* note = child<QLabel>(*content, "workflow.inspector.parallel.note");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->text().contains(QStringLiteral("\u201Cbranch1\u201D")))
        << note->text().toStdString();

    QList<QAbstractButton*> adds;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            adds.clear();
            for (auto* each :
                 content->findChildren<QAbstractButton*>("workflow.inspector.parallel.addStep"))
                if (each->isVisible())
                    adds << each;
            return adds.size() == 2;
        },
        60000));
    EXPECT_EQ(adds[1]->accessibleName(), "Add a step to branch branch2");
    QTest::mouseClick(adds[1], Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return toolbar->palette() && toolbar->palette()->isVisible(); }, 60000));
    EXPECT_TRUE(note->text().contains(QStringLiteral("\u201Cbranch2\u201D")))
        << note->text().toStdString();
    auto* branch = child<QComboBox>(*toolbar->palette(), "workflow.palette.branch");
    ASSERT_TRUE(branch && branch->isVisible());
    EXPECT_EQ(branch->currentText(), "branch2");
    QTest::mouseClick(child<QAbstractButton>(*toolbar->palette(), "workflow.palette.kind.set"),
                      Qt::LeftButton);
    ASSERT_EQ(branchSteps(*model->document(), 1).size(), 1u) << "into branch2";
    EXPECT_EQ(branchSteps(*model->document(), 0), std::vector<std::string>{"x"});

    // Through Add: the palette's own choice of branch.
    clickNode(*canvas, "par");
    ASSERT_EQ(model->selection(), std::set<std::string>{"par"});
    QTest::mouseClick(child<QAbstractButton>(*content, "workflow.add"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return toolbar->palette() && toolbar->palette()->isVisible(); }, 60000));
    branch = child<QComboBox>(*toolbar->palette(), "workflow.palette.branch");
    ASSERT_TRUE(branch);
    EXPECT_EQ(branch->currentText(), "branch1") << "a fresh selection starts at the first branch";
    branch->setFocus();
    QTest::keyClick(branch, Qt::Key_Down);
    EXPECT_EQ(model->insertionBranch(), "branch2");
    QTest::mouseClick(child<QAbstractButton>(*toolbar->palette(), "workflow.palette.kind.set"),
                      Qt::LeftButton);
    EXPECT_EQ(branchSteps(*model->document(), 1).size(), 2u);
    EXPECT_EQ(branchSteps(*model->document(), 0), std::vector<std::string>{"x"});
}

// Tab reaches the canvas, F6 brings the focus there from a field however
// far, and the arrow keys move the selection from step to step.
TEST_F(StudioEditingDriveTest, TheKeyboardReachesTheCanvasAndArrowsMoveTheSelection) {
    opened(twoSteps("a"));
    const auto content = shown();
    auto* canvas = content->findChild<WorkflowCanvasView*>();
    auto* library = child<QWidget>(*content, "workflow.library.list");
    ASSERT_TRUE(canvas && library);
    ASSERT_TRUE(focus(library));
    for (int i = 0; i < 30 && !canvas->hasFocus(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(canvas->hasFocus()) << "Tab from the library reaches the canvas";
    EXPECT_TRUE(canvas->toolTip().contains("F6"));

    auto* name = child<QLineEdit>(*content, "workflow.settings.name");
    ASSERT_TRUE(focus(name));
    QTest::keyClick(name, Qt::Key_F6);
    EXPECT_TRUE(canvas->hasFocus()) << "F6 from an inspector field";

    model->setSelection({"first"});
    QTest::keyClick(canvas, Qt::Key_Right);
    EXPECT_EQ(model->selection(), std::set<std::string>{"second"});
    QTest::keyClick(canvas, Qt::Key_Left);
    EXPECT_EQ(model->selection(), std::set<std::string>{"first"});
    EXPECT_TRUE(canvas->hasFocus()) << "the arrows stay on the canvas";
}

// The studio's other one-line fields that hold a person's data keep a value
// past Qt's default whole: a run parameter's declared default in the run
// sheet, a step's name on the canvas, a new variable's name.
TEST_F(StudioEditingDriveTest, EveryOneLineFieldOfTheStudioKeepsALongValueWhole) {
    const QString value = digits(40'000);
    auto withParameter = twoSteps("params");
    withParameter.spec.parameters.push_back(
        {"note", wf::WorkflowParameterType::string, JSONValue(value.toStdString()), {}, false});
    opened(withParameter);
    const auto content = shown();
    model->setSelection({"first"});
    PermissionReviewSheet sheet(*model, RunKind::run);
    struct Case {
        const char* label;
        QWidget* in;
        const char* field;
        bool shown; // shows the value on its own; else it is given the value
    };
    for (const Case& each :
         {Case{"a run parameter's default", &sheet, "workflow.review.param.note", true},
          Case{"a step's name on the canvas", content.get(), "workflow.canvas.rename", false},
          Case{"a new variable's name", content.get(), "workflow.keyValue.name", false}}) {
        auto* field = each.in->findChild<QLineEdit*>(each.field);
        ASSERT_TRUE(field) << each.label;
        if (!each.shown)
            field->setText(value);
        EXPECT_EQ(field->text(), value) << each.label;
    }
}

// Pictures of the live studio in both appearances and at both window sizes:
// a value too long to edit in a line, a parallel step with an empty branch,
// and the canvas holding the keyboard's focus.
TEST_F(StudioEditingDriveTest, RendersTheEditedStates) {
    WorkflowStep longStep = setStep("a");
    longStep.kind =
        wf::SetStep{{{"text", JSONValue(digits(ui::kLongestEditedLine + 1).toStdString())},
                     {"short", JSONValue(digits(40'000).toStdString())}}};
    WorkflowStep parallel;
    parallel.id = "par";
    parallel.needs = {"a"};
    parallel.kind = wf::ParallelStep{{{"branch1", {setStep("x")}}, {"branch2", {}}}};
    opened(document("pictures", {longStep, parallel}));
    const auto grabBoth = [](QWidget& window, const std::string& stem) {
        QTest::qWait(200); // the panes settle into their layout
        auto& appearance = ui::AppearanceState::shared();
        const ui::Appearance before = appearance.appearance();
        for (bool dark : {false, true}) {
            appearance.setAppearance(dark ? ui::Appearance::dark : ui::Appearance::light);
            QCoreApplication::processEvents();
            const auto path =
                ui::test::shotsFolder() / (stem + (dark ? "-dark.png" : "-light.png"));
            std::filesystem::create_directories(path.parent_path());
            QImageWriter writer(QString::fromStdString(path.string()), "PNG");
            EXPECT_TRUE(writer.write(window.grab().toImage())) << path << ": " << writer.errorString().toStdString();
        }
        appearance.setAppearance(before);
        QCoreApplication::processEvents();
    };
    // One window for both sizes: a window closed just before another opens
    // can take the focus with it a moment later on a desktop with no window
    // manager.
    const auto content = shown();
    auto* canvas = content->findChild<WorkflowCanvasView*>();
    ASSERT_TRUE(canvas);
    for (const QSize size : {QSize(1280, 800), QSize(980, 620)}) {
        const std::string suffix = fmt::format("-{}x{}", size.width(), size.height());
        const QSize canvasBefore = canvas->size();
        content->resize(size);
        ASSERT_TRUE(size == QSize(1280, 800) ||
                    QTest::qWaitFor([&] { return canvas->size() != canvasBefore; }, 30000))
            << "the canvas follows the window's size";
        model->zoomToFit();
        clickNode(*canvas, "a");
        grabBoth(*content, "workflow-edit-long-value" + suffix);
        clickNode(*canvas, "par");
        grabBoth(*content, "workflow-edit-empty-branch" + suffix);
        ASSERT_TRUE(focus(canvas));
        QTest::keyClick(canvas, Qt::Key_Left);
        grabBoth(*content, "workflow-edit-canvas-focus" + suffix);
        model->setSelection({});
    }
}

} // namespace
} // namespace tarq::features::workflow::test
