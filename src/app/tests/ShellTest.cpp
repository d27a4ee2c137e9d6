#include "app/AppBoot.h"
#include "app/BootView.h"
#include "app/MainWindow.h"
#include "app/MenuBarExtra.h"
#include "app/RootView.h"
#include "app/Sidebar.h"

#include "app/tests/ShellFixture.h"
#include "app/tests/TestShellServices.h"

#include "ui/Badges.h"
#include "ui/tests/Shots.h"

#include "platform/Notifications.h"

#include "persistence/TARQStore.h"

#include <QAction>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tarq::app {
namespace {

using ui::AppSection;

ApprovalRequest approval(const std::string& id) {
    ApprovalRequest request;
    request.id = id;
    request.access.runID = "run-1";
    request.access.toolID = "files.write";
    request.access.summary = "Write notes.txt";
    return request;
}

// A boot over its own data folder, with notifications kept in memory.
struct Boot {
    tarq::test::TempDir folder;
    std::shared_ptr<platform::InMemoryNotificationCenter> notifications =
        std::make_shared<platform::InMemoryNotificationCenter>();
    std::unique_ptr<AppBoot> boot;

    explicit Boot(LaunchValues values = {}, std::optional<std::filesystem::path> dataDir = std::nullopt) {
        values.emplace("TARQDataDir", (dataDir ? *dataDir : folder.path() / "data").string());
        boot = std::make_unique<AppBoot>(LaunchOptions(std::move(values)), bootServices, notifications);
    }
    bool start() {
        boot->start();
        return QTest::qWaitFor([&] { return boot->state() != AppBoot::State::starting; }, 20000);
    }
};

TEST(ShellTest, AFailedBootShowsWhatHappenedAndStartsNothing) {
    tarq::test::TempDir folder;
    const auto blocked = folder.write("occupied", "a file where the data folder should be");
    Boot boot({}, blocked / "data");
    BootView view(*boot.boot, SidebarMemory{});
    EXPECT_EQ(view.currentWidget()->objectName(), "boot.starting");
    ASSERT_TRUE(boot.start());
    ASSERT_EQ(boot.boot->state(), AppBoot::State::failed);
    EXPECT_EQ(boot.boot->model(), nullptr);
    EXPECT_EQ(view.currentWidget()->objectName(), "boot.failed");
    const auto* message = view.findChild<QLabel*>("boot.failure");
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->text().contains("occupied")) << message->text().toStdString();
    EXPECT_TRUE(view.findChild<QPushButton*>("boot.reveal"));
    bool fixedSentence = false;
    for (const auto* label : view.findChildren<QLabel*>())
        fixedSentence |= label->text() == "The data folder could not be opened. Nothing was changed.";
    EXPECT_TRUE(fixedSentence);
    EXPECT_TRUE(boot.notifications->posted().empty());

    boot.boot->start(); // final: nothing happens
    EXPECT_EQ(boot.boot->state(), AppBoot::State::failed);
    ui::test::renderBoth("boot-failed", {1000, 640}, [&]() -> QWidget* {
        auto* view = new BootView(*boot.boot, {});
        view->setFixedSize(1000, 640);
        return view;
    });
}

TEST(ShellTest, LaunchDefaultsPickTheSectionAndTheOnboarding) {
    const struct {
        const char* label;
        LaunchValues values;
        AppSection section;
        bool onboarding;
    } cases[] = {
        {"defaults", {}, AppSection::dashboard, true},
        {"runs", {{"TARQSection", std::string("runs")}}, AppSection::runs, true},
        {"raw values are exact", {{"TARQSection", std::string("Runs")}}, AppSection::dashboard, true},
        {"skip onboarding", {{"TARQSkipOnboarding", true}}, AppSection::dashboard, false},
    };
    for (const auto& c : cases) {
        Boot boot(c.values);
        ASSERT_TRUE(boot.start()) << c.label;
        ASSERT_EQ(boot.boot->state(), AppBoot::State::ready) << c.label << ": " << boot.boot->failure().toStdString();
        EXPECT_EQ(boot.boot->model()->section(), c.section) << c.label;
        EXPECT_EQ(boot.boot->model()->showOnboarding(), c.onboarding) << c.label;
        EXPECT_FALSE(boot.boot->model()->banner()) << c.label;
    }
}

TEST(ShellTest, RunsLeftByAnEndedProcessAreMarkedAndCounted) {
    Boot boot({{"TARQSkipOnboarding", true}});
    {
        persistence::TARQStore earlier(boot.folder.path() / "data" / "tarq.sqlite");
        for (const char* id : {"r1", "r2", "r3"})
            earlier.saveRun(fixtures::makeRun(id, id, RunStatus::running));
    } // its process "ends": the owner row goes
    ASSERT_TRUE(boot.start());
    ASSERT_EQ(boot.boot->state(), AppBoot::State::ready);
    ASSERT_TRUE(boot.boot->model()->banner());
    EXPECT_EQ(boot.boot->model()->banner()->kind, ui::BannerKind::warning);
    EXPECT_EQ(boot.boot->model()->banner()->text,
              "3 run(s) were interrupted when TARQ last closed. Open Runs to review them.");
    EXPECT_EQ(boot.boot->services()->run("r1")->status, RunStatus::recoveryRequired);
}

TEST(ShellTest, SidebarBadgesSelectionAndProviderStrip) {
    fixtures::BootedShell shell;
    ui::AppModel& model = *shell.model;
    Sidebar sidebar(model);
    sidebar.resize(215, 700);
    model.setPendingApprovals({approval("a1"), approval("a2")});
    model.setPendingInteractions({ui::PendingQuestion{"q1", "run-1", "Which folder?"}});
    for (const AppSection section : ui::kAllSections)
        EXPECT_EQ(sidebar.row(section)->badge(), section == AppSection::dashboard ? 3 : 0) << ui::rawValue(section);
    model.setPendingApprovals({});
    model.setPendingInteractions({});
    EXPECT_EQ(sidebar.row(AppSection::dashboard)->badge(), 0);

    EXPECT_TRUE(sidebar.row(AppSection::dashboard)->isChecked());
    model.setSection(AppSection::learn);
    EXPECT_TRUE(sidebar.row(AppSection::learn)->isChecked());
    EXPECT_FALSE(sidebar.row(AppSection::dashboard)->isChecked());
    QTest::mouseClick(sidebar.row(AppSection::learn), Qt::LeftButton);
    EXPECT_TRUE(sidebar.row(AppSection::learn)->isChecked()) << "clicking the shown row keeps it";
    EXPECT_EQ(model.section(), AppSection::learn);
    EXPECT_EQ(sidebar.row(AppSection::learn)->objectName(), "sidebar.learn");

    int dimmed = 0;
    for (auto* glyph : sidebar.findChildren<ui::ProviderGlyph*>()) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(glyph->graphicsEffect());
        dimmed += effect && effect->opacity() < 0.3;
        EXPECT_TRUE(glyph->toolTip().endsWith(": no key")) << glyph->toolTip().toStdString();
    }
    EXPECT_EQ(dimmed, 3);
    auto* addKey = sidebar.findChild<QPushButton*>("sidebar.addKey");
    ASSERT_TRUE(addKey);
    addKey->click();
    EXPECT_EQ(model.section(), AppSection::settings);
}

TEST(ShellTest, RootViewShowsTheAttentionPanelOnlyWhereNothingElseShowsIt) {
    fixtures::BootedShell shell;
    ui::AppModel& model = *shell.model;
    RootView root(model, shell.services.get(), {}, SidebarMemory{});
    root.resize(1320, 840);
    root.show();
    auto* panel = root.findChild<QWidget*>("app.attention");
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isHidden()) << "nothing waits";
    model.setPendingApprovals({approval("a1")});
    for (const AppSection section : ui::kAllSections) {
        model.setSection(section);
        const bool expected = section != AppSection::dashboard && section != AppSection::chat &&
                              section != AppSection::workflows;
        EXPECT_EQ(panel->isVisible(), expected) << ui::rawValue(section);
    }
    model.setSection(AppSection::runs);
    EXPECT_LE(panel->height(), 460);
    EXPECT_EQ(panel->width(), 440);
    ui::test::renderBoth("root-attention", {1320, 840}, [&]() -> QWidget* {
        auto* view = new RootView(model, shell.services.get(), {}, SidebarMemory{});
        view->setFixedSize(1320, 840);
        return view;
    });
    model.setPendingApprovals({});
    EXPECT_TRUE(panel->isHidden());
}

TEST(ShellTest, RootViewBannerToolbarAndFreshScreens) {
    fixtures::BootedShell shell;
    ui::AppModel& model = *shell.model;
    RootView root(model, shell.services.get(), {}, SidebarMemory{});
    root.resize(1320, 840);
    root.show();
    EXPECT_FALSE(root.findChild<QWidget*>("app.banner"));
    model.notice("Saved.", ui::BannerKind::success);
    ASSERT_TRUE(root.findChild<QWidget*>("app.banner"));
    auto* dismiss = root.findChild<QWidget*>("app.banner")->findChild<QPushButton*>();
    ASSERT_TRUE(dismiss);
    dismiss->click();
    EXPECT_FALSE(model.banner());
    QTRY_VERIFY(!root.findChild<QWidget*>("app.banner"));

    auto* running = root.findChild<QToolButton*>("app.running");
    auto* stop = root.findChild<QToolButton*>("app.emergencyStop");
    ASSERT_TRUE(running && stop);
    EXPECT_TRUE(running->isHidden()) << "no active run";
    EXPECT_TRUE(stop->isEnabled()) << "works with no run too";
    {
        persistence::TARQStore other(shell.folder.path() / "data" / "tarq.sqlite");
        for (const char* id : {"r1", "r2", "r3"})
            other.saveRun(fixtures::makeRun(id, id, RunStatus::running));
        model.refreshShared();
        QTRY_COMPARE(model.activeRuns().size(), std::size_t(3));
    }
    EXPECT_FALSE(running->isHidden());
    EXPECT_EQ(running->findChild<QLabel*>("app.running.text")->text(), "3 running");
    running->click();
    EXPECT_EQ(model.section(), AppSection::runs);
    ui::test::renderBoth("root-running", {1320, 840}, [&]() -> QWidget* {
        auto* view = new RootView(model, shell.services.get(), {}, SidebarMemory{});
        view->setFixedSize(1320, 840);
        return view;
    });

    stop->click();
    EXPECT_TRUE(model.isStopping());
    EXPECT_FALSE(stop->isEnabled()) << "disabled while the stop is under way";
    QTRY_VERIFY(!model.isStopping());
    EXPECT_TRUE(stop->isEnabled());

    model.setSection(AppSection::code);
    QPointer<QWidget> first = root.screen();
    model.setSection(AppSection::runs);
    model.setSection(AppSection::code);
    EXPECT_NE(root.screen(), first.data());
    QTRY_VERIFY(!first); // the earlier screen went with its state
    EXPECT_EQ(root.screen()->objectName(), "screen.placeholder.code");
}

TEST(ShellTest, SidebarVisibilityIsRememberedPerWindow) {
    fixtures::BootedShell shell;
    const struct {
        std::optional<std::string> stored;
        bool collapsed;
    } cases[] = {{std::nullopt, false}, {"all", false}, {"detail", true}, {"other", false}};
    for (const auto& c : cases) {
        std::vector<std::string> written;
        RootView root(*shell.model, nullptr, {},
                      SidebarMemory{[&] { return c.stored; }, [&](const std::string& value) { written.push_back(value); }});
        EXPECT_EQ(root.isSidebarCollapsed(), c.collapsed) << c.stored.value_or("none");
        EXPECT_TRUE(written.empty()) << "the first value is not written back";
        root.findChild<QToolButton*>("app.sidebarToggle")->click();
        root.findChild<QToolButton*>("app.sidebarToggle")->click();
        EXPECT_EQ(written, (c.collapsed ? std::vector<std::string>{"all", "detail"}
                                        : std::vector<std::string>{"detail", "all"}));
    }
}

TEST(ShellTest, MenuItemsActOnlyOnceTheBootIsReady) {
    Boot boot({{"TARQSkipOnboarding", true}});
    MainWindow window(*boot.boot, SidebarMemory{});
    auto* runs = window.findChild<QAction*>("menu.section.5");
    auto* palette = window.findChild<QAction*>("menu.palette");
    auto* stop = window.findChild<QAction*>("menu.emergencyStop");
    ASSERT_TRUE(runs && palette && stop);
    EXPECT_EQ(runs->text(), "Runs");
    EXPECT_EQ(runs->shortcut(), QKeySequence("Ctrl+5"));
    EXPECT_EQ(palette->shortcut(), QKeySequence("Ctrl+K"));
    EXPECT_EQ(stop->shortcut(), QKeySequence("Ctrl+Alt+Shift+."));
    EXPECT_FALSE(window.findChild<QAction*>("menu.section.10")) << "Permissions and Settings have none";
    runs->trigger(); // while starting: ignored
    palette->trigger();
    stop->trigger();
    ASSERT_TRUE(boot.start());
    ASSERT_EQ(boot.boot->state(), AppBoot::State::ready);
    EXPECT_EQ(boot.boot->model()->section(), AppSection::dashboard);
    EXPECT_FALSE(boot.boot->model()->showCommandPalette());
    runs->trigger();
    EXPECT_EQ(boot.boot->model()->section(), AppSection::runs);

    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        GTEST_SKIP() << "the window could not become active on this display, so its shortcuts are not live";
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(boot.boot->model()->showCommandPalette());
    boot.boot->model()->setShowCommandPalette(false);
    QTest::keyClick(&window, Qt::Key_Period, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_TRUE(boot.boot->model()->isStopping());
    QTRY_VERIFY(!boot.boot->model()->isStopping());
}

TEST(ShellTest, StatusIconAndPanelFollowTheState) {
    Boot boot({{"TARQSkipOnboarding", true}});
    std::vector<AppSection> shown;
    MenuBarPanel panel(*boot.boot, [&](AppSection section) { shown.push_back(section); });
    EXPECT_EQ(trayLook(*boot.boot), (TrayLook{"circle.hexagongrid", "TARQ"}));
    EXPECT_FALSE(panel.findChild<QPushButton*>("menuBar.quit")) << "only Starting… before the boot";
    ASSERT_TRUE(boot.start());
    ui::AppModel& model = *boot.boot->model();
    EXPECT_EQ(trayLook(*boot.boot).label, "TARQ: idle");
    QTRY_VERIFY(panel.findChild<QLabel*>("menuBar.idle"));
    auto* stopAll = panel.findChild<QPushButton*>("menuBar.emergencyStop");
    ASSERT_TRUE(stopAll);
    EXPECT_FALSE(stopAll->isEnabled()) << "no active run";

    model.setPendingInteractions({ui::PendingQuestion{"q1", "run-1", "Which folder?"}});
    EXPECT_EQ(trayLook(*boot.boot), (TrayLook{"hand.raised.circle.fill", "TARQ: approval waiting"}));
    EXPECT_FALSE(panel.findChild<QPushButton*>("menuBar.approvals")) << "questions are not approvals";
    model.setPendingInteractions({});
    model.setPendingApprovals({approval("a1"), approval("a2")});
    QTRY_VERIFY(panel.findChild<QPushButton*>("menuBar.approvals"));
    EXPECT_EQ(panel.findChild<QPushButton*>("menuBar.approvals")->text(), "2 approval(s) waiting");
    QTRY_VERIFY(!panel.findChild<QLabel*>("menuBar.idle"));
    panel.findChild<QPushButton*>("menuBar.ask")->click();
    EXPECT_EQ(shown, std::vector<AppSection>{AppSection::chat});
    ui::test::renderBoth("menubar-panel", {330, 260}, [&]() -> QWidget* { return new MenuBarPanel(*boot.boot, {}); });
}

} // namespace
} // namespace tarq::app
