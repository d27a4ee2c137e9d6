#include "app/AppBoot.h"
#include "app/BackgroundAgentProcess.h"
#include "app/BootView.h"
#include "app/RootView.h"

#include "app/tests/ShellFixture.h"
#include "app/tests/StartedApp.h"
#include "app/tests/TestShellServices.h"

#include "features/dashboard/DashboardView.h"
#include "features/runs/RecoverySheet.h"
#include "features/runs/RunWidgets.h"

#include "ui/Background.h"
#include "ui/ConfirmDialog.h"
#include "ui/PreviewEnvironment.h"
#include "ui/SegmentedControl.h"
#include "ui/Theme.h"

#include "features/code/engine/WorkflowSnippets.h"

#include "persistence/TARQStore.h"
#include "services/RunManager.h"
#include "services/TARQServices.h"

#include "platform/Notifications.h"
#include "services/WorkflowScheduling.h"
#include "services/WorkflowService.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>

namespace tarq::app {
namespace {

QString tileText(const QWidget& root, const char* name) {
    QStringList texts;
    if (auto* tile = root.findChild<QWidget*>(name))
        for (auto* label : tile->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts << label->text();
    return texts.join(' ');
}

// The window opens on the dashboard; over stored runs (one waiting for an
// approval, one to recover) its period, recovery and rows work in place.
TEST(DashboardSectionTest, TheWindowOpensOnTheDashboardOverStoredRuns) {
    fixtures::BootedShell shell;
    ASSERT_NE(shell.services->container(), nullptr);
    auto& store = shell.services->container()->store();
    auto old = fixtures::makeRun("old", "Weekly digest", RunStatus::succeeded);
    old.queuedAt = Date::now().addingSeconds(-3 * 86400);
    old.startedAt = old.queuedAt;
    old.endedAt = old.queuedAt.addingSeconds(40);
    store.saveRun(old);
    store.saveRun(fixtures::makeRun("waiting", "Sort the invoices", RunStatus::waitingApproval));
    auto recover = fixtures::makeRun("recover", "Archive the photos", RunStatus::recoveryRequired);
    recover.endedAt = recover.queuedAt;
    store.saveRun(recover);

    ui::AppModel& model = *shell.model;
    {
        RootView root(model, shell.services.get(), {}, SidebarMemory{});
        root.resize(1320, 900);
        root.show();
        ASSERT_EQ(model.section(), ui::AppSection::dashboard);
        auto* dashboard = qobject_cast<features::dashboard::DashboardView*>(root.screen());
        ASSERT_NE(dashboard, nullptr) << root.screen()->objectName().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->data().loaded(); }, 30000));

        auto* picker = dashboard->findChild<ui::SegmentedControl*>("dashboard.period");
        ASSERT_NE(picker, nullptr);
        EXPECT_TRUE(tileText(*dashboard, "dashboard.metrics.runs").startsWith("Runs 3 ")) << tileText(*dashboard, "dashboard.metrics.runs").toStdString();
        picker->setCurrentIndex(0);
        EXPECT_TRUE(tileText(*dashboard, "dashboard.metrics.runs").startsWith("Runs 2 ")) << "the digest ran three days ago";

        auto* recoverButton = dashboard->findChild<QPushButton*>("dashboard.attention.recover");
        ASSERT_NE(recoverButton, nullptr);
        recoverButton->click();
        ASSERT_NE(dashboard->recoverySheet(), nullptr);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return dashboard->recoverySheet()->isVisible(); }, 60000));
        QPushButton* close = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return (close = dashboard->recoverySheet()->findChild<QPushButton*>(
                            "recovery.close")) != nullptr;
            },
            60000));
        close->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->recoverySheet() == nullptr; }, 60000));

        const auto rows = dashboard->findChildren<features::runs::RowButton*>("dashboard.recentRun");
        ASSERT_EQ(rows.size(), 3);
        rows.back()->click(); // the oldest: the digest
        EXPECT_EQ(model.section(), ui::AppSection::runs);
        EXPECT_EQ(model.selectedRunID(), std::optional<std::string>("old"));
        EXPECT_EQ(root.screen()->objectName(), "runs");
    }
    ui::backgroundPool().waitForDone();
}

// Behind the title and the cards is the window's canvas in either
// appearance, switched while the board shows in the window: the first
// widget from the title up that fills its background fills it with the
// canvas, or none does and the board paints the canvas itself.
TEST(DashboardSectionTest, TheBoardBehindItsCardsFollowsALiveAppearanceSwitch) {
    fixtures::BootedShell shell;
    services::TARQServices* container = shell.services->container();
    ui::PreviewEnvironment::seed(container->store(), container->policy(), container->runs(),
                                 &container->workflows());
    auto& appearance = ui::AppearanceState::shared();
    appearance.setAppearance(ui::Appearance::light);
    {
        RootView root(*shell.model, shell.services.get(), {}, SidebarMemory{});
        root.resize(1320, 900);
        root.show();
        auto* dashboard = qobject_cast<features::dashboard::DashboardView*>(root.screen());
        ASSERT_NE(dashboard, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->data().loaded(); }, 30000));
        for (const ui::Appearance look : {ui::Appearance::dark, ui::Appearance::light}) {
            appearance.setAppearance(look);
            QCoreApplication::processEvents();
            const QWidget* widget = dashboard->findChild<QWidget*>("header.title");
            ASSERT_NE(widget, nullptr);
            while (widget != dashboard && !widget->autoFillBackground())
                widget = widget->parentWidget();
            const QColor behind = widget == dashboard
                                      ? ui::Theme::canvas().current()
                                      : widget->palette().color(widget->backgroundRole());
            EXPECT_EQ(behind.name().toStdString(),
                      ui::Theme::canvas().current().name().toStdString())
                << widget->objectName().toStdString() << " (" << widget->metaObject()->className()
                << ")" << (look == ui::Appearance::dark ? " in dark" : " in light");
        }
    }
    ui::backgroundPool().waitForDone();
}

// As a person does it in the window, whose scheduler runs: a workflow with
// no trigger of its own, a new schedule on "* * * * *" for it, switched on
// on its card; the dashboard then lists its next firing.
TEST(DashboardSectionTest, AScheduleMadeAndSwitchedOnInTheSchedulerIsListedNext) {
    tarq::test::TempDir folder;
    const auto data = std::filesystem::weakly_canonical(folder / "data");
    {
        auto earlier = services::TARQServices::bootstrap(services::TARQPaths{data});
        auto settings = earlier->runs().settings();
        settings.backgroundAgentEnabled = true;
        earlier->runs().save(settings);
    }
    struct Reaper {
        std::filesystem::path data;
        ~Reaper() {
            if (auto pid = BackgroundAgentProcess::servingProcess(data))
                ::kill(*pid, SIGKILL);
        }
    } reaper{data};
    BackgroundAgentProcess::start(TARQ_EXECUTABLE, {"--background-agent"}, data,
                                  std::chrono::seconds(240));
    ASSERT_TRUE(BackgroundAgentProcess::isServing(data));
    AppBoot boot(LaunchOptions({{"TARQDataDir", data.string()}, {"TARQSkipOnboarding", "1"}}),
                 bootServices, std::make_shared<platform::InMemoryNotificationCenter>());
    {
        BootView window(boot, SidebarMemory{});
        window.resize(1280, 800);
        window.show();
        boot.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.rootView() != nullptr; }, 60000))
            << boot.failure().toStdString();
        services::TARQServices* container = boot.services()->container();
        std::string text = features::code::WorkflowSnippets::starter();
        const std::string triggers = "  triggers:\n    - type: manual\n";
        text.erase(text.find(triggers), triggers.size());
        text.replace(text.find("name: New workflow"), 18, "name: Tidy Downloads");
        container->workflows().save(text, workflow::WorkflowFormat::yaml, "saved");
        RootView& root = *window.rootView();
        ui::AppModel& model = *boot.model();
        model.setSection(ui::AppSection::scheduler);
        auto* create = fixtures::child<QAbstractButton>(root.screen(), "scheduler.new");
        ASSERT_NE(create, nullptr);
        ASSERT_TRUE(fixtures::eventually([&] { return create->isEnabled(); }));
        create->click();
        QDialog* editor = nullptr;
        ASSERT_TRUE(fixtures::eventually(
            [&] { return (editor = fixtures::shownDialog("scheduler.editor")) != nullptr; }));
        auto* workflowPicker = editor->findChild<QComboBox*>("scheduler.editor.workflow");
        ASSERT_NE(workflowPicker, nullptr);
        workflowPicker->setCurrentIndex(workflowPicker->findText("Tidy Downloads"));
        auto* kind = editor->findChild<QComboBox*>("scheduler.editor.kind");
        ASSERT_NE(kind, nullptr);
        kind->setCurrentIndex(kind->findText("At set times"));
        auto* expression =
            editor->findChild<QAbstractButton*>("scheduler.editor.cronMode.expression");
        ASSERT_NE(expression, nullptr);
        expression->click();
        auto* cron = editor->findChild<QLineEdit*>("scheduler.editor.cron");
        ASSERT_NE(cron, nullptr);
        cron->selectAll();
        QTest::keyClicks(cron, "* * * * *");
        auto* save = editor->findChild<QAbstractButton*>("scheduler.editor.save");
        ASSERT_NE(save, nullptr);
        ASSERT_TRUE(fixtures::eventually([&] { return save->isEnabled(); }));
        save->click();
        ASSERT_TRUE(fixtures::eventually(
            [&] { return fixtures::shownDialog("scheduler.editor") == nullptr; }));

        QCheckBox* enabled = nullptr;
        ASSERT_TRUE(fixtures::eventually([&] {
            return (enabled = root.screen()->findChild<QCheckBox*>("scheduler.enabled")) &&
                   enabled->isEnabled();
        }));
        ASSERT_FALSE(enabled->isChecked());
        enabled->click();
        // The blank workflow reads a folder it was never granted: enabled anyway, as the person
        // did.
        ui::ConfirmDialog* warning = nullptr;
        ASSERT_TRUE(fixtures::eventually([&] {
            return (warning = qobject_cast<ui::ConfirmDialog*>(
                        fixtures::shownDialog("scheduler.enableWarning")));
        }));
        warning->confirmButton()->click();
        ASSERT_TRUE(fixtures::eventually([&] {
            const auto stored = container->scheduling().schedules();
            return stored.size() == 1 && stored.front().enabled;
        })) << "the schedule was made and switched on";

        model.setSection(ui::AppSection::dashboard);
        auto* dashboard = qobject_cast<features::dashboard::DashboardView*>(root.screen());
        ASSERT_NE(dashboard, nullptr);
        ASSERT_TRUE(fixtures::eventually([&] { return dashboard->data().loaded(); }));
        const auto rows =
            dashboard->findChildren<features::runs::RowButton*>("dashboard.upcoming.row");
        ASSERT_FALSE(rows.empty()) << "Nothing is scheduled";
        EXPECT_TRUE(rows.front()->accessibleName().startsWith("Tidy Downloads, "))
            << rows.front()->accessibleName().toStdString();
        for (const QSize size : {QSize(1280, 800), QSize(980, 620)}) {
            window.resize(size);
            fixtures::settle();
            // Found again: a load since has rebuilt the rows.
            const auto shown =
                dashboard->findChildren<features::runs::RowButton*>("dashboard.upcoming.row");
            ASSERT_FALSE(shown.empty());
            for (QWidget* at = shown.back()->parentWidget(); at; at = at->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(at))
                    area->ensureWidgetVisible(shown.back(), 0, 0);
            fixtures::settle();
            fixtures::shootLive(
                window, fmt::format("dashboard-next-scheduled-{}x{}", size.width(), size.height()));
        }
    }
    ui::backgroundPool().waitForDone();
}

} // namespace
} // namespace tarq::app
