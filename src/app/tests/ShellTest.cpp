#include "app/AgentNotifier.h"
#include "app/AppBoot.h"
#include "app/BootView.h"
#include "app/MainWindow.h"
#include "app/MenuBarExtra.h"
#include "app/RootView.h"
#include "app/Sidebar.h"

#include "app/tests/ShellFixture.h"
#include "app/tests/TestShellServices.h"

#include "features/skills/SkillsView.h"
#include "features/skills/ToolCatalog.h"

#include "ui/Badges.h"
#include "ui/Transition.h"
#include "ui/tests/FakeAppServices.h"
#include "ui/tests/ReduceMotion.h"
#include "ui/tests/Shots.h"
#include "ui/tests/WindowActivation.h"

#include "platform/Notifications.h"

#include "services/StoreCheckpoints.h"

#include "persistence/TARQStore.h"
#include "services/TARQServices.h"
#include "security/AuditLog.h"
#include "tools/ToolRegistry.h"

#include "tests/support/ListedProvider.h"
#include "tests/support/ScopedVariable.h"

#include <QAction>
#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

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
        return QTest::qWaitFor([&] { return boot->state() != AppBoot::State::starting; }, 120000);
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
        services::StoreCheckpoints checkpoints(earlier);
        for (const char* id : {"r1", "r2", "r3"}) {
            earlier.saveRun(fixtures::makeRun(id, id, RunStatus::running));
            // A run with a checkpoint waits for review; one without is settled.
            agent::AgentCheckpoint checkpoint;
            checkpoint.runID = id;
            checkpoint.turn = 1;
            checkpoints.save(checkpoint);
        }
    } // its process "ends": the owner row goes
    ASSERT_TRUE(boot.start());
    ASSERT_EQ(boot.boot->state(), AppBoot::State::ready);
    ASSERT_TRUE(boot.boot->model()->banner());
    EXPECT_EQ(boot.boot->model()->banner()->kind, ui::BannerKind::warning);
    EXPECT_EQ(boot.boot->model()->banner()->text,
              "3 runs were interrupted when TARQ last closed. Open Runs to review them.");
    EXPECT_EQ(boot.boot->model()->banner()->runIDs.size(), 3u) << "it goes once none of them waits";
    EXPECT_EQ(boot.boot->services()->run("r1")->status, RunStatus::recoveryRequired);
}

// A backup taken while runs went, put back in place: its runs were going in
// the store it was copied from, not closed on by TARQ.
TEST(ShellTest, ABackupPutBackSaysWhatItHeldAsGoing) {
    Boot boot({{"TARQSkipOnboarding", true}});
    const auto database = boot.folder.path() / "data" / "tarq.sqlite";
    const auto backup = boot.folder.path() / "backup.sqlite";
    Date takenAt;
    {
        persistence::TARQStore live(database);
        for (const char* id : {"r1", "r2"})
            live.saveRun(fixtures::makeRun(id, id, RunStatus::running));
        takenAt = Date::now();
        live.setClock([takenAt] { return takenAt; });
        live.backup(backup);
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(database.string() + suffix);
    std::filesystem::copy_file(backup, database);

    ASSERT_TRUE(boot.start());
    ASSERT_EQ(boot.boot->state(), AppBoot::State::ready);
    ASSERT_TRUE(boot.boot->model()->banner());
    EXPECT_EQ(boot.boot->model()->banner()->kind, ui::BannerKind::warning);
    const QString taken = QLocale().toString(
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(takenAt.unixMilliseconds()))),
        QLocale::ShortFormat);
    EXPECT_EQ(boot.boot->model()->banner()->text,
              QString("This database is a backup taken %1, put back in place: 2 runs that were going "
                      "then are marked interrupted. Open Runs to review them.")
                  .arg(taken));
    EXPECT_EQ(boot.boot->model()->banner()->runIDs.size(), 2u);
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

// A key the keyring cannot give now is said to be so, as the Providers pane
// says it, never "no key", and nobody is asked to add one.
TEST(ShellTest, TheProviderStripSaysAKeyCannotBeReadNow) {
    struct SilentKeyring : ui::test::FakeAppServices {
        std::vector<std::pair<ProviderID, services::KeyState>> keyStates() override {
            services::KeyState unread{.presence = services::KeyPresence::unreadable};
            services::KeyState known = unread;
            known.source = services::KeySource::keychain;
            known.masked = "sk-\u20266789";
            known.lastKnown = true;
            return {{ProviderID::anthropic(), unread}, {ProviderID::openai(), known},
                    {ProviderID::openrouter(), services::KeyState{}}};
        }
        bool keyringAnswers() override { return false; }
    };
    ui::AppModel model(std::make_shared<SilentKeyring>());
    bool refreshed = false;
    model.refreshShared([&] { refreshed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed; }, 30000));
    Sidebar sidebar(model);
    sidebar.resize(215, 700);
    const auto tip = [&](const char* name) {
        auto* glyph = sidebar.findChild<ui::ProviderGlyph*>(name);
        return glyph ? glyph->accessibleName() : QString("<none>");
    };
    EXPECT_EQ(tip("sidebar.provider.anthropic"), "Anthropic: key cannot be read now");
    EXPECT_EQ(tip("sidebar.provider.openai"), "OpenAI: key cannot be read now");
    EXPECT_TRUE(tip("sidebar.provider.openrouter").endsWith(": no key"));
    EXPECT_EQ(sidebar.findChild<QPushButton*>("sidebar.addKey"), nullptr);
    sidebar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar));
    for (bool dark : {false, true})
        ui::ShotRenderer::render(sidebar, {215, 700}, dark, 0,
                                 ui::test::shotsFolder() / (std::string("sidebar-key-unread") + (dark ? "-dark.png" : "-light.png")));
}

TEST(ShellTest, TheProviderStripTellsAKeyTheVendorRefused) {
    fixtures::BootedShell shell;
    ui::AppModel& model = *shell.model;
    auto& hub = shell.services->container()->providers();
    hub.registerProvider(std::make_shared<tarq::test::RefusingProvider>(ProviderID::openai()));
    hub.models(ProviderID::openai(), true);
    bool refreshed = false;
    model.refreshShared([&] { refreshed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed; }, 30000));
    Sidebar sidebar(model);
    sidebar.resize(215, 700);
    auto* openai = sidebar.findChild<ui::ProviderGlyph*>("sidebar.provider.openai");
    ASSERT_TRUE(openai);
    EXPECT_EQ(openai->toolTip(), "OpenAI: key refused");
    EXPECT_EQ(openai->accessibleName(), openai->toolTip());
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(openai->graphicsEffect());
    EXPECT_TRUE(effect && effect->opacity() == 1.0);
    // Whether this session has a keyring that answers decides which.
    const QString anthropic = sidebar.findChild<ui::ProviderGlyph*>("sidebar.provider.anthropic")->toolTip();
    EXPECT_TRUE(anthropic == "Anthropic: no key" || anthropic == "Anthropic: key cannot be read now")
        << anthropic.toStdString();
    EXPECT_EQ(sidebar.findChild<QPushButton*>("sidebar.addKey"), nullptr);
    for (bool dark : {false, true})
        ui::ShotRenderer::render(sidebar, {215, 700}, dark, 0,
                                 ui::test::shotsFolder() / (std::string("sidebar-key-refused") + (dark ? "-dark.png" : "-light.png")));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isHidden(); }, 60000));
}

// The banner slides in from the top and the attention panel from the trailing
// edge, both leaving the same way; with reduce motion on they come and go at once.
TEST(ShellTest, BannerAndAttentionPanelMoveUnlessMotionIsReduced) {
    fixtures::BootedShell shell;
    ui::AppModel& model = *shell.model;
    model.setSection(AppSection::runs);
    for (const bool reduce : {false, true}) {
        const char* label = reduce ? "reduce motion" : "motion";
        ui::test::ReduceMotion preference(reduce);
        RootView root(model, shell.services.get(), {}, SidebarMemory{});
        root.resize(1320, 840);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        auto* bannerMotion = root.findChild<ui::PresenceTransition*>("app.banner.transition");
        auto* attentionMotion = root.findChild<ui::PresenceTransition*>("app.attention.transition");
        auto* panel = root.findChild<QWidget*>("app.attention");
        auto* detail = root.findChild<QWidget*>("app.detail");
        ASSERT_TRUE(bannerMotion && attentionMotion && panel && detail);

        model.notice("Saved.", ui::BannerKind::success);
        auto* banner = root.findChild<QWidget*>("app.banner");
        ASSERT_TRUE(banner) << label;
        EXPECT_EQ(bannerMotion->isMoving(), !reduce) << label;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bannerMotion->isMoving(); }, 60000)) << label;
        EXPECT_EQ(bannerMotion->value(), 1.0) << label;
        const auto bannerRoom = [&] { return banner->findChild<ui::Banner*>()->height() + 8; };
        (void)QTest::qWaitFor([&] { return banner->height() == bannerRoom(); }, 10000);
        ASSERT_EQ(banner->height(), bannerRoom()) << label;

        model.setPendingApprovals({approval("a1")});
        const int restX = detail->width() - 440 - 16;
        EXPECT_TRUE(panel->isVisible()) << label;
        EXPECT_EQ(attentionMotion->isMoving(), !reduce) << label;
        if (!reduce) {
            EXPECT_GT(panel->x(), restX) << "it comes in from the trailing edge";
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !attentionMotion->isMoving(); }, 60000)) << label;
        EXPECT_EQ(panel->x(), restX) << label;

        banner->findChild<QPushButton*>("banner.action")->click();
        model.setPendingApprovals({});
        EXPECT_FALSE(model.banner());
        if (reduce) {
            EXPECT_FALSE(root.findChild<QWidget*>("app.banner")) << "gone at once";
            EXPECT_TRUE(panel->isHidden()) << "gone at once";
        } else {
            EXPECT_TRUE(root.findChild<QWidget*>("app.banner")) << "still on its way out";
            EXPECT_TRUE(panel->isVisible()) << "still on its way out";
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return !root.findChild<QWidget*>("app.banner"); }, 60000))
                << label;
            ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isHidden(); }, 60000)) << label;
        }
        (void)QTest::qWaitFor([&] { return root.screen()->y() == 0; }, 10000);
        ASSERT_EQ(root.screen()->y(), 0) << label << ": the screen takes the banner's room back";
    }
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return !root.findChild<QWidget*>("app.banner"); }, 60000));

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
        (void)QTest::qWaitFor([&] { return model.activeRuns().size() == 3; }, 10000);
        ASSERT_EQ(model.activeRuns().size(), 3u);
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isStopping(); }, 60000));
    EXPECT_TRUE(stop->isEnabled());

    model.setSection(AppSection::code);
    QPointer<QWidget> first = root.screen();
    model.setSection(AppSection::runs);
    model.setSection(AppSection::code);
    EXPECT_NE(root.screen(), first.data());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first; }, 60000))
        << "the earlier screen went with its state";
    EXPECT_EQ(root.screen()->objectName(), "code.studio");
}

TEST(ShellTest, OpeningARunShowsItInTheRunsSection) {
    fixtures::BootedShell shell;
    ASSERT_NE(shell.services->container(), nullptr);
    RunRecord run;
    run.id = "run-opened";
    run.kind = "agent";
    run.title = "Tidy Downloads";
    run.status = RunStatus::succeeded;
    run.queuedAt = Date::now();
    shell.services->container()->store().saveRun(run);
    ui::AppModel& model = *shell.model;
    RootView root(model, shell.services.get(), {}, SidebarMemory{});
    root.resize(1320, 840);
    root.show();
    model.open({ui::NavigationTarget::Run{"run-opened"}});
    ASSERT_EQ(root.screen()->objectName(), "runs");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return root.screen()->findChild<QWidget*>("runs.detail.header") != nullptr; },
        60000));
    auto* title = root.screen()->findChild<QLabel*>("runs.detail.title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Tidy Downloads");
}

TEST(ShellTest, TheSkillsSectionTurnsAWrittenSkillIntoAnInstalledTool) {
    fixtures::BootedShell shell;
    services::TARQServices* container = shell.services->container();
    ASSERT_NE(container, nullptr);
    ui::AppModel& model = *shell.model;
    RootView root(model, shell.services.get(), {}, SidebarMemory{});
    root.resize(1320, 840);
    root.show();
    model.setSection(AppSection::skills);
    auto* skills = dynamic_cast<features::skills::SkillsView*>(root.screen());
    ASSERT_NE(skills, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return skills->model().loaded(); }, 60000));

    skills->findChild<QPushButton*>("skills.new")->click();
    skills->findChild<QPushButton*>("skills.author.propose")->click();
    (void)QTest::qWaitFor([&] { return skills->tab() == features::skills::SkillsTab::drafts; }, 60000);
    ASSERT_EQ(skills->tab(), features::skills::SkillsTab::drafts);
    auto* banner = skills->findChild<QLabel*>("banner.text");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->text(), "\u201cWord count\u201d was analysed and tested. Review the draft, then install it.");
    const std::string draftID = skills->model().drafts().at(0).id;
    auto* install = skills->findChild<QPushButton*>(QString::fromStdString("skills.draft." + draftID + ".install"));
    ASSERT_NE(install, nullptr) << "the example is ready to install";
    install->click();
    ASSERT_NE(skills->installSheet(), nullptr);
    QTest::keyClick(skills->installSheet(), Qt::Key_Return);
    ASSERT_NE(skills->installSheet(), nullptr) << "Return never installs";
    skills->installSheet()->findChild<QPushButton*>("skills.install.confirm")->click();
    (void)QTest::qWaitFor([&] { return skills->tab() == features::skills::SkillsTab::installed; }, 60000);
    ASSERT_EQ(skills->tab(), features::skills::SkillsTab::installed);
    const auto manifests = container->registry().manifests();
    EXPECT_TRUE(std::ranges::any_of(manifests, [](const ToolManifest& m) { return m.identifier == "skill.wordCount"; }));
    EXPECT_EQ(container->audit().entries(1).at(0).kind, AuditEntry::Kind::skillInstalled);

    // The installed tab shows the new skill once the screen's reload after the install lands;
    // the catalogue of built-in tools leaves a person's own skill out.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return skills->findChild<QWidget*>("skills.installed.skill.wordCount") != nullptr; }, 30000));
    skills->setTab(features::skills::SkillsTab::catalog);
    QTest::keyClicks(skills->findChild<QLineEdit*>("skills.catalog.search"), "wordcount");
    QCoreApplication::processEvents();
    EXPECT_EQ(skills->findChild<QAbstractButton*>("skills.catalog.tool.skill.wordCount"), nullptr);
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

TEST(ShellTest, SidebarWidthIsBroughtWithinItsLimits) {
    fixtures::BootedShell shell;
    const struct {
        std::optional<int> stored;
        int width;
    } cases[] = {{std::nullopt, 215}, {250, 250}, {190, 190}, {280, 280},
                 {100, 190},          {900, 280}, {-5, 190}};
    for (const auto& c : cases) {
        RootView root(*shell.model, nullptr, {},
                      SidebarMemory{{}, {}, [&] { return c.stored; }, {}});
        EXPECT_EQ(root.sidebarWidth(), c.width) << (c.stored ? std::to_string(*c.stored) : "none");
    }
}

TEST(ShellTest, SidebarIsDraggedBetween190And280AndKeepsItsWidthAcrossStarts) {
    fixtures::BootedShell shell;
    const tarq::test::ScopedVariable config("XDG_CONFIG_HOME",
                                            (shell.folder.path() / "config").string());
    EXPECT_FALSE(SidebarMemory::settingsFile().readWidth()) << "nothing stored yet";
    {
        RootView root(*shell.model, nullptr, {}, SidebarMemory::settingsFile());
        root.resize(1320, 840);
        root.show();
        // Qt's own 5 s is short for a first show on two busy cores.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root, 60000));
        EXPECT_EQ(root.sidebarWidth(), 215);
        auto* grip = root.findChild<QWidget*>("app.sidebarGrip");
        ASSERT_TRUE(grip);
        EXPECT_FALSE(grip->isHidden());
        // Positions in the root view's coordinates, whereever the grip is at the time.
        const int start = grip->geometry().center().x();
        EXPECT_TRUE(grip->geometry().contains(QPoint(root.sidebar()->geometry().right(), 300))) << "over the sidebar's edge";
        const auto at = [&](int x) { return grip->mapFrom(&root, QPoint(x, 300)); };
        QTest::mousePress(grip, Qt::LeftButton, {}, at(start));
        QTest::mouseMove(grip, at(start + 40));
        EXPECT_EQ(root.sidebarWidth(), 255);
        QTest::mouseMove(grip, at(start + 400));
        EXPECT_EQ(root.sidebarWidth(), 280) << "no wider than 280";
        QTest::mouseMove(grip, at(start - 400));
        EXPECT_EQ(root.sidebarWidth(), 190) << "no narrower than 190";
        EXPECT_FALSE(SidebarMemory::settingsFile().readWidth()) << "kept once the drag ends";
        QTest::mouseRelease(grip, Qt::LeftButton, {}, at(start + 50));
        EXPECT_EQ(root.sidebarWidth(), 265);
        EXPECT_EQ(SidebarMemory::settingsFile().readWidth(), 265);
        EXPECT_EQ(grip->geometry().center().x(), start + 50) << "the grip follows the edge";
        EXPECT_TRUE(grip->geometry().contains(QPoint(root.sidebar()->geometry().right(), 300)));
        (void)QTest::qWaitFor([&] { return root.findChild<QWidget*>("app.detail")->x() == 265; }, 60000);
        ASSERT_EQ(root.findChild<QWidget*>("app.detail")->x(), 265);

        // Collapsed, there is nothing to drag; shown again, the width is kept.
        root.setSidebarCollapsed(true);
        EXPECT_TRUE(grip->isHidden());
        root.setSidebarCollapsed(false);
        EXPECT_FALSE(grip->isHidden());
        EXPECT_EQ(root.sidebarWidth(), 265);

        // A click without a move changes nothing.
        QTest::mouseClick(grip, Qt::LeftButton, {}, at(265));
        EXPECT_EQ(root.sidebarWidth(), 265);

        // Narrower than its designed width (a small or scaled screen), the
        // window shows a rail of symbols with nothing to drag; its rows keep
        // their names, and the person's width comes back with the room.
        root.resize(700, 600);
        EXPECT_TRUE(root.sidebar()->isCompact());
        EXPECT_EQ(root.sidebarWidth(), Sidebar::kRailWidth);
        EXPECT_TRUE(grip->isHidden());
        SidebarRow* runs = root.sidebar()->row(ui::AppSection::runs);
        EXPECT_EQ(runs->accessibleName(), "Runs");
        EXPECT_EQ(runs->toolTip(), "Runs");
        EXPECT_LE(runs->sizeHint().width(), Sidebar::kRailWidth);
        auto* addKey = root.findChild<QAbstractButton*>("sidebar.addKey");
        ASSERT_TRUE(addKey);
        EXPECT_EQ(addKey->accessibleName(), "Add a key");
        EXPECT_LE(addKey->sizeHint().width(), Sidebar::kRailWidth);
        root.resize(1320, 840);
        EXPECT_FALSE(root.sidebar()->isCompact());
        EXPECT_EQ(root.sidebarWidth(), 265);
        EXPECT_FALSE(grip->isHidden());
        EXPECT_EQ(runs->toolTip(), "");
        EXPECT_EQ(SidebarMemory::settingsFile().readWidth(), 265) << "the rail is not stored";
    }
    RootView next(*shell.model, nullptr, {}, SidebarMemory::settingsFile());
    EXPECT_EQ(next.sidebarWidth(), 265) << "the next start";

    QSettings((shell.folder.path() / "config" / "tarq" / "window.conf").c_str(),
              QSettings::IniFormat)
        .setValue("tarq.sidebarWidth", "wide");
    EXPECT_FALSE(SidebarMemory::settingsFile().readWidth()) << "not a number";
    RootView edited(*shell.model, nullptr, {}, SidebarMemory::settingsFile());
    EXPECT_EQ(edited.sidebarWidth(), 215);

    shell.model->notice("Emergency stop: all runs and their processes were stopped.",
                        ui::BannerKind::warning);
    ui::test::renderBoth("root-sidebar-wide", {1280, 800}, [&]() -> QWidget* {
        auto* view =
            new RootView(*shell.model, shell.services.get(), {},
                         SidebarMemory{{}, {}, [] { return std::optional<int>(280); }, {}});
        view->setFixedSize(1280, 800);
        return view;
    });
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
    // Every section has its item, as the sidebar and the palette list them.
    auto* permissions = window.findChild<QAction*>("menu.section.10");
    auto* settings = window.findChild<QAction*>("menu.section.11");
    ASSERT_TRUE(permissions && settings);
    EXPECT_EQ(permissions->text(), "Permissions");
    EXPECT_EQ(settings->text(), "Settings");
    EXPECT_EQ(settings->shortcut(), QKeySequence("Ctrl+,"));
    EXPECT_EQ(window.findChild<QMenu*>("menu.automation")->actions().indexOf(settings),
              window.findChild<QMenu*>("menu.automation")->actions().indexOf(runs) + 6)
        << "after Watch & Learn, before the separator";
    runs->trigger(); // while starting: ignored
    palette->trigger();
    stop->trigger();
    ASSERT_TRUE(boot.start());
    ASSERT_EQ(boot.boot->state(), AppBoot::State::ready);
    EXPECT_EQ(boot.boot->model()->section(), AppSection::dashboard);
    EXPECT_FALSE(boot.boot->model()->showCommandPalette());
    runs->trigger();
    EXPECT_EQ(boot.boot->model()->section(), AppSection::runs);
    permissions->trigger();
    EXPECT_EQ(boot.boot->model()->section(), AppSection::permissions);
    settings->trigger();
    EXPECT_EQ(boot.boot->model()->section(), AppSection::settings);

    window.show();
    ASSERT_TRUE(ui::test::activate(window)) << "the window becomes active, so its shortcuts are live";
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(boot.boot->model()->showCommandPalette());
    boot.boot->model()->setShowCommandPalette(false);
    boot.boot->model()->setSection(AppSection::dashboard);
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(boot.boot->model()->section(), AppSection::settings);
    QTest::keyClick(&window, Qt::Key_Period, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_TRUE(boot.boot->model()->isStopping());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boot.boot->model()->isStopping(); }, 60000));
}

TEST(ShellTest, OpeningARunNotificationShowsThatRunInTheWindow) {
    Boot boot({{"TARQSkipOnboarding", true}});
    ASSERT_TRUE(boot.start());
    ASSERT_EQ(boot.boot->state(), AppBoot::State::ready);
    ui::AppModel& model = *boot.boot->model();
    QSignalSpy forward(boot.boot.get(), &AppBoot::activationRequested);
    boot.boot->services()->container()->store().saveRun(fixtures::makeRun("run-done", "Backup", RunStatus::succeeded));
    ASSERT_TRUE(QTest::qWaitFor([&] { return boot.notifications->posted().size() == 1; }, 60000));
    boot.notifications->invoke(1, kOpenAction);
    ASSERT_TRUE(QTest::qWaitFor([&] { return forward.count() == 1; }, 60000));
    EXPECT_EQ(model.section(), AppSection::runs);
    EXPECT_EQ(model.selectedRunID(), std::optional<std::string>("run-done"));
}

TEST(ShellTest, StatusIconAndPanelFollowTheState) {
    Boot boot({{"TARQSkipOnboarding", true}});
    std::vector<ui::NavigationTarget> shown;
    MenuBarPanel panel(*boot.boot, [&](const ui::NavigationTarget& target) { shown.push_back(target); });
    EXPECT_EQ(trayLook(*boot.boot), (TrayLook{"circle.hexagongrid", "TARQ"}));
    EXPECT_FALSE(panel.findChild<QPushButton*>("menuBar.quit")) << "only Starting… before the boot";
    ASSERT_TRUE(boot.start());
    ui::AppModel& model = *boot.boot->model();
    EXPECT_EQ(trayLook(*boot.boot).label, "TARQ: idle");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.findChild<QLabel*>("menuBar.idle") != nullptr; },
                                60000));
    auto* stopAll = panel.findChild<QPushButton*>("menuBar.emergencyStop");
    ASSERT_TRUE(stopAll);
    EXPECT_FALSE(stopAll->isEnabled()) << "no active run";

    model.setPendingInteractions({ui::PendingQuestion{"q1", "run-1", "Which folder?"}});
    EXPECT_EQ(trayLook(*boot.boot), (TrayLook{"hand.raised.circle.fill", "TARQ: approval waiting"}));
    EXPECT_FALSE(panel.findChild<QPushButton*>("menuBar.approvals")) << "questions are not approvals";
    model.setPendingInteractions({});
    model.setPendingApprovals({approval("a1"), approval("a2")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return panel.findChild<QPushButton*>("menuBar.approvals") != nullptr; }, 60000));
    EXPECT_EQ(panel.findChild<QPushButton*>("menuBar.approvals")->text(), "2 approvals waiting");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.findChild<QLabel*>("menuBar.idle") == nullptr; },
                                60000));
    panel.findChild<QPushButton*>("menuBar.ask")->click();
    EXPECT_EQ(shown, std::vector<ui::NavigationTarget>{{ui::NavigationTarget::Section{AppSection::chat}}});

    // An active run's title opens that run.
    boot.boot->services()->container()->store().saveRun(fixtures::makeRun("run-x", "Sort photos", RunStatus::running));
    model.refreshShared();
    QAbstractButton* run = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (run = panel.findChild<QAbstractButton*>("menuBar.run.run-x")) != nullptr; },
        60000));
    EXPECT_EQ(run->accessibleName(), "Open Sort photos");
    run->click();
    EXPECT_EQ(shown.back(), ui::NavigationTarget{ui::NavigationTarget::Run{"run-x"}});
    ui::test::renderBoth("menubar-panel", {330, 260}, [&]() -> QWidget* { return new MenuBarPanel(*boot.boot, {}); });
}

} // namespace
} // namespace tarq::app
