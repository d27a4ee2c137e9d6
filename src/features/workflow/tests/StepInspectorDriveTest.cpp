#include "features/workflow/inspector/StepInspector.h"

#include "features/workflow/canvas/WorkflowCanvasView.h"
#include "features/workflow/inspector/InspectorSections.h"
#include "features/workflow/tests/StudioFixture.h"

#include "ui/SegmentedControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QToolButton>

namespace tarq::features::workflow::test {
namespace {

using namespace tarq::workflow;

// The canvas beside an inspector pane that, as the studio's does, makes one
// inspector per inspected step id.
class StudioHarness : public QWidget {
public:
    explicit StudioHarness(WorkflowStudioModel& model) : m_model(model) {
        auto* row = new QHBoxLayout(this);
        m_canvas = new WorkflowCanvasView(model, this);
        row->addWidget(m_canvas, 1);
        m_pane = new QWidget(this);
        m_pane->setFixedWidth(420);
        m_paneLayout = new QVBoxLayout(m_pane);
        m_paneLayout->setContentsMargins(0, 0, 0, 0);
        row->addWidget(m_pane);
        connect(&model, &WorkflowStudioModel::changed, this, [this](WorkflowStudioModel::Field) { follow(); });
        follow();
    }
    WorkflowCanvasView& canvas() const { return *m_canvas; }
    StepInspector* inspector() const { return m_inspector; }

private:
    void follow() {
        const auto location = m_model.inspectedStep();
        const std::optional<std::string> id = location ? std::optional(location->step.id) : std::nullopt;
        if ((m_inspector ? std::optional(m_inspector->stepID()) : std::nullopt) == id)
            return;
        delete m_inspector.data(); // its unsubmitted text goes to its own step first
        if (id) {
            m_inspector = new StepInspector(m_model, *id, m_pane);
            m_paneLayout->addWidget(m_inspector);
        }
    }

    WorkflowStudioModel& m_model;
    WorkflowCanvasView* m_canvas;
    QWidget* m_pane;
    QVBoxLayout* m_paneLayout;
    QPointer<StepInspector> m_inspector;
};

class StepInspectorDriveTest : public StudioTest {
protected:
    // Opens a picker's list and clicks the item of `value`.
    static void pick(QComboBox& picker, const QString& value) {
        picker.showPopup();
        auto* list = picker.view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }));
        const int row = picker.findData(value);
        ASSERT_GE(row, 0) << value.toStdString();
        list->scrollTo(list->model()->index(row, 0));
        const QRect item = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }));
    }
};

TEST_F(StepInspectorDriveTest, EditsAToolStepChosenOnTheCanvasAndSavesIt) {
    if (QApplication::platformName() == "offscreen")
        GTEST_SKIP() << "drives a real X display";
    WorkflowStep fetch;
    fetch.id = "fetch";
    fetch.kind = ToolStep{"filesystem.search", {{"path", "~"}}};
    WorkflowStep report = setStep("report", {"fetch"});
    WorkflowStep handle = setStep("handle");
    opened(document("driven", {fetch, report, handle}, 1));

    StudioHarness harness(*model);
    harness.resize(1280, 900);
    harness.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&harness));
    model->zoomToFit();
    QApplication::processEvents();

    // Select the tool step with a click on its node.
    const auto frame = *model->geometry().frame("fetch");
    const auto point = model->viewport().viewPoint({frame.minX() + 40, frame.minY() + 14});
    QTest::mouseClick(&harness.canvas(), Qt::LeftButton, {}, QPoint(int(point.x), int(point.y)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness.inspector() != nullptr; }));
    ASSERT_EQ(harness.inspector()->stepID(), "fetch");

    // Another tool from the picker's list.
    auto* picker = harness.inspector()->findChild<QComboBox*>("workflow.inspector.tool");
    pick(*picker, "filesystem.list");
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return std::get<ToolStep>(model->document()->step("fetch")->kind).tool == "filesystem.list";
    }));

    // A boolean and a number argument.
    StepInspector* inspector = harness.inspector();
    auto* recursive = inspector->findChild<QToolButton*>("workflow.inspector.arg.recursive.true");
    ASSERT_NE(recursive, nullptr);
    QTest::mouseClick(recursive, Qt::LeftButton);
    auto* limit = inspector->findChild<QLineEdit*>("workflow.inspector.arg.limit");
    ASSERT_NE(limit, nullptr);
    limit->setFocus();
    QTest::keyClicks(limit, "250");
    QTest::keyClick(limit, Qt::Key_Return);

    // A retry policy and an error handler.
    auto* retry = inspector->findChild<CommitToggle*>("workflow.inspector.retry")->box();
    QTest::mouseClick(retry, Qt::LeftButton, {}, QPoint(8, retry->height() / 2));
    auto* onError = inspector->findChild<QComboBox*>("workflow.inspector.onError");
    pick(*onError, "handle");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->document()->step("fetch")->onError == "handle"; }));

    // A new identifier: the pane builds the renamed step's inspector.
    auto* identifier = inspector->findChild<QLineEdit*>("workflow.inspector.id");
    identifier->setFocus();
    identifier->selectAll();
    QTest::keyClicks(identifier, "listing");
    QTest::keyClick(identifier, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return harness.inspector() != nullptr && harness.inspector()->stepID() == "listing";
    }));

    ASSERT_TRUE(awaitResult([&](auto done) { model->save(false, done); }));
    const auto stored = workflows().document("driven");
    const auto saved = stored.step("listing");
    ASSERT_TRUE(saved);
    const auto& tool = std::get<ToolStep>(saved->kind);
    EXPECT_EQ(tool.tool, "filesystem.list");
    EXPECT_EQ(tool.arguments.at("recursive"), JSONValue(true));
    EXPECT_EQ(tool.arguments.at("limit"), JSONValue(250));
    EXPECT_EQ(saved->retry, (WorkflowRetryPolicy{3, 2, 2, false}));
    EXPECT_EQ(saved->onError, "handle");
    EXPECT_EQ(stored.step("report")->needs, std::vector<std::string>{"listing"}) << "references follow";
}

} // namespace
} // namespace tarq::features::workflow::test
