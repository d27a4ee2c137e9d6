#include "app/RootView.h"

#include "app/tests/ShellFixture.h"
#include "app/tests/StoredSamples.h"
#include "app/tests/TestShellServices.h"

#include "features/code/engine/WorkflowSnippets.h"
#include "features/code/source/WorkflowCodeView.h"
#include "features/code/studio/CodeStudioModel.h"
#include "features/code/studio/CodeStudioView.h"
#include "features/scheduler/ScheduleEditor.h"
#include "features/scheduler/ScheduleEditorModel.h"
#include "features/settings/SettingsView.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/LibraryPane.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/Background.h"
#include "ui/Headers.h"
#include "ui/PlaceRequests.h"
#include "ui/Theme.h"

#include "persistence/TARQStore.h"
#include "services/StoreScheduleStore.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <vector>

namespace tarq::app {
namespace {

using ui::AppSection;
using ui::NavigationTarget;

// The main window's content over the shell, shown at its usual size.
std::unique_ptr<RootView> shownRoot(fixtures::BootedShell& shell) {
    auto root = std::make_unique<RootView>(*shell.model, shell.services.get(), BackgroundAgentControl{}, SidebarMemory{});
    root->resize(1320, 840);
    root->show();
    return root;
}

TEST(SectionsTest, EverySectionShowsItsRealScreenInAStartedApplication) {
    fixtures::BootedShell shell;
    ASSERT_NE(shell.services->container(), nullptr);
    ui::AppModel& model = *shell.model;
    {
        const auto root = shownRoot(shell);
        const auto expectNoPlaceholder = [&root](const std::string& where) {
            QList<QWidget*> shown = root->screen()->findChildren<QWidget*>();
            shown << root->screen();
            for (const QWidget* widget : shown) {
                const QString name = widget->objectName();
                EXPECT_FALSE(name.startsWith("screen.placeholder.") || name == "code.script.placeholder")
                    << where << ": " << name.toStdString();
            }
        };
        for (const AppSection section : ui::kAllSections) {
            model.setSection(section);
            ASSERT_NE(root->screen(), nullptr) << ui::rawValue(section);
            expectNoPlaceholder(std::string(ui::rawValue(section)));
        }
        model.setSection(AppSection::code);
        features::code::codeStudioModelFor(model).setTab(features::code::CodeStudioModel::Tab::scripts);
        expectNoPlaceholder("the Scripts tab");
        ui::backgroundPool().waitForDone();
    }
}

using fixtures::storeWorkflow;

TEST(SectionsTest, EachNavigationTargetLandsOnItsSectionWithItsSelection) {
    fixtures::BootedShell shell;
    services::TARQServices* container = shell.services->container();
    ASSERT_NE(container, nullptr);
    container->store().saveRun(fixtures::makeRun("run-a", "Archive mail", RunStatus::succeeded));
    container->store().saveRun(fixtures::makeRun("run-b", "Tidy Downloads", RunStatus::succeeded));
    storeWorkflow(*container, "first");
    storeWorkflow(*container, "second");
    fixtures::storeSchedule(*container, "weekly", "first", "Every Monday", "0 9 * * 1");
    ui::AppModel& model = *shell.model;

    // What the landed screen shows of the selection, checked after it loaded.
    using Shows = std::function<bool(QWidget& screen)>;
    const Shows runTitled = [](QWidget& screen) {
        auto* title = screen.findChild<QLabel*>("runs.detail.title");
        return title && title->text() == "Tidy Downloads";
    };
    const Shows studioOpened = [](QWidget& screen) {
        auto* content = screen.findChild<features::workflow::StudioContent*>();
        return content && content->model().workflowID() == std::optional<std::string>("second");
    };
    const Shows codeOpened = [&model](QWidget&) {
        return features::code::codeStudioModelFor(model).workflow().openID() ==
               std::optional<std::string>("first");
    };
    const auto settingsOn = [](features::settings::SettingsTab tab) -> Shows {
        return [tab](QWidget& screen) {
            auto* view = qobject_cast<features::settings::SettingsView*>(&screen);
            return view && view->tab() == tab;
        };
    };
    const Shows providersPane = settingsOn(features::settings::SettingsTab::providers);
    const Shows openAICatalog = [&](QWidget& screen) {
        auto* catalog = screen.findChild<QAbstractButton*>("settings.providers.openai.catalog");
        auto* other = screen.findChild<QAbstractButton*>("settings.providers.anthropic.catalog");
        return providersPane(screen) && catalog && catalog->isChecked() && other && !other->isChecked();
    };
    const Shows weeklyEditor = [](QWidget& screen) {
        auto* editor = screen.findChild<features::scheduler::ScheduleEditor*>();
        return editor && editor->isVisible() && editor->model().existing() &&
               editor->model().existing()->id == "weekly";
    };
    const Shows nothingMore = [](QWidget&) { return true; };

    using Go = std::function<void(ui::AppModel&)>;
    const auto to = [](NavigationTarget target) -> Go {
        return [target](ui::AppModel& app) { app.open(target); };
    };
    const auto pane = [](std::string name, std::optional<ProviderID> expand = std::nullopt) -> Go {
        return [name, expand](ui::AppModel& app) { ui::PlaceRequests::openSettings(app, {name, expand}); };
    };
    struct Case {
        const char* label;
        Go go;
        AppSection section;
        QString screen;
        std::optional<std::string> runID, workflowID;
        Shows shows;
    };
    const std::vector<Case> cases{
        {"a run", to({NavigationTarget::Run{"run-b"}}), AppSection::runs, "runs", "run-b", std::nullopt, runTitled},
        {"a workflow", to({NavigationTarget::Workflow{"second"}}), AppSection::workflows, "workflow.studio", "run-b",
         "second", studioOpened},
        {"a workflow as text", to({NavigationTarget::WorkflowCode{"first"}}), AppSection::code, "code.studio", "run-b",
         "first", codeOpened},
        {"the scheduler", to({NavigationTarget::Section{AppSection::scheduler}}), AppSection::scheduler, "scheduler",
         "run-b", "first", nothingMore},
        {"a schedule, in its editor", [](ui::AppModel& app) { ui::PlaceRequests::openSchedule(app, "weekly"); }, AppSection::scheduler, "scheduler",
         "run-b", "first", weeklyEditor},
        {"settings, on its providers pane", to({NavigationTarget::Section{AppSection::settings}}), AppSection::settings,
         "settings", "run-b", "first", providersPane},
        {"a pane while settings is shown", pane("general"),
         AppSection::settings, "settings", "run-b", "first", settingsOn(features::settings::SettingsTab::general)},
        {"a pane of no such name", pane("elsewhere"), AppSection::settings,
         "settings", "run-b", "first", providersPane},
        {"permissions", to({NavigationTarget::Section{AppSection::permissions}}), AppSection::permissions,
         "screen.permissions", "run-b", "first", nothingMore},
        {"the agent", to({NavigationTarget::Section{AppSection::chat}}), AppSection::chat, "chat.screen", "run-b", "first",
         nothingMore},
        {"a pane from elsewhere", pane("storage"), AppSection::settings,
         "settings", "run-b", "first", settingsOn(features::settings::SettingsTab::storage)},
        {"a vendor's catalogue", pane("providers", ProviderID::openai()), AppSection::settings, "settings",
         "run-b", "first", openAICatalog},
        {"the agent again", to({NavigationTarget::Section{AppSection::chat}}), AppSection::chat,
         "chat.screen", "run-b", "first", nothingMore},
        {"settings by its section: providers", to({NavigationTarget::Section{AppSection::settings}}),
         AppSection::settings, "settings", "run-b", "first", providersPane},
        {"the same run again", to({NavigationTarget::Run{"run-b"}}), AppSection::runs, "runs", "run-b", "first",
         runTitled},
    };
    {
        const auto root = shownRoot(shell);
        for (const Case& c : cases) {
            c.go(model);
            EXPECT_EQ(model.section(), c.section) << c.label;
            ASSERT_NE(root->screen(), nullptr) << c.label;
            EXPECT_EQ(root->screen()->objectName(), c.screen) << c.label;
            EXPECT_EQ(model.selectedRunID(), c.runID) << c.label;
            EXPECT_EQ(model.selectedWorkflowID(), c.workflowID) << c.label;
            EXPECT_TRUE(QTest::qWaitFor([&] { return c.shows(*root->screen()); }, 30000)) << c.label;
            EXPECT_EQ(ui::PlaceRequests::of(model).scheduleID(), std::nullopt) << c.label << ": an opened schedule is spent";
        }
        ui::backgroundPool().waitForDone();
    }
}

TEST(SectionsTest, TheChatKeepsItsConversationAndDraftAcrossVisits) {
    fixtures::BootedShell shell;
    ui::AppModel& model = *shell.model;
    {
        const auto root = shownRoot(shell);
        model.setSection(AppSection::chat);
        auto* composer = root->screen()->findChild<QPlainTextEdit*>("chat.composer");
        ASSERT_NE(composer, nullptr);
        QTest::keyClicks(composer, "Sort my photos by year");
        model.setSection(AppSection::runs);
        model.setSection(AppSection::chat);
        composer = root->screen()->findChild<QPlainTextEdit*>("chat.composer");
        ASSERT_NE(composer, nullptr);
        EXPECT_EQ(composer->toPlainText(), "Sort my photos by year");
        ui::backgroundPool().waitForDone();
    }
}

TEST(SectionsTest, OpenInCodeStudioFromTheLibraryShowsThatWorkflowAsText) {
    fixtures::BootedShell shell;
    services::TARQServices* container = shell.services->container();
    ASSERT_NE(container, nullptr);
    storeWorkflow(*container, "first");
    storeWorkflow(*container, "second");
    ui::AppModel& model = *shell.model;
    {
        const auto root = shownRoot(shell);
        model.open({NavigationTarget::Workflow{"second"}});
        auto* pane = root->screen()->findChild<features::workflow::LibraryPane*>();
        ASSERT_NE(pane, nullptr);
        // The open row carries its actions button.
        QToolButton* actions = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (actions = pane->findChild<QToolButton*>("workflow.library.actions.second")) != nullptr; },
            30000));
        ASSERT_NE(actions->menu(), nullptr);
        auto* code = actions->menu()->findChild<QAction*>("workflow.library.action.code");
        ASSERT_NE(code, nullptr);
        code->trigger();
        EXPECT_EQ(model.section(), AppSection::code);
        EXPECT_EQ(model.selectedWorkflowID(), "second");
        EXPECT_EQ(root->screen()->objectName(), "code.studio");
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return features::code::codeStudioModelFor(model).workflow().openID() ==
                       std::optional<std::string>("second");
            },
            30000));
        ui::backgroundPool().waitForDone();
    }
}

// Each section's title (and its page header's subtitle) is drawn in the
// theme's text colours in dark, whether the window starts dark, is built and
// then switched before it shows (as a start in dark does), or is switched live
// while it shows, and back in light.
TEST(SectionsTest, EverySectionsTitleTakesTheThemesTextColourInDarkAndLight) {
    const struct {
        AppSection section;
        std::vector<QString> titles; // objectNames
    } sections[] = {
        {AppSection::dashboard, {"header.title"}},
        {AppSection::chat, {"chat.title"}},
        {AppSection::workflows, {"workflow.library.title"}},
        {AppSection::code, {"code.title"}},
        {AppSection::runs, {"runs.title"}},
        {AppSection::scheduler, {"header.title"}},
        {AppSection::agents, {"header.title"}},
        {AppSection::skills, {"header.title"}},
        {AppSection::learn, {"header.title"}},
        {AppSection::permissions, {"header.title"}},
        {AppSection::settings, {"settings.title", "header.title"}},
    };
    ASSERT_EQ(std::size(sections), ui::kAllSections.size());
    auto& appearance = ui::AppearanceState::shared();
    const ui::Appearance before = appearance.appearance();
    const auto expectThemed = [](RootView& root, const std::vector<QString>& titles, const std::string& where) {
        const auto colour = [](const QLabel* label) {
            return label->palette().color(label->foregroundRole()).name().toStdString();
        };
        const auto shown = [&root](const QString& name) {
            QList<QLabel*> labels = root.screen()->findChildren<QLabel*>(name);
            labels.removeIf([&root](const QLabel* label) { return !label->isVisibleTo(&root); });
            return labels;
        };
        for (const QString& name : titles) {
            // A screen that rebuilds as its data comes shows its new title a turn later.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !shown(name).isEmpty(); }, 30000))
                << where << ": no " << name.toStdString();
            for (const QLabel* label : shown(name))
                EXPECT_EQ(colour(label), ui::Theme::text().current().name().toStdString())
                    << where << ": " << name.toStdString() << " “" << label->text().toStdString() << "”";
        }
        for (const QLabel* label : root.screen()->findChildren<QLabel*>("header.subtitle"))
            if (label->isVisibleTo(&root) && qobject_cast<ui::PageHeader*>(label->parentWidget()->parentWidget()))
                EXPECT_EQ(colour(label), ui::Theme::textSecondary().current().name().toStdString())
                    << where << ": header.subtitle “" << label->text().toStdString() << "”";
    };
    for (const auto& [section, titles] : sections) {
        const std::string name(ui::rawValue(section));
        fixtures::BootedShell shell;
        shell.model->setSection(section);
        {
            appearance.setAppearance(ui::Appearance::dark);
            RootView root(*shell.model, shell.services.get(), BackgroundAgentControl{}, SidebarMemory{});
            root.resize(1320, 840);
            root.show();
            QCoreApplication::processEvents();
            expectThemed(root, titles, name + ", started dark");
        }
        {
            appearance.setAppearance(ui::Appearance::light);
            RootView root(*shell.model, shell.services.get(), BackgroundAgentControl{}, SidebarMemory{});
            root.resize(1320, 840);
            appearance.setAppearance(ui::Appearance::dark);
            root.show();
            QCoreApplication::processEvents();
            expectThemed(root, titles, name + ", built light and shown dark");
            for (const ui::Appearance look : {ui::Appearance::light, ui::Appearance::dark}) {
                appearance.setAppearance(look);
                QCoreApplication::processEvents();
                expectThemed(root, titles,
                             name + (look == ui::Appearance::dark ? ", switched live to dark" : ", switched live to light"));
            }
        }
        ui::backgroundPool().waitForDone();
    }
    appearance.setAppearance(before);
}

} // namespace
} // namespace tarq::app
