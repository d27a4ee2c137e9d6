#include "app/RootView.h"

#include "app/tests/ShellFixture.h"

#include "features/workflow/CanvasScene.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/InspectorPane.h"
#include "features/workflow/studio/StudioToolbar.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/Background.h"

#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "workflow/document/WorkflowCodec.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace tarq::app {
namespace {

using features::workflow::StudioContent;
using features::workflow::WorkflowStudioModel;
namespace wf = tarq::workflow;

wf::WorkflowDocument handWritten() {
    wf::WorkflowDocument document;
    document.metadata.id = "tidy";
    document.metadata.name = "Tidy downloads";
    document.spec.triggers.push_back(wf::ManualTrigger{});
    wf::WorkflowStep first;
    first.id = "first";
    first.kind = wf::SetStep{{{"x", JSONValue(1)}}};
    document.spec.steps.push_back(first);
    return document;
}

std::vector<persistence::WorkflowVersionRow> versionsOf(WorkflowStudioModel& studio) {
    std::optional<std::vector<persistence::WorkflowVersionRow>> rows;
    studio.versions([&](auto result) { rows = std::move(result); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows.has_value(); }, 30000));
    return rows.value_or(std::vector<persistence::WorkflowVersionRow>{});
}

// Makes the window the active one, as a window manager would when a sheet
// closes; window shortcuts act only there.
bool activate(QWidget& window) {
    // While a sheet is open it stays the active window, whatever is asked.
    if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 30000))
        return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        if (QTest::qWaitForWindowActive(&window, 2000))
            return true;
    }
    return false;
}

// The window over a booted shell, active so that its shortcuts are live, at
// the Workflows section with the studio's first stored workflow open.
struct WorkflowsDrive : testing::Test {
    fixtures::BootedShell shell;
    std::unique_ptr<RootView> window;
    StudioContent* content = nullptr;

    services::TARQServices& container() { return *shell.services->container(); }
    // Call once the workflows are stored.
    void open() {
        window = std::make_unique<RootView>(*shell.model, shell.services.get(), BackgroundAgentControl{},
                                            SidebarMemory{});
        window->resize(1320, 840);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(activate(*window)) << "the window becomes active, so its shortcuts are live";
        shell.model->setSection(ui::AppSection::workflows);
        ASSERT_EQ(window->screen()->objectName(), "workflow.studio");
        content = window->screen()->findChild<StudioContent*>();
        ASSERT_NE(content, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return content->model().document().has_value(); }, 30000))
            << "the first workflow opens";
    }
    void TearDown() override {
        window.reset();
        ui::backgroundPool().waitForDone();
    }
};

TEST_F(WorkflowsDrive, EditsSavesAndKeepsUnsavedWorkAcrossSections) {
    ASSERT_NE(shell.services->container(), nullptr);
    container().workflows().save("# written by hand\n" + wf::WorkflowCodec::emit(handWritten(), wf::WorkflowFormat::yaml),
                                wf::WorkflowFormat::yaml, "by hand");
    open();
    if (IsSkipped() || HasFatalFailure())
        return;
    ui::AppModel& model = *shell.model;
    RootView& root = *window;
    WorkflowStudioModel& studio = content->model();
    ASSERT_FALSE(studio.lossNotes().empty()) << "its comment would be lost";

    // A step from the palette, shown in the inspector.
    content->findChild<QAbstractButton*>("workflow.add")->click();
    auto* palette = content->findChild<features::workflow::StudioToolbar*>()->palette();
    ASSERT_NE(palette, nullptr);
    palette->findChild<QAbstractButton*>("workflow.palette.kind.set")->click();
    ASSERT_EQ(studio.document()->spec.steps.size(), 2u);
    auto* inspector = content->findChild<features::workflow::InspectorPane*>();
    EXPECT_EQ(inspector->editor()->objectName(), "workflow.inspector.step");

    // Ctrl+S asks first; "Rewrite and save" stores version 2 with its note.
    QTest::keyClick(&root, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return content->lossSheet() != nullptr; }, 30000));
    content->lossSheet()->findChild<QAbstractButton*>("workflow.loss.confirm")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return studio.loadedVersion() == 2; }, 30000));
    EXPECT_EQ(versionsOf(studio).front().note, "Edited in Workflow Studio (rewritten in canonical form)");

    // Renamed in the settings pane and saved again: version 3, no question.
    // (Without a window manager nothing gives the window back its focus
    // after the sheet.)
    ASSERT_TRUE(activate(root));
    inspector->findChild<QAbstractButton*>("workflow.inspector.showSettings")->click();
    auto* name = inspector->findChild<QLineEdit*>("workflow.settings.name");
    ASSERT_NE(name, nullptr);
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, "Tidy the downloads");
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(studio.isDirty());
    QTest::keyClick(&root, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return studio.loadedVersion() == 3; }, 30000))
        << studio.editMessage().value_or("no message");
    EXPECT_EQ(content->lossSheet(), nullptr);
    EXPECT_EQ(versionsOf(studio).front().note, "Edited in Workflow Studio");

    // Ctrl+Z in the focused field undoes the typing, not the graph.
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, 60000));
    const auto undoDepth = studio.undoStack().size();
    QTest::keyClicks(name, " now");
    QTest::keyClick(name, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(name->text().endsWith(" now")) << "the field took back its own typing";
    EXPECT_EQ(studio.undoStack().size(), undoDepth);
    EXPECT_EQ(studio.document()->metadata.name, "Tidy the downloads");

    // An unsaved edit survives a visit to another section.
    name->selectAll();
    QTest::keyClicks(name, "Unsaved name");
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(studio.isDirty());
    model.setSection(ui::AppSection::runs);
    model.setSection(ui::AppSection::workflows);
    auto* again = root.screen()->findChild<StudioContent*>();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(&again->model(), &studio) << "one studio model per window";
    EXPECT_TRUE(studio.isDirty());
    EXPECT_EQ(studio.document()->metadata.name, "Unsaved name");
    auto* shown = again->findChild<QLineEdit*>("workflow.settings.name");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), "Unsaved name");
}

TEST_F(WorkflowsDrive, AStepEditedInTheInspectorIsSavedAsTheNextVersion) {
    ASSERT_NE(shell.services->container(), nullptr);
    // Canonical text: saving it asks nothing.
    wf::WorkflowDocument document = handWritten();
    wf::WorkflowStep second;
    second.id = "second";
    second.needs = {"first"};
    second.kind = wf::SetStep{{{"y", JSONValue(2)}}};
    document.spec.steps.push_back(second);
    container().workflows().save(wf::WorkflowCodec::emit(document, wf::WorkflowFormat::yaml),
                                wf::WorkflowFormat::yaml, "stored");
    open();
    if (IsSkipped() || HasFatalFailure())
        return;
    RootView& root = *window;
    WorkflowStudioModel& studio = content->model();
    ASSERT_TRUE(studio.lossNotes().empty());
    ASSERT_EQ(studio.loadedVersion(), 1);

    // A click on the second card selects it; the inspector shows it.
    auto* canvas = content->findChild<QWidget*>("workflow.canvas");
    ASSERT_NE(canvas, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->width() > 0 && canvas->isVisible(); }, 30000));
    const auto scene = studio.scene();
    const auto frame = scene.geometry.frame("second");
    ASSERT_TRUE(frame.has_value());
    const QPoint card(static_cast<int>(frame->midX() * scene.viewport.zoom + scene.viewport.offset.dx),
                      static_cast<int>(frame->midY() * scene.viewport.zoom + scene.viewport.offset.dy));
    ASSERT_TRUE(canvas->rect().contains(card)) << card.x() << "," << card.y();
    QTest::mouseClick(canvas, Qt::LeftButton, {}, card);
    ASSERT_EQ(studio.selection(), std::set<std::string>{"second"});
    auto* inspector = content->findChild<features::workflow::InspectorPane*>();
    ASSERT_NE(inspector, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return inspector->editor() &&
                                             inspector->editor()->objectName() == "workflow.inspector.step"; },
                                30000));

    // The time limit typed and committed with Return.
    auto* limit = inspector->findChild<QWidget*>("workflow.inspector.timeout");
    ASSERT_NE(limit, nullptr);
    auto* field = limit->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    QTest::mouseClick(field, Qt::LeftButton);
    field->selectAll();
    QTest::keyClicks(field, "45");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(studio.isDirty());
    EXPECT_EQ(studio.document()->spec.steps[1].timeoutSeconds, 45.0);

    QTest::keyClick(&root, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return studio.loadedVersion() == 2; }, 30000))
        << studio.editMessage().value_or("no message");
    EXPECT_EQ(content->lossSheet(), nullptr);
    EXPECT_FALSE(studio.isDirty());
    const auto stored = container().workflows().document("tidy");
    ASSERT_EQ(stored.spec.steps.size(), 2U);
    EXPECT_EQ(stored.spec.steps[1].timeoutSeconds, 45.0);
    EXPECT_EQ(stored.spec.steps[0].timeoutSeconds, std::nullopt);
    EXPECT_EQ(stored.spec.steps[1].needs, std::vector<std::string>{"first"});
}

} // namespace
} // namespace tarq::app
