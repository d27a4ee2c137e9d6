#include "app/tests/EveryScreen.h"

#include "app/RootView.h"
#include "app/tests/StartedApp.h"
#include "app/tests/StoredSamples.h"

#include "features/chat/ChatModel.h"
#include "features/chat/ChatScreen.h"
#include "features/code/studio/CodeStudioModel.h"
#include "features/code/studio/CodeStudioView.h"
#include "features/settings/SettingsTab.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/AppSection.h"
#include "ui/PlaceRequests.h"
#include "ui/manage/ManageTabBar.h"

#include "services/LiveHub.h"
#include "services/RunManager.h"
#include "services/TARQServices.h"

#include "persistence/TARQStore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace tarq::app::fixtures {

using ui::AppSection;
using ui::NavigationTarget;

namespace {

// The section's screen in the shown window.
QWidget* shownScreen() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // The root alone, or inside the application's window.
        auto* root = qobject_cast<RootView*>(window);
        if (!root)
            root = window->findChild<RootView*>();
        if (root && root->isVisible())
            return root->screen();
    }
    return nullptr;
}

// The Code Studio's "Save as skill…" sheet over the script in its editor, once shown.
QDialog* openSkillSheet(RootView& root, ui::AppModel& app) {
    app.setSection(AppSection::code);
    features::code::codeStudioModelFor(app).setTab(features::code::CodeStudioModel::Tab::scripts);
    settle();
    auto* save = root.screen()->findChild<QAbstractButton*>("code.script.saveSkill");
    EXPECT_NE(save, nullptr);
    if (!save || !QTest::qWaitFor([&] { return save->isEnabled(); }, 10000))
        return nullptr;
    QTest::mouseClick(save, Qt::LeftButton);
    QDialog* sheet = nullptr;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return (sheet = shownDialog("code.skill")) != nullptr; }, 60000));
    return sheet;
}

} // namespace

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
    screens.push_back({"a run of a long name", [](ui::AppModel& model) {
                           model.open({NavigationTarget::Run{"long-run"}});
                       }});
    screens.push_back({"a long-named workflow in the studio", [](ui::AppModel& model) {
                           model.open(
                               {NavigationTarget::Workflow{std::string(kLongNamedWorkflow)}});
                       }});
    // The forms a section opens within its own screen.
    screens.push_back({"permissions add a grant", [](ui::AppModel& model) {
                           model.setSection(AppSection::permissions);
                           settle();
                           QWidget* screen = shownScreen();
                           ASSERT_NE(screen, nullptr);
                           auto* grants = screen->findChild<ui::ManageTabBar*>();
                           ASSERT_NE(grants, nullptr);
                           ASSERT_NE(grants->tab("grants"), nullptr);
                           QTest::mouseClick(grants->tab("grants"), Qt::LeftButton);
                           settle();
                           auto* add = screen->findChild<QAbstractButton*>("permissions.grants.add");
                           ASSERT_NE(add, nullptr);
                           QTest::mouseClick(add, Qt::LeftButton);
                       }});
    screens.push_back({"agents new agent", [](ui::AppModel& model) {
                           model.setSection(AppSection::agents);
                           settle();
                           QWidget* screen = shownScreen();
                           ASSERT_NE(screen, nullptr);
                           auto* add = screen->findChild<QAbstractButton*>("agents.new");
                           ASSERT_NE(add, nullptr);
                           ASSERT_TRUE(QTest::qWaitFor([&] { return add->isEnabled(); }, 60000));
                           QTest::mouseClick(add, Qt::LeftButton);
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

Screen agentWithARunGoing(services::TARQServices& container, std::string label, RunStatus status) {
    return {std::move(label), [&container, status](ui::AppModel& app) {
                RunRecord run;
                run.id = "agent-run-going";
                run.kind = "agent";
                run.title = "Sort the invoices in Downloads into folders by month";
                run.trigger = "chat";
                run.status = RunStatus::running;
                run.queuedAt = Date::now();
                run.startedAt = run.queuedAt;
                container.store().saveRun(run);
                app.setSection(AppSection::chat);
                settle();
                auto& chat = features::chat::chatModelFor(app, container);
                chat.follow(run.id);
                RunUsage usage;
                usage.addTurn(TokenUsage{.inputTokens = 182400, .outputTokens = 9650}, 1.27);
                usage.addToolCall();
                container.runs().live().publish(run.id, services::LiveUpdateCases::Usage{usage});
                container.runs().live().publish(run.id, services::LiveUpdateCases::Status{status});
                // The header's count of what runs shows it too, once it looks again.
                app.refreshShared();
                const auto counted = [&] {
                    return std::ranges::any_of(app.activeRuns(),
                                               [&](const RunRecord& going) { return going.id == run.id; });
                };
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return chat.activeStatus() == status && chat.liveUsage() && counted(); }, 60000));
            }};
}

std::vector<Screen> everySheet(RootView& root, services::TARQServices& container) {
    // A sheet the studio opens over "weekly-digest" (or `id`) when `ask` sets its flag.
    const auto studioSheet = [&container](
                                 std::string label,
                                 std::function<void(features::workflow::WorkflowStudioModel&)> ask,
                                 std::string id = "weekly-digest") {
        return Screen{std::move(label), [&container, ask = std::move(ask), id](ui::AppModel& app) {
                          app.open({NavigationTarget::Workflow{id}});
                          settle();
                          ask(features::workflow::studioModelFor(app, container));
                      }};
    };
    using Studio = features::workflow::WorkflowStudioModel;
    return {
        {"new schedule",
         [&root](ui::AppModel& app) {
             app.setSection(AppSection::scheduler);
             settle();
             auto* button = root.screen()->findChild<QAbstractButton*>("scheduler.new");
             ASSERT_NE(button, nullptr);
             ASSERT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, 60000));
             QTest::mouseClick(button, Qt::LeftButton);
         }},
        studioSheet("templates", [](Studio& studio) { studio.setShowTemplates(true); }),
        studioSheet("generate", [](Studio& studio) { studio.setShowGenerate(true); }),
        studioSheet("run review",
                    [](Studio& studio) { studio.setRunRequest(features::workflow::RunKind::run); }),
        studioSheet(
            "run review of a long name",
            [](Studio& studio) { studio.setRunRequest(features::workflow::RunKind::run); },
            std::string(kLongNamedWorkflow)),
        studioSheet(
            "delete a long-named workflow",
            [](Studio& studio) {
                for (const auto& row : studio.rows())
                    if (row.id == kLongNamedWorkflow)
                        studio.setPendingDelete(row);
                ASSERT_TRUE(studio.pendingDelete().has_value());
            },
            std::string(kLongNamedWorkflow)),
        studioSheet("unsaved changes question",
                    [](Studio& studio) { studio.setShowLossConfirmation(true); }),
        studioSheet("newer version question",
                    [](Studio& studio) { studio.setShowNewerQuestion(true); }),
        studioSheet("delete workflow",
                    [](Studio& studio) {
                        ASSERT_FALSE(studio.rows().empty());
                        studio.setPendingDelete(studio.rows().front());
                    }),
        {"emergency stop",
         [&root](ui::AppModel& app) {
             app.setSection(AppSection::permissions);
             settle();
             auto* stop = root.screen()->findChild<QAbstractButton*>("permissions.emergencyStop");
             ASSERT_NE(stop, nullptr);
             QTest::mouseClick(stop, Qt::LeftButton);
         }},
        {"code studio save as skill", [&root](ui::AppModel& app) { openSkillSheet(root, app); }},
        {"code studio save as skill named at length",
         [&root](ui::AppModel& app) {
             QDialog* sheet = openSkillSheet(root, app);
             ASSERT_NE(sheet, nullptr);
             auto* name = sheet->findChild<QLineEdit*>("code.skill.name");
             ASSERT_NE(name, nullptr);
             QTest::keyClicks(name, "Count the words, the sentences and the paragraphs of every text file in a "
                                    "folder and in each folder below it");
         }},
        {"first-run guide", [](ui::AppModel& app) { app.setShowOnboarding(true); }},
        {"code studio newer version question",
         [](ui::AppModel& app) {
             app.open({NavigationTarget::WorkflowCode{"weekly-digest"}});
             auto& workflow = features::code::codeStudioModelFor(app).workflow();
             // The text loads in the background; the question is about the open one. A draft
             // of the person's stays open instead, and the question is about it then.
             (void)QTest::qWaitFor([&] { return workflow.openID() == "weekly-digest"; }, 30000);
             settle();
             workflow.setSaveQuestion(2);
         }},
    };
}

} // namespace tarq::app::fixtures
