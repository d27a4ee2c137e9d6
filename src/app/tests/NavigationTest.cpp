// Every button that leaves its screen for another lands there with the
// selection it names, in the window as the application builds it.
#include "app/CommandPalette.h"
#include "app/RootView.h"

#include "app/tests/MinimumWidth.h"
#include "app/tests/ShellFixture.h"
#include "app/tests/StoredSamples.h"
#include "app/tests/TestShellServices.h"

#include "features/code/engine/WorkflowSnippets.h"
#include "features/scheduler/ScheduleEditor.h"
#include "features/scheduler/ScheduleEditorModel.h"
#include "features/settings/SettingsView.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/StudioWidgets.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/Background.h"

#include "persistence/TARQStore.h"
#include "services/StoreScheduleStore.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace tarq::app {
namespace {

using features::settings::SettingsTab;
using ui::AppSection;
using ui::NavigationTarget;

// The first widget of that type and name in any window.
template <class T> T* anywhere(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* self = qobject_cast<T*>(top); self && top->objectName() == name)
            return self;
        if (auto* found = top->findChild<T*>(name))
            return found;
    }
    return nullptr;
}

// A button of the screen by its name, or by its text when the name is empty;
// with `containing`, one whose accessible name or labels show that text.
QAbstractButton* button(QWidget& screen, const QString& name, const QString& text = {},
                        const QString& containing = {}) {
    for (auto* candidate : screen.findChildren<QAbstractButton*>()) {
        if (!name.isEmpty() && candidate->objectName() != name)
            continue;
        if (!text.isEmpty() && candidate->text() != text)
            continue;
        if (!containing.isEmpty()) {
            bool shows = candidate->accessibleName().contains(containing);
            for (const auto* label : candidate->findChildren<QLabel*>())
                shows |= label->text().contains(containing);
            if (!shows)
                continue;
        }
        return candidate;
    }
    return nullptr;
}

TEST(NavigationTest, EveryOpenButtonLandsOnItsScreenWithItsSelection) {
    fixtures::BootedShell shell;
    services::TARQServices* container = shell.services->container();
    ASSERT_NE(container, nullptr);
    fixtures::storeWorkflow(*container, "digest");
    auto older = fixtures::makeRun("run-a", "Archive mail", RunStatus::succeeded);
    older.queuedAt = Date::now().addingSeconds(-3600);
    older.startedAt = older.queuedAt;
    container->store().saveRun(older);
    auto run = fixtures::makeRun("run-b", "Tidy Downloads", RunStatus::succeeded);
    run.kind = "workflow";
    run.workflowID = "digest";
    container->store().saveRun(run);
    fixtures::storeSchedule(*container, "daily", "digest", "Every morning", "30 8 * * *");
    ui::AppModel& model = *shell.model;
    model.start();

    using Shows = std::function<bool(QWidget& screen)>;
    const auto runShown = [](const QString& title) -> Shows {
        return [title](QWidget& screen) {
            auto* label = screen.findChild<QLabel*>("runs.detail.title");
            return label && label->text() == title;
        };
    };
    const auto workflowShown = [](const std::string& id) -> Shows {
        return [id](QWidget& screen) {
            auto* content = screen.findChild<features::workflow::StudioContent*>();
            return content && content->model().workflowID() == std::optional<std::string>(id);
        };
    };
    const auto pane = [](SettingsTab tab) -> Shows {
        return [tab](QWidget& screen) {
            auto* view = qobject_cast<features::settings::SettingsView*>(&screen);
            return view && view->tab() == tab;
        };
    };
    // The control named `name` in view, and focused, on that pane.
    const auto inView = [pane](SettingsTab tab, const char* name) -> Shows {
        return [pane, tab, name](QWidget& screen) {
            auto* field = screen.findChild<QWidget*>(name);
            QScrollArea* area = nullptr;
            for (QWidget* at = field; at && !area; at = at->parentWidget())
                area = qobject_cast<QScrollArea*>(at);
            // A switched-off control cannot take the focus; it is still shown.
            if (!pane(tab)(screen) || !area ||
                (field->isEnabled() && field->window()->focusWidget() != field))
                return false;
            const QRect shown(field->mapTo(area->viewport(), QPoint(0, 0)), field->size());
            return area->viewport()->rect().contains(shown);
        };
    };
    const auto editing = [](const std::string& id) -> Shows {
        return [id](QWidget& screen) {
            auto* editor = screen.findChild<features::scheduler::ScheduleEditor*>();
            return editor && editor->isVisible() && editor->model().existing() &&
                   editor->model().existing()->id == id;
        };
    };
    const auto studio = []() -> features::workflow::WorkflowStudioModel* {
        auto* content = anywhere<features::workflow::StudioContent>({});
        return content ? &content->model() : nullptr;
    };

    struct Case {
        const char* label;
        NavigationTarget from;
        // Brings up what holds the button (after the screen is shown); none: nothing.
        std::function<void(QWidget& screen)> prepare;
        std::function<QAbstractButton*(QWidget& screen)> find;
        AppSection lands;
        Shows shows;
    };
    const NavigationTarget dashboard{NavigationTarget::Section{AppSection::dashboard}};
    const std::vector<Case> cases{
        {"the dashboard's recent run", dashboard, nullptr,
         [](QWidget& s) { return button(s, "dashboard.recentRun", {}, "Archive mail"); },
         AppSection::runs, runShown("Archive mail")},
        {"the dashboard's workflow", dashboard, nullptr,
         [](QWidget& s) { return button(s, "dashboard.workflow"); }, AppSection::workflows,
         workflowShown("digest")},
        {"the dashboard's next scheduled run", dashboard, nullptr,
         [](QWidget& s) { return button(s, "dashboard.upcoming.row"); }, AppSection::scheduler,
         editing("daily")},
        {"the dashboard's spending limit", dashboard, nullptr,
         [](QWidget& s) { return button(s, "dashboard.spend.settings"); }, AppSection::settings,
         inView(SettingsTab::providers, "settings.providers.dailyLimit")},
        {"the dashboard's keys", dashboard, nullptr,
         [](QWidget& s) { return button(s, {}, "Manage keys"); }, AppSection::settings,
         pane(SettingsTab::providers)},
        {"a run's workflow",
         {NavigationTarget::Run{"run-b"}},
         nullptr,
         [](QWidget& s) { return button(s, "runs.detail.workflowLink"); },
         AppSection::workflows,
         workflowShown("digest")},
        {"the studio's run drawer",
         {NavigationTarget::Workflow{"digest"}},
         [&](QWidget&) {
             ASSERT_TRUE(QTest::qWaitFor([&] { return studio() && studio()->workflowID(); }, 30000));
             studio()->attach("run-b");
             studio()->setShowDrawer(true);
         },
         [](QWidget& s) -> QAbstractButton* {
             // Once the drawer shows the run it follows.
             auto* title = s.findChild<features::workflow::StudioElidedLabel*>("workflow.drawer.title");
             return title && title->text() == "Tidy Downloads" ? button(s, "workflow.drawer.openInRuns") : nullptr;
         },
         AppSection::runs,
         runShown("Tidy Downloads")},
        {"the drafting sheet without a model",
         {NavigationTarget::Workflow{"digest"}},
         [&](QWidget&) {
             ASSERT_TRUE(QTest::qWaitFor([&] { return studio() && studio()->workflowID(); }, 30000));
             studio()->setShowGenerate(true);
             QPlainTextEdit* prompt = nullptr;
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] {
                     return (prompt = anywhere<QPlainTextEdit>("workflow.generate.prompt")) !=
                            nullptr;
                 },
                 60000));
             prompt->setPlainText("Every morning, list the new files in Downloads.");
             auto* go = anywhere<QAbstractButton>("workflow.generate.go");
             ASSERT_NE(go, nullptr);
             ASSERT_TRUE(QTest::qWaitFor([&] { return go->isEnabled(); }, 60000));
             go->click();
         },
         [](QWidget&) -> QAbstractButton* {
             auto* banner = anywhere<QWidget>("workflow.generate.noModel");
             return banner ? button(*banner, {}, "Open Settings") : nullptr;
         },
         AppSection::settings,
         pane(SettingsTab::providers)},
        {"the permissions' default mode",
         {NavigationTarget::Section{AppSection::permissions}},
         nullptr,
         [](QWidget& s) { return button(s, "permissions.openSettings"); },
         AppSection::settings,
         pane(SettingsTab::general)},
        {"the permissions' audit log",
         {NavigationTarget::Section{AppSection::permissions}},
         nullptr,
         [](QWidget& s) { return button(s, "permissions.audit.openStorage"); },
         AppSection::settings,
         inView(SettingsTab::storage, "settings.storage.verify")},
        {"the scheduler's background agent",
         {NavigationTarget::Section{AppSection::scheduler}},
         nullptr,
         [](QWidget& s) { return button(s, "scheduler.status.settings"); },
         AppSection::settings,
         inView(SettingsTab::general, "settings.backgroundAgent")},
    };
    {
        RootView root(model, shell.services.get(), BackgroundAgentControl{}, SidebarMemory{});
        // At the smallest window, where a control a link is about is least likely in view.
        root.resize(fixtures::kMinimumContent);
        root.show();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            model.open(c.from);
            QWidget* screen = root.screen();
            ASSERT_NE(screen, nullptr);
            if (c.prepare)
                c.prepare(*screen);
            QAbstractButton* found = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] { return (found = c.find(*root.screen())) != nullptr; }, 60000));
            found->click();
            EXPECT_EQ(model.section(), c.lands);
            EXPECT_TRUE(QTest::qWaitFor([&] { return c.shows(*root.screen()); }, 60000));
            // Sheets the case opened close before the next.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
                    dialog->reject();
        }
        ui::backgroundPool().waitForDone();
    }
}

TEST(NavigationTest, ThePaletteReachesEverySectionByTheKeyboard) {
    fixtures::BootedShell shell;
    ui::AppModel& model = *shell.model;
    RootView root(model, shell.services.get(), BackgroundAgentControl{}, SidebarMemory{});
    root.resize(1320, 840);
    root.show();
    for (const AppSection section : ui::kAllSections) {
        SCOPED_TRACE(ui::rawValue(section));
        model.setShowCommandPalette(true);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return root.palette() && root.palette()->isVisible(); }, 60000));
        auto* palette = static_cast<CommandPalette*>(root.palette());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return palette->list()->model()->rowCount() > 0; }, 60000))
            << "loaded";
        auto* search = root.palette()->findChild<QLineEdit*>("palette.search");
        ASSERT_NE(search, nullptr);
        QTest::keyClicks(search, "Go to " + ui::title(section));
        QTest::keyClick(search, Qt::Key_Return);
        EXPECT_EQ(model.section(), section);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return !model.showCommandPalette() && !root.palette(); }, 60000));
        ASSERT_NE(root.screen(), nullptr);
        EXPECT_FALSE(root.screen()->objectName().startsWith("screen.placeholder."));
    }
    ui::backgroundPool().waitForDone();
}

} // namespace
} // namespace tarq::app
