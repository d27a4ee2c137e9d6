// Every screen fits the main window at its minimum size: no section asks
// for more width than the window's content has there, so nothing is cut.
#include "app/RootView.h"
#include "app/tests/MinimumWidth.h"
#include "app/tests/ShellFixture.h"
#include "app/tests/StoredSamples.h"
#include "app/tests/TestShellServices.h"

#include "features/code/studio/CodeStudioModel.h"
#include "features/code/studio/CodeStudioView.h"

#include "ui/AppModel.h"
#include "ui/PreviewEnvironment.h"

#include "services/TARQServices.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>

namespace tarq::app {
namespace {

using ui::AppSection;
using ui::NavigationTarget;

void settle() {
    for (int round = 0; round < 3; ++round) {
        QThreadPool::globalInstance()->waitForDone(10000);
        QCoreApplication::processEvents();
    }
}

// Off until the Workflow Studio (its toolbar), the Agents editor and the
// Skills pages give back enough width; the failure names where each one's
// width comes from.
TEST(MinimumWidthTest, DISABLED_EveryScreenFitsTheWindowAtItsMinimumSize) {
    fixtures::BootedShell shell;
    services::TARQServices* container = shell.services->container();
    ASSERT_NE(container, nullptr);
    ui::PreviewEnvironment::seed(container->store(), container->policy(), container->runs(), &container->workflows());
    fixtures::storeWorkflow(*container, "weekly-digest");
    ui::AppModel& model = *shell.model;
    RootView root(model, shell.services.get(), BackgroundAgentControl{}, SidebarMemory{});
    root.resize(1280, 776);
    root.show();

    struct Screen {
        std::string label;
        std::function<void()> show;
    };
    std::vector<Screen> screens;
    for (const AppSection section : ui::kAllSections)
        screens.push_back({std::string(ui::rawValue(section)), [&model, section] { model.setSection(section); }});
    // The screens with a selection, where side panes and toolbars fill up.
    screens.push_back({"a run", [&model] { model.open({NavigationTarget::Run{"sample-0"}}); }});
    screens.push_back({"a workflow in the studio", [&model] {
                           model.open({NavigationTarget::Workflow{"weekly-digest"}});
                       }});
    screens.push_back({"a workflow as text beside the assistant", [&model] {
                           model.open({NavigationTarget::WorkflowCode{"weekly-digest"}});
                           features::code::codeStudioModelFor(model).setShowAssistant(true);
                       }});
    screens.push_back({"the scripts beside the assistant", [&model] {
                           model.setSection(AppSection::code);
                           features::code::codeStudioModelFor(model).setTab(
                               features::code::CodeStudioModel::Tab::scripts);
                       }});

    for (const Screen& screen : screens) {
        screen.show();
        settle();
        root.resize(fixtures::kMinimumContent);
        settle();
        EXPECT_LE(root.minimumSizeHint().width(), fixtures::kMinimumContent.width())
            << screen.label << fixtures::widthReport(root.screen());
        root.resize(1280, 776);
    }
    features::code::codeStudioModelFor(model).setShowAssistant(false);
    settle();
}

} // namespace
} // namespace tarq::app
