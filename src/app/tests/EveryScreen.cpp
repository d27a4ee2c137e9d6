#include "app/tests/EveryScreen.h"

#include "app/RootView.h"
#include "app/tests/StartedApp.h"

#include "features/settings/SettingsTab.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/AppSection.h"
#include "ui/PlaceRequests.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tarq::app::fixtures {

using ui::AppSection;
using ui::NavigationTarget;

std::vector<Screen> everyScreen() {
    std::vector<Screen> screens;
    for (const AppSection section : ui::kAllSections)
        screens.push_back({std::string(ui::rawValue(section)),
                           [section](ui::AppModel& model) { model.setSection(section); }});
    screens.push_back(
        {"a run", [](ui::AppModel& model) { model.open({NavigationTarget::Run{"sample-0"}}); }});
    screens.push_back({"a workflow in the studio", [](ui::AppModel& model) {
                           model.open({NavigationTarget::Workflow{"weekly-digest"}});
                       }});
    for (const auto pane : features::settings::kAllSettingsTabs) {
        const std::string name(features::settings::rawValue(pane));
        screens.push_back({"settings " + name, [name](ui::AppModel& model) {
                               model.setSection(AppSection::dashboard);
                               ui::PlaceRequests::openSettings(model, {name, std::nullopt});
                           }});
    }
    return screens;
}

std::vector<Screen> everySheet(RootView& root, services::TARQServices& container) {
    return {
        {"new schedule",
         [&root](ui::AppModel& app) {
             app.setSection(AppSection::scheduler);
             settle();
             auto* button = root.screen()->findChild<QAbstractButton*>("scheduler.new");
             ASSERT_NE(button, nullptr);
             ASSERT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, 10000));
             QTest::mouseClick(button, Qt::LeftButton);
         }},
        {"templates",
         [&container](ui::AppModel& app) {
             app.open({NavigationTarget::Workflow{"weekly-digest"}});
             settle();
             features::workflow::studioModelFor(app, container).setShowTemplates(true);
         }},
        {"generate",
         [&container](ui::AppModel& app) {
             app.open({NavigationTarget::Workflow{"weekly-digest"}});
             settle();
             features::workflow::studioModelFor(app, container).setShowGenerate(true);
         }},
    };
}

} // namespace tarq::app::fixtures
