#include "features/workflow/inspector/WorkflowSettingsPane.h"

#include "features/workflow/tests/StudioFixture.h"

#include "ui/tests/WindowActivation.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

namespace tarq::features::workflow::test {
namespace {

using namespace tarq::workflow;

class WorkflowSettingsDriveTest : public StudioTest {
protected:
    // Clicks the add button, then the menu's item titled `title`. The menu runs
    // its own event loop inside the click, so the item is clicked from there.
    static void choose(QToolButton& button, const QString& title) {
        QMenu* menu = button.menu();
        bool chosen = false;
        std::function<void()> pick = [&] {
            if (!menu->isVisible()) {
                QTimer::singleShot(10, menu, pick);
                return;
            }
            for (auto* action : menu->actions())
                if (action->text() == title) {
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                    chosen = true;
                }
            menu->close();
        };
        QTimer::singleShot(0, menu, pick);
        QTest::mouseClick(&button, Qt::LeftButton);
        ASSERT_TRUE(chosen) << title.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }));
    }
    // Focuses the field with a click, replaces its text by typing and ends with `key`.
    static void type(QWidget& field, const QString& text, Qt::Key key = Qt::Key_Return) {
        auto* scroll = qobject_cast<QAbstractScrollArea*>(&field);
        QWidget* target = scroll ? scroll->viewport() : &field;
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(8, target->height() / 2));
        ASSERT_TRUE(QTest::qWaitFor([&] { return field.hasFocus(); }));
        QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(&field, text);
        QTest::keyClick(&field, key);
    }
};

TEST_F(WorkflowSettingsDriveTest, TriggersAParameterAndAPermissionTypedAreSaved) {
    if (QApplication::platformName() == "offscreen")
        GTEST_SKIP() << "drives a real X display";
    opened(twoSteps("driven"));
    QScrollArea window;
    window.setWidgetResizable(true);
    auto* pane = new WorkflowSettingsPane(*model);
    pane->setContentsMargins(12, 12, 12, 12);
    window.setWidget(pane);
    window.resize(420, 900);
    window.show();
    ASSERT_TRUE(ui::test::activate(window));
    const auto& spec = [&]() -> const auto& { return model->document()->spec; };

    // A schedule shows its next three runs.
    auto* addTrigger = pane->findChild<QToolButton*>("workflow.settings.addTrigger");
    choose(*addTrigger, "Schedule");
    ASSERT_EQ(spec().triggers.size(), 1u);
    auto* preview = pane->findChild<QLabel*>("workflow.settings.nextRuns");
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview->isVisible(); }));
    EXPECT_EQ(preview->accessibleName().count(QStringLiteral("  \u00B7  ")), 3) << preview->accessibleName().toStdString();

    // An interval typed into its field.
    choose(*addTrigger, "Interval");
    ASSERT_EQ(spec().triggers.size(), 2u);
    auto* interval = pane->findChildren<QWidget*>("workflow.settings.trigger").at(1)->findChild<NumberField*>();
    ASSERT_NE(interval, nullptr);
    window.ensureWidgetVisible(interval);
    type(*interval->field().editor(), "90");
    ASSERT_TRUE(QTest::qWaitFor([&] { return spec().triggers[1] == WorkflowTrigger(IntervalTrigger{90}); }));

    // A parameter: its name committed with Return, its default by leaving the field.
    auto* addParameter = pane->findChild<QToolButton*>("workflow.settings.addParameter");
    window.ensureWidgetVisible(addParameter);
    QTest::mouseClick(addParameter, Qt::LeftButton);
    ASSERT_EQ(spec().parameters.size(), 1u);
    const auto fields = pane->findChild<QWidget*>("workflow.settings.parameter")->findChildren<CommitField*>();
    window.ensureWidgetVisible(fields[0]);
    type(*fields[0]->editor(), "recipient");
    type(*fields[1]->editor(), "someone@example.com", Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return spec().parameters[0].defaultValue.has_value(); }));

    // A permission line.
    LinesField* hosts = nullptr;
    for (auto* lines : pane->findChildren<LinesField*>())
        if (lines->findChild<QLabel*>() && lines->findChild<QLabel*>()->text() == "Connect to hosts")
            hosts = lines;
    ASSERT_NE(hosts, nullptr);
    window.ensureWidgetVisible(hosts);
    type(*hosts->field().editor(), "api.example.com");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !spec().permissions.network.empty(); }));

    ASSERT_TRUE(awaitResult([&](auto done) { model->save(false, done); }));
    const std::string yaml = workflows().source("driven");
    const auto stored = WorkflowCodec::parse(yaml, WorkflowFormat::yaml);
    ASSERT_EQ(stored.spec.triggers.size(), 2u) << yaml;
    EXPECT_TRUE(std::holds_alternative<ScheduleTrigger>(stored.spec.triggers[0])) << yaml;
    EXPECT_EQ(stored.spec.triggers[1], WorkflowTrigger(IntervalTrigger{90})) << yaml;
    ASSERT_EQ(stored.spec.parameters.size(), 1u) << yaml;
    EXPECT_EQ(stored.spec.parameters[0],
              (WorkflowParameter{"recipient", WorkflowParameterType::string, JSONValue("someone@example.com"), "", false}))
        << yaml;
    EXPECT_EQ(stored.spec.permissions.network, std::vector<std::string>{"api.example.com"}) << yaml;
}

} // namespace
} // namespace tarq::features::workflow::test
