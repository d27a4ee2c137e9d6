#include "features/workflow/canvas/GraphPreview.h"
#include "features/workflow/canvas/WorkflowCanvasView.h"
#include "features/workflow/studio/PaletteView.h"
#include "features/workflow/studio/WorkflowStudioSamples.h"

#include "features/workflow/tests/StudioFixture.h"

#include "ui/Badges.h"
#include "ui/tests/Shots.h"
#include "ui/tests/WindowActivation.h"

#include "persistence/TARQStore.h"

#include "tests/support/DesktopSession.h"

#include "workflow/document/BuiltInWorkflows.h"

#include <QAccessible>
#include <QApplication>
#include <QBackingStore>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QToolButton>

#include <chrono>

namespace tarq::features::workflow::test {
namespace {

using tarq::workflow::BuiltInWorkflows;
using tarq::workflow::StepStatus;

const Date t0 =
    Date::fromTimePoint(std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)));

class CanvasViewTest : public StudioTest {
protected:
    // The worked example of the studio: a schedule, a tool, an agent and a
    // notification.
    void openExample(const std::string& slug = "daily-report") {
        const auto example = BuiltInWorkflows::workflow(slug);
        ASSERT_TRUE(example) << slug;
        store(storable(example->yaml));
        reload(example->document().metadata.id);
        ASSERT_TRUE(model->document());
    }

    // Follows a run of another process known from the store: each step with
    // its events, `running` steps started and never finished.
    void follow(const std::map<std::string, std::pair<StepStatus, int>>& steps,
                const std::string& runID = "followed") {
        auto& runs = services->store();
        RunRecord record;
        record.id = runID;
        record.kind = "workflow";
        record.title = "Daily report";
        record.workflowID = *model->workflowID();
        record.status = RunStatus::running;
        record.queuedAt = t0;
        runs.saveRun(record);
        int serial = 0;
        const auto event = [&](RunEvent::Kind kind, const std::string& step, double at,
                               JSONValue data) {
            RunEvent stored;
            stored.id = runID + ".event" + std::to_string(++serial);
            stored.runID = record.id;
            stored.kind = kind;
            stored.stepID = step;
            stored.timestamp = t0.addingSeconds(at);
            stored.data = std::move(data);
            runs.append(stored);
        };
        double at = 0;
        for (const auto& [step, state] : steps) {
            const auto [status, attempts] = state;
            if (status == StepStatus::pending)
                continue;
            event(RunEvent::Kind::stepStarted, step, at, {});
            if (status != StepStatus::running)
                event(RunEvent::Kind::stepFinished, step, at + 2.4,
                      JSONValue(JSONValue::Object{
                          {"status", JSONValue(std::string(tarq::enumName(status)))},
                          {"attempts", JSONValue(attempts)},
                          {"durationMs", JSONValue(2400)}}));
            at += 3;
        }
        await([&](auto done) { model->attach(record.id, done); });
    }

    std::unique_ptr<WorkflowCanvasView> canvas(double zoom, QPointF origin = {40, 60}) {
        auto view = std::make_unique<WorkflowCanvasView>(*model);
        view->setClock([] { return t0.addingSeconds(75); });
        pinViewport(zoom, origin);
        return view;
    }
    // The graph's top-left corner at `origin`, at `zoom`, kept when shown.
    void pinViewport(double zoom, QPointF origin) {
        model->setNeedsFit(false);
        CanvasViewport viewport;
        viewport.zoom = zoom;
        const auto bounds = model->geometry().bounds;
        viewport.offset = {origin.x() - bounds.x * zoom, origin.y() - bounds.y * zoom};
        model->setViewport(viewport);
    }
    void shots(const std::string& name, QSize size,
               const std::function<void(WorkflowCanvasView&)>& prepare = {}) {
        const auto viewport = model->viewport();
        ui::test::renderBoth(name, size, [&]() -> QWidget* {
            model->setViewport(viewport);
            auto* view = new WorkflowCanvasView(*model);
            view->setMinimumSize(size); // the shot's window centres its content
            view->setClock([] { return t0.addingSeconds(75); });
            if (prepare)
                prepare(*view);
            return view;
        });
    }
    QPointF viewPoint(double x, double y) {
        const auto point = model->viewport().viewPoint({x, y});
        return {point.x, point.y};
    }
    QPoint titleOf(const std::string& id) {
        const auto f = *model->geometry().frame(id);
        return viewPoint(f.minX() + 70, f.minY() + 14).toPoint();
    }
};

TEST_F(CanvasViewTest, RendersTheExampleAtEveryLevelOfDetail) {
    openExample();
    for (const auto& [zoom, name] : std::vector<std::pair<double, std::string>>{
             {1, "canvas-example-100"}, {0.3, "canvas-example-30"}, {0.2, "canvas-example-20"}}) {
        pinViewport(zoom, {60, 80});
        shots(name, {1100, 560});
    }
    model->setSelection({"summarise"});
    model->setBreakpoints({"tell"});
    pinViewport(1, {60, 80});
    WorkflowCanvasView view(*model);
    view.resize(1100, 560);
    view.show();
    EXPECT_EQ(view.findChild<QToolButton*>("workflow.zoom.actual")->text(), "100 %");
    EXPECT_FALSE(view.findChild<QWidget*>("workflow.minimap")->isHidden());
    QTest::mouseClick(view.findChild<QToolButton*>("workflow.zoom.out"), Qt::LeftButton);
    EXPECT_EQ(view.findChild<QToolButton*>("workflow.zoom.actual")->text(), "80 %");
    QTest::mouseClick(view.findChild<QToolButton*>("workflow.zoom.in"), Qt::LeftButton);
    EXPECT_EQ(view.findChild<QToolButton*>("workflow.zoom.actual")->text(), "100 %");
    view.resize(639, 400);
    EXPECT_TRUE(view.findChild<QWidget*>("workflow.minimap")->isHidden());
    view.resize(640, 300);
    EXPECT_FALSE(view.findChild<QWidget*>("workflow.minimap")->isHidden());
    shots("canvas-example-selected", {1100, 560});
}

// The canvas repaints only what a change draws differently; what its window
// then holds must be what repainting the whole canvas draws, after each edit
// whether it moves nodes, connections, outlines or the minimap.
TEST_F(CanvasViewTest, PartialRepaintsShowWhatAWholeRepaintDraws) {
    openExample();
    WorkflowCanvasView view(*model);
    double seconds = 75;
    view.setClock([&seconds] { return t0.addingSeconds(seconds); });
    view.resize(1100, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    pinViewport(0.8, {60, 80});
    const auto settle = [] {
        // The comparison after a change is queued, then the repaint it asks for.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    const auto shown = [&] {
        auto* device = view.backingStore()->paintDevice();
        EXPECT_EQ(device->devType(), QInternal::Image);
        return static_cast<QImage*>(device)->copy(view.rect());
    };
    // A frame of the running steps' pulses repaints the canvas below them alone.
    const auto pulseFrame = [&] {
        const auto pulses = view.findChildren<ui::PulseDot*>("workflow.canvas.pulse");
        EXPECT_FALSE(pulses.isEmpty());
        for (auto* pulse : pulses)
            pulse->update();
    };
    const auto added = [](WorkflowDocument& document) {
        WorkflowStep step = setStep("added", {document.spec.steps.front().id});
        document.spec.steps.push_back(std::move(step));
    };
    const std::vector<std::pair<std::string, std::function<void()>>> changes{
        {"opened", [] {}},
        {"a step added beside others", [&] { EXPECT_EQ(model->updateDocument(added), std::nullopt); }},
        {"undone", [&] { model->undo(); }},
        {"redone", [&] { model->redo(); }},
        {"moved", [&] { model->commitMove({"list"}, {40, 120}); }},
        {"selected", [&] { model->select("summarise", false); }},
        {"dragged", [&] {
             model->setDraggingIDs({"summarise"});
             model->setDragTranslation({-60, 90});
         }},
        {"dropped", [&] {
             model->setDraggingIDs({});
             model->setDragTranslation({});
         }},
        {"a connection selected", [&] { model->setSelectedEdgeID(model->graph().edges.back().id); }},
        {"a breakpoint set", [&] { model->toggleBreakpoint("tell"); }},
        {"removed", [&] {
             model->select("added", false);
             model->removeSelection();
         }},
        {"undone again", [&] { model->undo(); }},
        // A title running under the minimap's left edge: repainting only the
        // minimap's corner still draws the part of it there.
        {"a title under the minimap", [&] {
             const auto frame = *model->geometry().frame("summarise");
             CanvasViewport viewport;
             viewport.offset = {890 - frame.minX() - 44, 500 - frame.minY() - 9};
             model->setViewport(viewport);
         }},
        {"another selected", [&] { model->select("list", false); }},
        {"moved below the minimap", [&] { model->commitMove({"summarise"}, {20, 20}); }},
        {"selected again", [&] { model->select("tell", false); }},
        // A running step's elapsed time moves on between repaints.
        {"a step running", [&] {
             pinViewport(0.8, {60, 80});
             follow({{"list", {StepStatus::succeeded, 1}}, {"summarise", {StepStatus::running, 1}}},
                    "first");
             model->select("added", false);
         }},
        {"a pulse frame", pulseFrame},
        {"the running step selected", [&] { model->select("summarise", false); }},
        {"a pulse frame on the selected step", pulseFrame},
        // Only the connections out of "list" change with its selection: no
        // change of the scene draws the running step's card again.
        {"a minute later, another selected", [&] {
             seconds += 61;
             model->select("list", false);
         }},
        {"another running a minute later", [&] {
             seconds += 61;
             follow({{"list", {StepStatus::succeeded, 1}},
                     {"summarise", {StepStatus::running, 1}},
                     {"tell", {StepStatus::running, 1}}},
                    "second");
         }},
        {"a pulse frame of both", pulseFrame},
        {"the run ended", [&] {
             follow({{"list", {StepStatus::succeeded, 1}},
                     {"summarise", {StepStatus::failed, 3}},
                     {"tell", {StepStatus::skipped, 0}}},
                    "third");
         }},
    };
    for (const auto& [label, change] : changes) {
        change();
        settle();
        const QImage partial = shown();
        view.repaint();
        EXPECT_TRUE(partial == shown()) << label;
    }
}

// After an edit, its undo and redo, a selection and a reload, the canvas and
// its minimap show what a canvas opened anew on the same state shows. The
// added step opens a column of its own, so the minimap draws at a new scale.
TEST_F(CanvasViewTest, EditsUndoneRedoneAndReloadedShowWhatOpeningAnewShows) {
    opened(WorkflowStudioSamples::layered(200, "layered", 20));
    pinViewport(0.5, {40, 60});
    const QSize size(1100, 600);
    const auto settle = [] {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    const auto shown = [&](WorkflowCanvasView& view) {
        auto* device = view.backingStore()->paintDevice();
        EXPECT_EQ(device->devType(), QInternal::Image);
        return static_cast<QImage*>(device)->copy(view.rect());
    };
    const auto anew = [&] {
        WorkflowCanvasView fresh(*model);
        fresh.resize(size);
        fresh.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&fresh));
        settle();
        return shown(fresh);
    };
    WorkflowCanvasView view(*model);
    view.resize(size);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    settle();
    ASSERT_TRUE(view.findChild<QWidget*>("workflow.minimap")->isVisible());

    const auto addLast = [&] {
        const auto refusal = model->updateDocument([](WorkflowDocument& document) {
            document.spec.steps.push_back(setStep("added", {"s199"}));
        });
        EXPECT_EQ(refusal, std::nullopt);
    };
    const std::vector<std::pair<std::string, std::function<void()>>> changes{
        {"opened", [] {}},
        {"a step added in a column of its own", addLast},
        {"undone", [&] { model->undo(); }},
        {"redone", [&] { model->redo(); }},
        {"a step beside others selected", [&] { model->select("s5", false); }},
        {"undone again", [&] { model->undo(); }},
        {"reloaded", [&] { reload("layered"); }},
    };
    for (const auto& [label, change] : changes) {
        change();
        settle();
        const QImage incremental = shown(view);
        EXPECT_TRUE(incremental == anew()) << label;
    }
}

TEST_F(CanvasViewTest, RendersAnEmptyCanvas) {
    open(std::nullopt);
    shots("canvas-empty", {900, 500});
}

// On a narrow canvas (the least window with the run drawer open) the zoom
// bar folds its zoom buttons into one menu beside the fit and covers a
// small corner; the menu still zooms.
TEST_F(CanvasViewTest, ANarrowCanvasFoldsTheZoomBar) {
    openExample();
    for (const auto& [width, folded] : {std::pair(900, false), {300, true}}) {
        auto view = canvas(1);
        view->resize(width, 160);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        auto* bar = view->findChild<QWidget*>("workflow.zoomBar");
        auto* menu = view->findChild<QToolButton*>("workflow.zoom.menu");
        EXPECT_EQ(menu->isVisible(), folded) << width;
        EXPECT_TRUE(view->findChild<QToolButton*>("workflow.zoom.fit")->isVisible()) << width;
        for (const char* name : {"workflow.zoom.out", "workflow.zoom.in", "workflow.zoom.marquee"})
            EXPECT_EQ(view->findChild<QToolButton*>(name)->isVisible(), !folded) << width << name;
        if (!folded)
            continue;
        EXPECT_LE(bar->width(), width / 3);
        EXPECT_EQ(menu->accessibleName(), "Zoom, 100 %");
        for (QAction* item : menu->menu()->actions())
            if (item->text() == "Zoom out")
                item->trigger();
        EXPECT_NEAR(model->viewport().zoom, 0.8, 1e-9);
        EXPECT_EQ(menu->text(), "80 %");
        shots("canvas-narrow-zoom-bar", {300, 160});
    }
}

TEST_F(CanvasViewTest, ShowsTheFollowedRun) {
    openExample();
    follow({{"list", {StepStatus::succeeded, 1}},
            {"summarise", {StepStatus::running, 1}},
            {"tell", {StepStatus::pending, 0}}});
    pinViewport(1, {60, 80});
    {
        WorkflowCanvasView view(*model);
        view.resize(1100, 560);
        view.show();
        EXPECT_EQ(view.findChildren<ui::PulseDot*>("workflow.canvas.pulse").size(), 1);
        EXPECT_TRUE(view.isTicking());
        pinViewport(0.37, {60, 80});
        EXPECT_TRUE(view.findChildren<ui::PulseDot*>("workflow.canvas.pulse").isEmpty());
        EXPECT_FALSE(view.isTicking());
        pinViewport(1, {60, 80});
    }
    shots("canvas-run-running", {1100, 560});

    follow({{"list", {StepStatus::succeeded, 1}},
            {"summarise", {StepStatus::failed, 3}},
            {"tell", {StepStatus::skipped, 0}}});
    model->setBreakpoints({"summarise"});
    shots("canvas-run-failed", {1100, 560});
}

TEST_F(CanvasViewTest, RendersAThousandSteps) {
    std::vector<WorkflowStep> steps;
    for (int i = 0; i < 1000; ++i)
        steps.push_back(setStep("s" + std::to_string(i),
                                i == 0 ? std::vector<std::string>{}
                                       : std::vector<std::string>{"s" + std::to_string(i / 2)}));
    opened(document("thousand", std::move(steps), 1));
    model->setCanvasSize({1100, 560});
    model->zoomToFit();
    model->setNeedsFit(false);
    shots("canvas-thousand", {1100, 560});
}

TEST_F(CanvasViewTest, RendersGesturesTheNameFieldAndTheMenu) {
    openExample();
    pinViewport(1, {60, 80});
    const auto list = *model->geometry().frame("list");
    const auto tell = *model->geometry().frame("tell");
    shots("canvas-connecting", {1100, 560}, [&](WorkflowCanvasView& view) {
        const QPointF port = viewPoint(list.maxX(), list.midY());
        view.input().dragMoved(port, viewPoint(tell.minX() + 20, tell.midY() + 50), {});
    });
    shots("canvas-marquee", {1100, 560}, [&](WorkflowCanvasView& view) {
        view.input().dragMoved(viewPoint(list.minX() - 30, list.minY() - 30),
                               viewPoint(list.maxX() + 120, list.maxY() + 40), {true});
    });
    shots("canvas-name-field", {1100, 560}, [&](WorkflowCanvasView& view) {
        model->setSelection({"summarise"});
        view.input().beginNameEdit("summarise");
    });
    model->setSelection({"summarise"});
    ui::test::renderBoth("canvas-menu", {240, 330}, [&]() -> QWidget* {
        WorkflowCanvasView view(*model);
        return view.makeContextMenu(nullptr);
    });
}

TEST_F(CanvasViewTest, PreviewsEveryExample) {
    for (const auto& example : BuiltInWorkflows::all()) {
        const auto document = example.document();
        ui::test::renderBoth("preview-" + example.slug, {360, 220}, [&]() -> QWidget* {
            auto* preview = new GraphPreview(document);
            preview->setMinimumSize(360, 220);
            return preview;
        });
        GraphPreview preview(document);
        EXPECT_EQ(preview.accessibleName(),
                  QString("Preview of the workflow graph: %1 nodes")
                      .arg(tarq::workflow::WorkflowGraph(document).nodes.size()));
    }
}

TEST_F(CanvasViewTest, EveryNodeIsReadable) {
    openExample();
    follow({{"list", {StepStatus::succeeded, 1}}});
    WorkflowCanvasView view(*model);
    view.resize(900, 500);
    view.show();
    QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(&view);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->text(QAccessible::Name), "Workflow canvas");
    std::map<QString, QAccessibleInterface*> nodes;
    for (int i = 0; i < canvas->childCount(); ++i)
        if (auto* child = canvas->child(i); child && !child->object()) {
            EXPECT_EQ(canvas->indexOfChild(child), i);
            nodes[child->text(QAccessible::Name)] = child;
        }
    ASSERT_EQ(nodes.size(), model->graph().nodes.size());
    for (const auto& node : model->graph().nodes) {
        const auto name = QString::fromStdString(node.title + ", " + node.kind);
        ASSERT_TRUE(nodes.contains(name)) << name.toStdString();
        EXPECT_EQ(nodes[name]->role(), QAccessible::Button);
    }
    const auto& list = *model->graph().node("list");
    auto* listNode = nodes[QString::fromStdString(list.title + ", " + list.kind)];
    EXPECT_EQ(listNode->text(QAccessible::Value), "Succeeded");
    const auto& tell = *model->graph().node("tell");
    auto* tellNode = nodes[QString::fromStdString(tell.title + ", " + tell.kind)];
    EXPECT_EQ(tellNode->text(QAccessible::Value), "");
    tellNode->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(model->selection(), std::set<std::string>{"tell"});
}

// Moving the selection with the arrows moves the accessible focus with it:
// while the canvas has the keyboard focus, its one selected node is the
// canvas's focused child, in a focused state, so a screen reader reads the
// node, not only the canvas.
TEST_F(CanvasViewTest, TheSelectedNodeHoldsTheAccessibleFocus) {
    openExample();
    WorkflowCanvasView view(*model);
    view.resize(900, 500);
    view.show();
    ASSERT_TRUE(ui::test::activate(view));
    view.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasFocus(); }, 30000));
    QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(&view);
    ASSERT_TRUE(canvas);
    const auto nameOf = [&](const std::string& id) {
        const auto* node = model->graph().node(id);
        return QString::fromStdString(node->title + ", " + node->kind);
    };
    // The names of the nodes in a focused state.
    const auto focusedNodes = [&] {
        std::vector<std::string> names;
        for (int i = 0; i < canvas->childCount(); ++i)
            if (auto* child = canvas->child(i); child && !child->object() && child->state().focused)
                names.push_back(child->text(QAccessible::Name).toStdString());
        return names;
    };
    int moves = 0;
    for (const auto key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Down, Qt::Key_Left, Qt::Key_Up}) {
        const auto before = model->selection();
        QTest::keyClick(&view, key);
        ASSERT_EQ(model->selection().size(), 1u);
        if (model->selection() == before)
            continue; // nothing that way
        ++moves;
        const std::string selected = *model->selection().begin();
        QAccessibleInterface* focused = canvas->focusChild();
        ASSERT_TRUE(focused) << selected;
        EXPECT_EQ(focused->text(QAccessible::Name).toStdString(), nameOf(selected).toStdString());
        EXPECT_TRUE(focused->state().selected) << selected;
        EXPECT_EQ(focusedNodes(), std::vector{nameOf(selected).toStdString()});
    }
    EXPECT_GE(moves, 3);
    // Once the canvas gives the focus away, no node holds it.
    view.clearFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.hasFocus(); }, 10000));
    EXPECT_EQ(focusedNodes(), std::vector<std::string>{});
}

// The fields of the studio that take typing are announced by what they are
// for: the Add palette's search and the canvas's rename field.
TEST_F(CanvasViewTest, TheStudiosTypingFieldsHaveNames) {
    openExample();
    WorkflowCanvasView canvas(*model);
    model->setSelection({"summarise"});
    canvas.input().beginNameEdit("summarise");
    PaletteView palette(*model);
    struct Case {
        QWidget* holder;
        const char* field;
        const char* name;
    };
    for (const auto& [holder, field, name] :
         {Case{&palette, "workflow.palette.search", "Search steps, tools and agents"},
          Case{&canvas, "workflow.canvas.rename", "Step name"}}) {
        auto* edit = holder->findChild<QLineEdit*>(field);
        ASSERT_NE(edit, nullptr) << field;
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(edit);
        ASSERT_TRUE(node) << field;
        EXPECT_EQ(node->text(QAccessible::Name).toStdString(), name) << field;
    }
}

// The canvas driven as a person would, on the display with a window manager.
TEST_F(CanvasViewTest, DrivenEditsReachTheStoredVersion) {
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs the X display";
    // A window manager of our own on the tests' display, ended with the test.
    struct WindowManager {
        tarq::test::TempDir folder;
        QProcess process;
        WindowManager() {
            // Folders of its own: openbox writes its log under its home's cache.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            for (const auto& variable : tarq::test::ownFolders(folder / "home")) {
                const auto equals = variable.find('=');
                environment.insert(QString::fromStdString(variable.substr(0, equals)),
                                   QString::fromStdString(variable.substr(equals + 1)));
            }
            process.setProcessEnvironment(environment);
            process.start("openbox", {"--sm-disable"});
            process.waitForStarted();
            // A window shown while the manager is still taking over the
            // display may never be reported exposed.
            const std::string display = qgetenv("DISPLAY").toStdString();
            (void)QTest::qWaitFor([&] { return tarq::test::windowManagerRuns(display); }, 20000);
        }
        ~WindowManager() {
            process.kill();
            process.waitForFinished();
        }
    } windowManager;

    openExample();
    WorkflowCanvasView view(*model);
    view.resize(1100, 600);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setFocus();
    pinViewport(1, {60, 80});
    const auto frame = [&](const std::string& id) { return *model->geometry().frame(id); };
    const auto listBefore = frame("list");
    const auto summariseBefore = frame("summarise");

    // Marquee around "list" and "summarise" with the marquee tool.
    QTest::mouseClick(view.findChild<QToolButton*>("workflow.zoom.marquee"), Qt::LeftButton);
    const QPoint from = viewPoint(listBefore.minX() - 20, listBefore.minY() - 20).toPoint();
    const QPoint to =
        viewPoint(summariseBefore.minX() + 30, summariseBefore.maxY() + 10).toPoint();
    QTest::mousePress(&view, Qt::LeftButton, {}, from);
    QTest::mouseMove(&view, from + QPoint(10, 10));
    QTest::mouseMove(&view, to);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, to);
    EXPECT_EQ(model->selection(), (std::set<std::string>{"list", "summarise"}));
    QTest::mouseClick(view.findChild<QToolButton*>("workflow.zoom.marquee"), Qt::LeftButton);

    // Drag both 45 points down: 40 on the grid.
    const QPoint grab = titleOf("list");
    QTest::mousePress(&view, Qt::LeftButton, {}, grab);
    QTest::mouseMove(&view, grab + QPoint(0, 20));
    QTest::mouseMove(&view, grab + QPoint(0, 45));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, grab + QPoint(0, 45));
    EXPECT_DOUBLE_EQ(frame("list").y, listBefore.y + 40);
    EXPECT_DOUBLE_EQ(frame("summarise").y, summariseBefore.y + 40);

    // Connect "list" to "tell".
    const auto list = frame("list");
    const QPoint port = viewPoint(list.maxX(), list.midY()).toPoint();
    QTest::mousePress(&view, Qt::LeftButton, {}, port);
    QTest::mouseMove(&view, port + QPoint(20, 0));
    QTest::mouseMove(&view, titleOf("tell"));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, titleOf("tell"));
    const auto needs = model->document()->step("tell")->needs;
    EXPECT_NE(std::ranges::find(needs, "list"), needs.end());

    // Rename "summarise" in place.
    QTest::mouseDClick(&view, Qt::LeftButton, {}, titleOf("summarise"));
    auto* field = view.findChild<QLineEdit*>("workflow.canvas.rename");
    ASSERT_TRUE(field->isVisible());
    field->selectAll();
    QTest::keyClicks(field, "Write the summary");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(field->isVisible());
    EXPECT_EQ(model->document()->step("summarise")->name, "Write the summary");

    // Zoom by the window's shortcuts, which need the window to be the active one
    // (the window manager may still be handing activation over under load).
    ASSERT_TRUE(ui::test::activate(view));
    auto* percent = view.findChild<QToolButton*>("workflow.zoom.actual");
    QTest::keyClick(&view, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(percent->text(), "80 %");
    QTest::keyClick(&view, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(percent->text(), "100 %");
    QTest::keyClick(&view, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(percent->text(), "125 %");

    // Undo the rename and the connection, then redo both.
    const auto hasNeed = [&] {
        const auto now = model->document()->step("tell")->needs;
        return std::ranges::find(now, "list") != now.end();
    };
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(model->document()->step("summarise")->name);
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(hasNeed());
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(hasNeed());
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model->document()->step("summarise")->name, "Write the summary");

    ASSERT_TRUE(awaitResult([&](auto done) { model->save(false, done); }));
    const auto stored = versions().front();
    const auto document = WorkflowCodec::parse(stored.source, WorkflowFormat::yaml);
    EXPECT_DOUBLE_EQ(document.spec.layout.at("list").y, listBefore.y + 40);
    const auto storedNeeds = document.step("tell")->needs;
    EXPECT_NE(std::ranges::find(storedNeeds, "list"), storedNeeds.end());
    EXPECT_EQ(document.step("summarise")->name, "Write the summary");
}

} // namespace
} // namespace tarq::features::workflow::test
