// Keyboard shortcuts of the started main window: no two that can be live at
// once share keys (Qt finds such a key ambiguous and runs neither), and
// Ctrl+9 fits the canvas while the studio has the focus and opens Watch &
// Learn everywhere else.
#include "app/AppBoot.h"
#include "app/MainWindow.h"
#include "app/RootView.h"
#include "app/tests/StartedApp.h"
#include "app/tests/StoredSamples.h"

#include "features/code/studio/CodeStudioModel.h"
#include "features/code/studio/CodeStudioView.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/canvas/WorkflowCanvasView.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/tests/WindowActivation.h"

#include "platform/Notifications.h"

#include "tests/support/TempDir.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tarq::app {
namespace {

using fixtures::child;
using fixtures::eventually;
using fixtures::settle;
using fixtures::shownDialog;

using ui::AppSection;

// One binding of keys as the window's shortcut map sees it.
struct Binding {
    QKeySequence keys;
    Qt::ShortcutContext context;
    const QWidget* owner; // whose focus or visibility makes it live
    QString name;
};

bool within(const QWidget* inner, const QWidget* outer) {
    for (const QWidget* at = inner; at; at = at->parentWidget())
        if (at == outer)
            return true;
    return false;
}

// Whether one place of the focus makes both live.
bool liveTogether(const Binding& a, const Binding& b) {
    const auto windowWide = [](const Binding& binding) {
        return binding.context == Qt::WindowShortcut || binding.context == Qt::ApplicationShortcut;
    };
    if (windowWide(a) || windowWide(b))
        return true;
    if (a.context == Qt::WidgetShortcut && b.context == Qt::WidgetShortcut)
        return a.owner == b.owner;
    if (a.context == Qt::WidgetShortcut)
        return within(a.owner, b.owner);
    if (b.context == Qt::WidgetShortcut)
        return within(b.owner, a.owner);
    return within(a.owner, b.owner) || within(b.owner, a.owner);
}

// Every two bindings that share keys and can be live at once, in words.
std::vector<std::string> clashesOf(const std::vector<Binding>& bound) {
    std::vector<std::string> clashes;
    for (std::size_t i = 0; i < bound.size(); ++i)
        for (std::size_t j = i + 1; j < bound.size(); ++j)
            if (bound[i].keys == bound[j].keys && liveTogether(bound[i], bound[j]))
                clashes.push_back(bound[i].keys.toString().toStdString() + " is bound by " +
                                  bound[i].name.toStdString() + " and " + bound[j].name.toStdString());
    return clashes;
}

QString nameOf(const QObject* object) {
    return QString("%1 (%2)").arg(object->objectName(), object->metaObject()->className());
}

// The live bindings of `window` as it stands: shortcuts on shown, enabled
// widgets, and actions of shown widgets or of the menu bar's menus.
std::vector<Binding> liveBindings(QMainWindow& window) {
    std::vector<Binding> bound;
    const auto shown = [](const QWidget* widget) { return widget && widget->isVisible() && widget->isEnabled(); };
    for (const QShortcut* shortcut : window.findChildren<QShortcut*>()) {
        const auto* owner = qobject_cast<const QWidget*>(shortcut->parent());
        if (!shortcut->isEnabled() || !shown(owner))
            continue;
        for (const QKeySequence& keys : shortcut->keys())
            bound.push_back({keys, shortcut->context(), owner, nameOf(owner)});
    }
    std::set<const QAction*> menuActions;
    for (const QAction* item : window.menuBar()->actions())
        if (item->menu())
            for (const QAction* action : item->menu()->actions())
                menuActions.insert(action);
    for (const QAction* action : window.findChildren<QAction*>()) {
        if (!action->isEnabled() || action->shortcuts().isEmpty())
            continue;
        const QWidget* owner = nullptr;
        if (menuActions.contains(action)) {
            owner = &window;
        } else {
            for (const QObject* object : action->associatedObjects()) {
                const auto* widget = qobject_cast<const QWidget*>(object);
                if (auto* menu = qobject_cast<const QMenu*>(widget))
                    widget = menu->parentWidget();
                if (shown(widget))
                    owner = widget;
            }
        }
        if (!owner)
            continue;
        for (const QKeySequence& keys : action->shortcuts())
            bound.push_back({keys, action->shortcutContext(), owner, "action " + action->text()});
    }
    return bound;
}

struct StartedWindow {
    tarq::test::TempDir folder;
    AppBoot boot{LaunchOptions({{"TARQDataDir", (folder.path() / "data").string()}, {"TARQSkipOnboarding", true}}),
                 bootServices, std::make_shared<platform::InMemoryNotificationCenter>()};
    std::unique_ptr<MainWindow> window;

    bool start() {
        boot.start();
        if (!QTest::qWaitFor([&] { return boot.state() != AppBoot::State::starting; }, 120000) ||
            boot.state() != AppBoot::State::ready)
            return false;
        fixtures::storeWorkflow(*boot.services()->container(), "report");
        window = std::make_unique<MainWindow>(boot, SidebarMemory{});
        window->show();
        window->activateWindow();
        return QTest::qWaitForWindowExposed(window.get());
    }
    ~StartedWindow() {
        window.reset();
        ui::backgroundPool().waitForDone();
    }
    ui::AppModel& model() { return *boot.model(); }
    RootView& root() { return *window->bootView()->rootView(); }

    features::workflow::StudioContent* openStudio() {
        model().open({ui::NavigationTarget::Workflow{"report"}});
        features::workflow::StudioContent* studio = nullptr;
        const bool opened = QTest::qWaitFor(
            [&] {
                studio = root().screen()->findChild<features::workflow::StudioContent*>();
                return studio && studio->model().graph().node("list");
            },
            30000);
        return opened ? studio : nullptr;
    }
};

TEST(ShortcutClashTest, NoTwoLiveShortcutsShareKeysInAnySection) {
    StartedWindow app;
    ASSERT_TRUE(app.start());
    struct Place {
        std::string name;
        std::function<void()> go;
    };
    std::vector<Place> places;
    for (const AppSection section : ui::kAllSections)
        places.push_back({std::string(ui::rawValue(section)), [&app, section] { app.model().setSection(section); }});
    places.push_back({"workflow studio", [&app] { ASSERT_NE(app.openStudio(), nullptr); }});
    places.push_back({"code scripts", [&app] {
                          app.model().setSection(AppSection::code);
                          features::code::codeStudioModelFor(app.model())
                              .setTab(features::code::CodeStudioModel::Tab::scripts);
                      }});
    places.push_back({"code workflow", [&app] {
                          features::code::codeStudioModelFor(app.model())
                              .setTab(features::code::CodeStudioModel::Tab::workflows);
                          app.model().open({ui::NavigationTarget::WorkflowCode{"report"}});
                      }});
    for (const Place& place : places) {
        place.go();
        settle();
        const auto bound = liveBindings(*app.window);
        EXPECT_FALSE(bound.empty()) << place.name;
        for (const std::string& clash : clashesOf(bound))
            ADD_FAILURE() << place.name << ": " << clash;
    }
}

// The finder itself, on small windows with one clash planted or none: two keys
// of one owner clash as surely as keys of two.
TEST(ShortcutClashTest, FindsEveryPairOfBindingsThatAreLiveTogether) {
    const QKeySequence keys("Ctrl+E");
    struct Window {
        QMainWindow main;
        QWidget* left = nullptr;
        QWidget* right = nullptr;
        QWidget* hidden = nullptr;
        void menuItem(const QString& text, const QKeySequence& keys) {
            if (main.menuBar()->actions().isEmpty())
                main.menuBar()->addMenu("File");
            main.menuBar()->actions().first()->menu()->addAction(text)->setShortcut(keys);
        }
        static void shortcut(QWidget* owner, const QKeySequence& keys, Qt::ShortcutContext context) {
            auto* made = new QShortcut(keys, owner);
            made->setContext(context);
        }
    };
    struct Row {
        const char* label;
        std::function<void(Window&)> plant;
        std::size_t clashes;
    };
    const Row rows[] = {
        {"two menu items on one key",
         [&](Window& window) {
             window.menuItem("Export", keys);
             window.menuItem("Edit", keys);
         },
         1},
        {"two shortcuts on one control",
         [&](Window& window) {
             Window::shortcut(window.left, keys, Qt::WidgetShortcut);
             Window::shortcut(window.left, keys, Qt::WidgetShortcut);
         },
         1},
        {"a control's shortcut under a menu item",
         [&](Window& window) {
             window.menuItem("Export", keys);
             Window::shortcut(window.left, keys, Qt::WidgetWithChildrenShortcut);
         },
         1},
        {"one key on two sibling controls",
         [&](Window& window) {
             Window::shortcut(window.left, keys, Qt::WidgetShortcut);
             Window::shortcut(window.right, keys, Qt::WidgetShortcut);
         },
         0},
        {"a menu item and a hidden control",
         [&](Window& window) {
             window.menuItem("Export", keys);
             Window::shortcut(window.hidden, keys, Qt::WidgetShortcut);
         },
         0},
    };
    for (const Row& row : rows) {
        Window window;
        auto* centre = new QWidget(&window.main);
        window.left = new QWidget(centre);
        window.right = new QWidget(centre);
        window.hidden = new QWidget(centre);
        window.main.setCentralWidget(centre);
        row.plant(window);
        window.main.show();
        window.hidden->hide();
        EXPECT_EQ(clashesOf(liveBindings(window.main)).size(), row.clashes) << row.label;
    }
}

TEST(ShortcutClashTest, CtrlNineFitsTheCanvasInTheStudioAndOpensWatchAndLearnElsewhere) {
    StartedWindow app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(ui::test::activate(*app.window)) << "the window becomes active, so its shortcuts are live";
    features::workflow::StudioContent* studio = app.openStudio();
    ASSERT_NE(studio, nullptr);
    auto* canvas = studio->findChild<features::workflow::WorkflowCanvasView*>();
    ASSERT_NE(canvas, nullptr);
    settle();

    // From the canvas and from another control of the studio.
    for (QWidget* focus : std::initializer_list<QWidget*>{canvas, studio->findChild<QWidget*>("workflow.library.search")}) {
        ASSERT_NE(focus, nullptr);
        studio->model().zoom(3.0);
        const double zoomed = studio->model().viewport().zoom;
        focus->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return focus->hasFocus(); }, 60000))
            << focus->objectName().toStdString();
        QTest::keyClick(focus, Qt::Key_9, Qt::ControlModifier);
        EXPECT_EQ(app.model().section(), AppSection::workflows) << focus->objectName().toStdString();
        EXPECT_NE(studio->model().viewport().zoom, zoomed) << focus->objectName().toStdString() << ": fitted";
    }

    // Elsewhere in the window: the menu's item.
    auto* sidebar = app.root().findChild<QWidget*>("sidebar.dashboard");
    ASSERT_NE(sidebar, nullptr);
    sidebar->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar->hasFocus(); }, 60000));
    QTest::keyClick(sidebar, Qt::Key_9, Qt::ControlModifier);
    EXPECT_EQ(app.model().section(), AppSection::learn);
    auto* item = app.window->findChild<QAction*>("menu.section.9");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence("Ctrl+9")) << "the menu still shows the key";
}

// Settings › Providers in the started window, after the studio (whose Ctrl+A
// selects steps) was open: Ctrl+A in a number field selects its text, so what
// is typed next replaces the amount.
TEST(ShortcutClashTest, CtrlASelectsTheTextOfANumberFieldInTheWindow) {
    StartedWindow app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(ui::test::activate(*app.window))
        << "the window becomes active, so its shortcuts are live";
    ASSERT_NE(app.openStudio(), nullptr);
    settle();
    app.model().setSection(AppSection::settings);
    QWidget* tab = nullptr;
    ASSERT_TRUE(eventually([&] {
        return (tab = app.root().findChild<QWidget*>("settings.tab.providers")) != nullptr;
    }));
    QTest::mouseClick(tab, Qt::LeftButton, {}, tab->rect().center());
    QAbstractSpinBox* limit = nullptr;
    ASSERT_TRUE(eventually([&] {
        limit = app.root().findChild<QAbstractSpinBox*>("settings.providers.dailyLimit");
        return limit && limit->isVisible();
    }));
    settle();
    ASSERT_EQ(limit->text(), "5");
    QTest::mouseClick(limit, Qt::LeftButton, {}, QPoint(limit->width() / 2, limit->height() / 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return limit->hasFocus(); }, 5000));
    QWindow* window = app.window->windowHandle();
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(limit, "0.1");
    EXPECT_EQ(limit->text(), "0.1");
}

} // namespace
} // namespace tarq::app
