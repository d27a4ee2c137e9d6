// Every screen fits the main window at its minimum size: no section asks
// for more width than the window's content has there, so nothing is cut.
#include "app/AppBoot.h"
#include "app/MainWindow.h"
#include "app/RootView.h"
#include "app/tests/EveryScreen.h"
#include "app/tests/MinimumHeight.h"
#include "app/tests/MinimumWidth.h"
#include "app/tests/StartedApp.h"
#include "app/tests/ShellFixture.h"
#include "app/tests/StoredSamples.h"
#include "app/tests/TestShellServices.h"

#include "features/code/studio/CodeStudioModel.h"
#include "features/code/studio/CodeStudioView.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/PreviewEnvironment.h"
#include "ui/manage/ManageTabBar.h"
#include "ui/tests/StyleSheetColours.h"

#include "services/TARQServices.h"

#include "platform/Notifications.h"

#include "tests/support/DesktopSession.h"
#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>

namespace tarq::app {
namespace {

using ui::AppSection;
using ui::NavigationTarget;

// Lets the loads land and the layouts settle: a nested layout learns of a
// changed minimum only when the layout above it is next brought up to date,
// one posted request per level, so a deep screen needs a round per level.
void settle() {
    for (int round = 0; round < 3; ++round) {
        ui::backgroundPool().waitForDone(10000);
        QCoreApplication::processEvents();
    }
    for (int level = 0; level < 12; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

using fixtures::Screen;

// The menu bar above the content in the window.
constexpr int kMenuBarHeight = kMinimumWindowSize.second - fixtures::kMinimumContent.height();

// The window's content at its first and at its least size as the window fits
// them to the screen the tests draw on, placed where the window shows it.
// Under a window manager `root` must be shown: its frame takes room too.
struct Fitted {
    QSize usual;
    QSize least;
    QPoint at;
    // Both, once where they are the same.
    std::vector<QSize> sizes() const { return usual == least ? std::vector{usual} : std::vector{usual, least}; }
};
Fitted fittedContent(const QWidget& root) {
    QSize frame(0, 0);
    if (tarq::test::windowManagerRuns(qgetenv("DISPLAY").toStdString())) {
        const auto framed = [&root] { return root.frameGeometry().size() - root.size(); };
        EXPECT_TRUE(QTest::qWaitFor([&] { return !framed().isNull(); }, 60000))
            << "the window manager framed no window";
        frame = framed();
    }
    const QRect room = root.screen()->availableGeometry();
    const WindowSizes window = fitWindow({kDefaultWindowSize.first, kDefaultWindowSize.second},
                                         freeRoom(*root.screen(), frame));
    const QSize menu(0, kMenuBarHeight);
    return {window.initial - menu, window.minimum - menu, room.topLeft() + QPoint(0, kMenuBarHeight)};
}

// Where the window `shown` reaches past its screen in the server's own
// pixels, with the window manager's frame: Qt's logical ones round it away.
std::string pastTheScreen(const QWidget& shown) {
    const std::string display = qgetenv("DISPLAY").toStdString();
    const auto framed =
        tarq::test::framedWindow(display, static_cast<std::uint32_t>(shown.winId()));
    if (!framed)
        return "\n  the server knows no window " + fixtures::nameOf(&shown);
    const bool wanted = tarq::test::windowManagerRuns(display);
    if ((wanted && !framed->framed) || framed->fits())
        return wanted && !framed->framed
                   ? "\n  the window manager has not framed " + fixtures::nameOf(&shown)
                   : "";
    return fmt::format("\n  {} with its frame stands at {},{} to {},{} on a screen of {}x{}",
                       fixtures::nameOf(&shown), framed->left, framed->top, framed->right,
                       framed->bottom, framed->screenWidth, framed->screenHeight);
}

// Where content is cut at the side: each shown scroll area that scrolls
// only up and down and whose content asks for more width than it shows. A
// strip without scroll bars either way (a row of chips) is scrolled sideways
// on purpose.
std::string clippedScrollAreas(const QWidget& screen) {
    std::string report;
    for (const QScrollArea* area : screen.findChildren<QScrollArea*>()) {
        if (!area->isVisible() || !area->widget() || area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff ||
            area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
            continue;
        if (fixtures::askedWidth(area->widget()) > area->viewport()->width())
            report += "\n" + area->objectName().toStdString() + " shows " +
                      std::to_string(area->viewport()->width()) + fixtures::widthReport(area->widget());
    }
    return report;
}

// What is checked of a screen at the window's minimum size: that it asks
// for no more width than the window has there, or that no scroll area of it
// cuts its content at the side.
enum class Check { width, clipping };

// The screens whose parts come and go with a run, beside everyScreen().
std::vector<Screen> whileRunsGo(services::TARQServices& container) {
    return {fixtures::agentWithARunGoing(container, "agent page with a run going"),
            fixtures::agentWithARunGoing(container, "agent page with a run waiting for approval",
                                         RunStatus::waitingApproval)};
}

// Shows each screen in the window, narrows the window to its minimum size
// and checks the screen there; a failure names where the width comes from.
// `more` adds the screens that need the services.
void expectEachFits(std::vector<Screen> screens, Check check = Check::width,
                    const std::function<std::vector<Screen>(services::TARQServices&)>& more = {}) {
    fixtures::BootedShell shell;
    services::TARQServices* container = shell.services->container();
    ASSERT_NE(container, nullptr);
    ui::PreviewEnvironment::seed(container->store(), container->policy(), container->runs(), &container->workflows());
    fixtures::storeWorkflow(*container, "weekly-digest");
    fixtures::storeLongNamed(*container);
    if (more)
        std::ranges::move(more(*container), std::back_inserter(screens));
    ui::AppModel& model = *shell.model;
    RootView root(model, shell.services.get(), BackgroundAgentControl{}, SidebarMemory{});
    root.resize(1280, 776);
    root.show();
    for (const Screen& screen : screens) {
        screen.show(model);
        settle();
        // At the window's least size, and on the smallest screen a person
        // may have (1,280 × 800 pixels at a scale of 2), where the sidebar is
        // a rail and the section folds to the rest.
        for (const QSize size : {fixtures::kMinimumContent, fixtures::kSmallestContent}) {
            root.resize(size);
            settle();
            const std::string shape = screen.label + " at " + std::to_string(size.width());
            // The part under the toolbar, which scrolls only where the screen is smaller.
            const QWidget* body = root.findChild<QWidget*>("app.body");
            ASSERT_NE(body, nullptr);
            // Less the scroll bar, where the window is too low for the screen.
            const auto* scroll = root.findChild<QScrollArea*>("app.scroll");
            ASSERT_NE(scroll, nullptr);
            if (check == Check::width)
                EXPECT_LE(body->minimumSizeHint().width(), scroll->viewport()->width())
                    << shape << fixtures::widthReport(root.screen());
            else
                EXPECT_EQ(clippedScrollAreas(*root.screen()), "") << shape;
        }
        root.resize(1280, 776);
    }
    features::code::codeStudioModelFor(model).setShowAssistant(false);
    settle();
}

TEST(MinimumWidthTest, EveryScreenFitsTheWindowAtItsMinimumSize) {
    expectEachFits(fixtures::everyScreen(), Check::width, whileRunsGo);
}

TEST(MinimumWidthTest, NoScrollAreaCutsItsContentAtTheMinimumSize) {
    expectEachFits(fixtures::everyScreen(), Check::clipping, whileRunsGo);
}

TEST(MinimumWidthTest, TheCodeStudioFitsBesideItsAssistant) {
    expectEachFits({
        {"no workflow open beside the assistant",
         [](ui::AppModel& model) {
             model.setSection(AppSection::code);
             features::code::codeStudioModelFor(model).setTab(features::code::CodeStudioModel::Tab::workflows);
             features::code::codeStudioModelFor(model).setShowAssistant(true);
         }},
        {"a workflow as text beside the assistant",
         [](ui::AppModel& model) {
             model.open({NavigationTarget::WorkflowCode{"weekly-digest"}});
             features::code::codeStudioModelFor(model).setShowAssistant(true);
         }},
        {"the scripts beside the assistant",
         [](ui::AppModel& model) {
             model.setSection(AppSection::code);
             features::code::codeStudioModelFor(model).setTab(features::code::CodeStudioModel::Tab::scripts);
         }},
    });
}


// The window keeps its own minimum however much its content asks, so a
// screen taller than the window must scroll, not squeeze: at the window's
// usual size and at its smallest, every section, each of its tabs, and the
// screens with a selection keep every control and wrapped text whole.
TEST(MinimumSizeTest, EveryScreenKeepsItsControlsWholeAtBothSizes) {
    fixtures::BootedShell shell;
    services::TARQServices* container = shell.services->container();
    ASSERT_NE(container, nullptr);
    ui::PreviewEnvironment::seed(container->store(), container->policy(), container->runs(), &container->workflows());
    fixtures::storeWorkflow(*container, "weekly-digest");
    fixtures::storeLongNamed(*container);
    ui::AppModel& model = *shell.model;
    RootView root(model, shell.services.get(), BackgroundAgentControl{}, SidebarMemory{});
    // As in the main window, whose own minimum holds however much its content asks.
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    const Fitted fitted = fittedContent(root);
    root.setMinimumSize(fitted.least);
    root.move(fitted.at);
    root.resize(fitted.usual);
    const auto* outer = root.findChild<QScrollArea*>("app.scroll");
    ASSERT_NE(outer, nullptr);
    const auto check = [&](const std::string& label) {
        for (const QSize size : fitted.sizes()) {
            root.resize(size);
            settle();
            ASSERT_EQ(root.size(), size) << label;
            const std::string shape = label + " at " + std::to_string(size.width()) + "x" + std::to_string(size.height());
            EXPECT_EQ(fixtures::squeezedParts(*root.screen()), "") << shape;
            EXPECT_EQ(fixtures::beyondTheScreen(root), "") << shape;
            EXPECT_EQ(fixtures::scrolledSideways(root), "") << shape;
            EXPECT_EQ(fixtures::cutAtTheRight(root), "") << shape;
            EXPECT_EQ(fixtures::hiddenBelowTheFold(root), "") << shape;
            // A section's list that loads meanwhile settles its height after the page did.
            EXPECT_TRUE(QTest::qWaitFor([&] { return fixtures::scrollsInTwoPlaces(*outer).empty(); }, 60000))
                << shape << fixtures::scrollsInTwoPlaces(*outer);
            EXPECT_TRUE(QTest::qWaitFor([&] { return pastTheScreen(root).empty(); }, 60000))
                << shape << pastTheScreen(root);
            EXPECT_EQ(ui::test::solidTranslucentColours(root), "") << shape;
            std::string stem = "whole-" + label + "-" + std::to_string(size.height());
            std::replace(stem.begin(), stem.end(), ' ', '-');
            fixtures::shootLive(root, stem);
        }
    };
    std::vector<Screen> screens = fixtures::everyScreen();
    std::ranges::move(whileRunsGo(*container), std::back_inserter(screens));
    screens.push_back({"code scripts", [](ui::AppModel& model) {
                           model.setSection(AppSection::code);
                           features::code::codeStudioModelFor(model).setTab(
                               features::code::CodeStudioModel::Tab::scripts);
                       }});
    for (const Screen& screen : screens) {
        screen.show(model);
        settle();
        check(screen.label);
        // Every tab of the screen's tab bars, chosen as a person would.
        for (auto* bar : root.screen()->findChildren<ui::ManageTabBar*>()) {
            for (auto* tab : bar->findChildren<ui::ManageTab*>()) {
                if (!tab->isVisible())
                    continue;
                const std::string value = tab->item().value.toStdString();
                QTest::mouseClick(tab, Qt::LeftButton);
                settle();
                check(screen.label + " " + value);
            }
        }
        root.resize(fitted.usual);
    }
    features::code::codeStudioModelFor(model).setShowAssistant(false);
    settle();
}


// The sheets the sections open keep every control and wrapped text whole,
// and inside the window, over the window at its usual size and at its
// smallest, in light and in dark.
TEST(MinimumSizeTest, EverySheetKeepsItsControlsWholeOverTheWindowAtBothSizes) {
    fixtures::BootedShell shell;
    services::TARQServices* container = shell.services->container();
    ASSERT_NE(container, nullptr);
    fixtures::storeWorkflow(*container, "weekly-digest");
    fixtures::storeLongNamed(*container);
    ui::AppModel& model = *shell.model;
    RootView root(model, shell.services.get(), BackgroundAgentControl{}, SidebarMemory{});
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    const Fitted fitted = fittedContent(root);
    root.setMinimumSize(fitted.least);
    root.move(fitted.at);
    std::vector<Screen> sheets = fixtures::everySheet(root, *container);
    sheets.push_back({"command palette", [](ui::AppModel& app) { app.setShowCommandPalette(true); }});
    for (const QSize size : fitted.sizes()) {
        root.resize(size);
        settle();
        for (const Screen& sheet : sheets) {
            const std::string shape = sheet.label + " over " + std::to_string(size.width()) + "x" +
                                      std::to_string(size.height());
            sheet.show(model);
            QDialog* dialog = nullptr;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return (dialog = fixtures::shownDialog()) != nullptr; }, 60000))
                << shape;
            settle();
            EXPECT_TRUE(QTest::qWaitFor([&] { return pastTheScreen(*dialog).empty(); }, 60000))
                << shape << pastTheScreen(*dialog);
            // In both appearances, switched live as a person would.
            auto& appearance = ui::AppearanceState::shared();
            for (const ui::Appearance look : {ui::Appearance::light, ui::Appearance::dark}) {
                appearance.setAppearance(look);
                settle();
                EXPECT_EQ(fixtures::squeezedParts(*dialog), "")
                    << shape << (look == ui::Appearance::dark ? " in dark" : " in light");
                EXPECT_EQ(fixtures::outOfReach(*dialog, &root), "")
                    << shape << (look == ui::Appearance::dark ? " in dark" : " in light");
                EXPECT_EQ(fixtures::beyondTheScreen(*dialog), "")
                    << shape << (look == ui::Appearance::dark ? " in dark" : " in light");
                EXPECT_EQ(fixtures::scrolledSideways(*dialog), "")
                    << shape << (look == ui::Appearance::dark ? " in dark" : " in light");
                EXPECT_EQ(fixtures::cutAtTheRight(*dialog), "")
                    << shape << (look == ui::Appearance::dark ? " in dark" : " in light");
            }
            appearance.setAppearance(ui::Appearance::light);
            settle();
            std::string stem = "sheet-" + sheet.label + "-" + std::to_string(size.height());
            std::replace(stem.begin(), stem.end(), ' ', '-');
            fixtures::shootLive(*dialog, stem);
            dialog->reject();
            ASSERT_TRUE(QTest::qWaitFor([&] { return fixtures::shownDialog() == nullptr; }, 60000))
                << shape;
        }
    }
}

// The window opens inside the free room of its screen: at the size asked
// for where that fits, and its least size no larger than the room either.
TEST(MinimumSizeTest, TheWindowOpensWithinTheRoomOfItsScreen) {
    tarq::test::TempDir folder;
    const bool framed = tarq::test::windowManagerRuns(qgetenv("DISPLAY").toStdString());
    for (const char* wished : {"", "4000x3000", "200x100"}) {
        LaunchValues values{{"TARQDataDir", (folder.path() / "data").string()}};
        if (*wished)
            values.emplace("TARQWindowSize", std::string(wished));
        AppBoot boot(LaunchOptions(std::move(values)), bootServices,
                     std::make_shared<platform::InMemoryNotificationCenter>());
        MainWindow window(boot, SidebarMemory{});
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << wished;
        const QRect room = window.screen()->availableGeometry();
        const std::string label = std::string(*wished ? wished : "the default size") + " on " +
                                  std::to_string(room.width()) + "x" + std::to_string(room.height());
        // A window manager frames the window after it showed, and the window then fits its frame in.
        const auto frame = [&window] { return window.frameGeometry().size() - window.size(); };
        if (framed) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !frame().isNull(); }, 60000)) << label;
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return room.contains(window.frameGeometry()); }, 60000)) << label;
        // Also in the server's own pixels, which a fractional scale rounds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return pastTheScreen(window).empty(); }, 60000))
            << label << pastTheScreen(window);
        // Up to two pixels less where the scale rounds the frame's edges and the
        // window manager steps sizes by the resize increment Qt asks for there.
        const QSize least =
            QSize(kMinimumWindowSize.first, kMinimumWindowSize.second).boundedTo(room.size() - frame());
        const auto near = [](QSize size, QSize wanted) {
            const QSize less = wanted - size;
            return less.width() >= 0 && less.width() <= 2 && less.height() >= 0 &&
                   less.height() <= 2;
        };
        const auto shown = [](QSize size) { return std::to_string(size.width()) + "x" + std::to_string(size.height()); };
        EXPECT_TRUE(near(window.minimumSize(), least))
            << label << ": " << shown(window.minimumSize());
        const QSize asked = *wished ? (std::string(wished) == "200x100" ? QSize(200, 100) : QSize(4000, 3000))
                                    : QSize(kDefaultWindowSize.first, kDefaultWindowSize.second);
        const QSize wanted = asked.boundedTo(room.size() - frame()).expandedTo(least);
        EXPECT_TRUE(near(window.size(), wanted))
            << label << ": " << shown(window.size()) << " for " << shown(wanted);
    }
}

// A person's screen may have less room than the window's designed least
// size, in pixels or by a display scale: on a screen of 1,280 × 800 pixels
// with a window manager whose frame takes room too, at the scales 1, 1.5 and
// 2, the window, every screen and every sheet above keep each control whole,
// in reach and inside the screen. The scale is fixed as the application
// starts, so each runs in a test process of its own.
TEST(MinimumSizeTest, EverythingStaysInReachOnASmallScreenAtEveryScale) {
    // The tests of this suite at `scale` in a test process of its own on `display`
    // (empty: an X server of its own, 1280 × 800, with no window manager).
    const auto walk = [](const char* scale, const std::string& display) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"GTEST_FILTER", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "DISPLAY"})
            environment.remove(name);
        environment.insert("QT_QPA_PLATFORM", display.empty() ? "" : "xcb");
        if (!display.empty())
            environment.insert("DISPLAY", QString::fromStdString(display));
        environment.insert("TARQ_TEST_SCREEN", "1280x800");
        environment.insert("QT_SCALE_FACTOR", scale);
        const auto shots = ui::test::shotsFolder() / (std::string("scale-") + scale);
        environment.insert("TARQ_SHOTS_DIR", QString::fromStdString(shots.string()));
        QProcess tests;
        tests.setProcessEnvironment(environment);
        tests.setProcessChannelMode(QProcess::MergedChannels);
        tests.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=MinimumSizeTest.*-MinimumSizeTest."
                     "EverythingStaysInReachOnASmallScreenAtEveryScale"});
        const std::string shape = std::string("scale ") + scale + (display.empty() ? "" : " with a window manager");
        ASSERT_TRUE(tests.waitForStarted()) << shape;
        ASSERT_TRUE(tests.waitForFinished(1200 * 1000)) << shape;
        const std::string output = tests.readAll().toStdString();
        EXPECT_EQ(tests.exitCode(), 0) << shape << "\n" << output;
        EXPECT_NE(output.find("[  PASSED  ] 3 tests"), std::string::npos) << shape << "\n"
                                                                          << output;
    };
    // A window manager puts a frame around the window, which must fit in too.
    std::optional<tarq::test::PrivateDisplay> desktop;
    if (tarq::test::PrivateDisplay::isAvailable()) {
        desktop.emplace();
    } else {
        EXPECT_TRUE(qEnvironmentVariableIsEmpty("CI")) << "Xvfb and openbox are needed";
    }
    for (const char* scale : {"1", "1.5", "2"})
        walk(scale, desktop ? desktop->name() : std::string());
}

} // namespace
} // namespace tarq::app
