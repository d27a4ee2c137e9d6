// The Agents section in the main window: chosen from the sidebar it shows the
// profiles, and "Try this agent" takes the user to the Agent section.
#include "app/RootView.h"
#include "app/tests/ShellFixture.h"

#include "features/agents/AgentsView.h"

#include "ui/Background.h"

#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tarq::app {
namespace {

TEST(AgentsSectionTest, ShowsTheProfilesAndTriesAnAgentInTheAgentSection) {
    fixtures::BootedShell shell;
    ASSERT_NE(shell.services->container(), nullptr);
    ui::AppModel& model = *shell.model;
    {
        RootView root(model, shell.services.get(), {}, SidebarMemory{});
        root.resize(1320, 840);
        root.show();
        model.setSection(ui::AppSection::agents);
        QPointer<QWidget> screen = root.screen();
        ASSERT_EQ(screen->objectName(), "agents");
        auto* view = qobject_cast<features::agents::AgentsView*>(screen.data());
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->editor() && view->editor()->isVisible(); }, 30000));
        EXPECT_NE(view->findChild<QWidget*>("agents.row.general"), nullptr);
        auto* tryButton = view->editor()->findChild<QPushButton*>("agents.editor.try");
        ASSERT_NE(tryButton, nullptr);
        tryButton->click();
        EXPECT_EQ(model.section(), ui::AppSection::chat);
    }
    ui::backgroundPool().waitForDone();
}

} // namespace
} // namespace tarq::app
