// The first-run path and the main paths of the sections driven by the
// keyboard alone, as a person who uses no mouse drives them: Tab (within a
// bounded number of presses) reaches each control in turn, and Space, Return
// and the arrow keys work it. Nothing is faked but the vendor (a loopback
// server) and the folder picker.
#include "app/RootView.h"
#include "app/tests/StartedApp.h"
#include "app/tests/StoredSamples.h"

#include "features/settings/ModelList.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/RunDrawer.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/SegmentedControl.h"
#include "ui/TabOrder.h"
#include "ui/Theme.h"
#include "ui/tests/Shots.h"
#include "ui/tests/WindowActivation.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"

#include "core/PathResolver.h"
#include "core/UUID.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>

namespace tarq::app {
namespace {

using fixtures::child;
using fixtures::eventually;
using fixtures::settle;
using fixtures::shownDialog;

QDialog* shownWizard() {
    return fixtures::shownDialog("onboarding");
}

void shootFocused(QWidget& window, const std::string& name) {
    fixtures::shootLive(window, "keys-" + name);
}

bool holdsFocus(const QWidget* target) {
    for (const QWidget* at = QApplication::focusWidget(); at; at = at->parentWidget())
        if (at == target)
            return true;
    return false;
}

// Presses Tab from the focused widget until the focus is in `target`.
::testing::AssertionResult tabTo(QWidget* target, int presses = 80) {
    if (!target)
        return ::testing::AssertionFailure() << "no such control";
    std::string visited;
    for (int i = 0; i < presses && !holdsFocus(target); ++i) {
        QWidget* at = QApplication::focusWidget();
        if (!at)
            return ::testing::AssertionFailure() << "nothing has the focus on the way to "
                                                 << target->objectName().toStdString();
        if (i < 24)
            visited += " " + at->objectName().toStdString() + "[" + at->metaObject()->className() + "]";
        QTest::keyClick(at, Qt::Key_Tab);
        // What a key posts (a rebuilt step's widgets are shown by a posted
        // event) lands before the next key, as between a person's presses.
        QCoreApplication::processEvents();
    }
    if (holdsFocus(target))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "Tab does not reach " << target->objectName().toStdString()
                                         << (target->isEnabled() ? "" : " (disabled)")
                                         << "; it goes through" << visited;
}

// What a test cannot do without: a failure on CI, else a skip that says so.
#define NEEDS(what)                                                                                \
    do {                                                                                           \
        if (!qEnvironmentVariableIsEmpty("CI"))                                                    \
            FAIL() << "needs " << what;                                                            \
        GTEST_SKIP() << "needs " << what;                                                          \
    } while (false)

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* at = QApplication::focusWidget();
    ASSERT_NE(at, nullptr);
    QTest::keyClick(at, key, modifiers);
    QCoreApplication::processEvents();
}

TEST(KeyboardPathTest, TheFirstRunAndTheMainPathsNeedNoMouse) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        NEEDS("a Secret Service (dbus-daemon and gnome-keyring-daemon)");
    tarq::test::PrivateKeyring keyring;
    tarq::test::TempDir temp;
    const services::TARQPaths paths{temp / "data"};
    const auto workspace = temp / "projects";
    std::filesystem::create_directories(workspace);
    tarq::test::LoopbackHTTPServer vendor;
    fixtures::serveFirstRunVendor(vendor, R"({"data":[{"id":"gpt-first"},{"id":"gpt-second"}]})", "Said hello.");
    auto panels = std::make_shared<ui::ScriptedFilePanels>();
    fixtures::Start app(paths, "tarq-keys-" + randomUUIDString(), vendor.url("/v1"), panels);

    // The wizard: key, model, workspace, mode, Finish.
    QDialog* wizard = nullptr;
    ASSERT_TRUE(eventually([&] { return (wizard = shownWizard()) != nullptr; }));
    ASSERT_TRUE(ui::test::activate(*wizard)) << "the wizard becomes the active window";
    ASSERT_TRUE(eventually([] { return QApplication::focusWidget() != nullptr; })) << "the wizard gives a focus";
    ASSERT_TRUE(tabTo(child<QAbstractButton>(wizard, "onboarding.continue")));
    press(Qt::Key_Space);
    auto* providers = child<ui::SegmentedControl>(wizard, "onboarding.provider");
    ASSERT_TRUE(tabTo(providers));
    while (providers->currentIndex() < 1)
        press(Qt::Key_Right);
    ASSERT_EQ(providers->currentIndex(), 1) << "OpenAI";
    auto* field = child<QLineEdit>(wizard, "onboarding.keyField");
    ASSERT_TRUE(tabTo(field));
    QTest::keyClicks(field, "sk-keys-0123456789abcdef");
    shootFocused(*wizard, "wizard-key");
    ASSERT_TRUE(tabTo(child<QAbstractButton>(wizard, "onboarding.saveKey")));
    press(Qt::Key_Space);
    ASSERT_TRUE(eventually([&] {
        return app.container->providers().keySource(ProviderID::openai()) == services::KeySource::keychain;
    }));
    auto* test = child<QAbstractButton>(wizard, "onboarding.test");
    ASSERT_TRUE(eventually([&] { return test->isEnabled(); }));
    ASSERT_TRUE(tabTo(test));
    press(Qt::Key_Space);
    // The picker shows the vendor's list once the test has answered.
    QComboBox* picker = nullptr;
    ASSERT_TRUE(eventually([&] {
        picker = wizard->findChild<QComboBox*>("onboarding.model");
        return picker && picker->isVisible() && picker->findData("gpt-second") >= 0;
    }));
    ASSERT_TRUE(tabTo(picker));
    // Each choice stores the model and updates the picker, which keeps the focus.
    const auto shownPicker = [wizard] {
        for (auto* each : wizard->findChildren<QComboBox*>("onboarding.model"))
            if (each->isVisible())
                return each;
        return static_cast<QComboBox*>(nullptr);
    };
    for (int i = 0; i < 4 && app.model->settings().defaultModel != ModelRef{ProviderID::openai(), "gpt-second"}; ++i) {
        ASSERT_TRUE(eventually([&] { return shownPicker() && holdsFocus(shownPicker()); })) << "press " << i;
        press(Qt::Key_Down);
    }
    EXPECT_EQ(app.model->settings().defaultModel, (ModelRef{ProviderID::openai(), "gpt-second"}));
    ASSERT_TRUE(tabTo(child<QAbstractButton>(wizard, "onboarding.continue")));
    press(Qt::Key_Space);
    panels->answer(workspace);
    ASSERT_TRUE(tabTo(child<QAbstractButton>(wizard, "onboarding.workspace")));
    press(Qt::Key_Space);
    ASSERT_TRUE(tabTo(child<QAbstractButton>(wizard, "onboarding.mode.autonomous")));
    press(Qt::Key_Space);
    shootFocused(*wizard, "wizard-mode");
    auto* next = child<QAbstractButton>(wizard, "onboarding.continue");
    for (int step = 0; step < 5 && next->isVisible(); ++step) {
        ASSERT_TRUE(tabTo(next)) << "step " << step;
        press(Qt::Key_Space);
    }
    ASSERT_TRUE(tabTo(child<QAbstractButton>(wizard, "onboarding.finish")));
    press(Qt::Key_Space);
    ASSERT_TRUE(eventually([] { return shownWizard() == nullptr; }));
    ASSERT_TRUE(eventually([&] { return app.container->runs().settings().onboardingCompleted; }));
    const auto stored = app.container->runs().settings();
    EXPECT_EQ(stored.defaultModel, (ModelRef{ProviderID::openai(), "gpt-second"}));
    EXPECT_EQ(stored.defaultWorkspace, workspace.string());
    EXPECT_EQ(stored.defaultMode, ExecutionMode::autonomous);

    // The Agent section: one request, sent with the keyboard.
    RootView& root = *app.root;
    ASSERT_TRUE(ui::test::activate(root));
    if (!QApplication::focusWidget())
        QTest::keyClick(&root, Qt::Key_Tab);
    ASSERT_TRUE(tabTo(child<QAbstractButton>(&root, "sidebar.chat")));
    shootFocused(root, "sidebar");
    press(Qt::Key_Space);
    ASSERT_EQ(app.model->section(), ui::AppSection::chat);
    auto* composer = child<QPlainTextEdit>(root.screen(), "chat.composer");
    ASSERT_TRUE(tabTo(composer));
    QTest::keyClicks(composer, "Say hello");
    shootFocused(root, "composer");
    press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return root.findChild<ui::StatusBadge*>("chat.outcome.status") != nullptr; }, 60000));

    // Settings: the default model, chosen from the catalogue's "Use as" menu.
    ASSERT_TRUE(tabTo(child<QAbstractButton>(&root, "sidebar.settings")));
    press(Qt::Key_Space);
    auto* catalog = child<QAbstractButton>(root.screen(), "settings.providers.openai.catalog");
    ASSERT_TRUE(tabTo(catalog));
    shootFocused(root, "catalog");
    if (!catalog->isChecked())
        press(Qt::Key_Space);
    ASSERT_TRUE(catalog->isChecked());
    auto* list = root.screen()->findChild<features::settings::ModelListView*>();
    ASSERT_TRUE(eventually([&] {
        list = nullptr;
        for (auto* each : root.screen()->findChildren<features::settings::ModelListView*>())
            if (each->isVisible() && each->models().size() == 2u)
                list = each;
        return list != nullptr;
    }));
    ASSERT_TRUE(tabTo(child<QAbstractButton>(list, "settings.providers.model.gpt-first.useAs")));
    shootFocused(root, "model-row");
    press(Qt::Key_Return);
    QMenu* menu = nullptr;
    ASSERT_TRUE(eventually([&] {
        menu = root.findChild<QMenu*>("settings.providers.model.gpt-first.useAs");
        return menu && menu->isVisible();
    }));
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] {
        return app.container->runs().settings().defaultModel == ModelRef{ProviderID::openai(), "gpt-first"};
    }));

    // The Scheduler: a new schedule of a stored workflow, saved from its editor.
    fixtures::storeWorkflow(*app.container, "report");
    app.model->refreshShared();
    ASSERT_TRUE(tabTo(child<QAbstractButton>(&root, "sidebar.scheduler")));
    press(Qt::Key_Space);
    auto* add = child<QAbstractButton>(root.screen(), "scheduler.new");
    ASSERT_TRUE(eventually([&] { return add->isEnabled(); }));
    ASSERT_TRUE(tabTo(add));
    press(Qt::Key_Space);
    QDialog* editor = nullptr;
    ASSERT_TRUE(eventually([&] {
        editor = root.screen()->findChild<QDialog*>("scheduler.editor");
        return editor && editor->isVisible() && holdsFocus(editor);
    })) << "the editor opens with the focus in it";
    auto* save = child<QAbstractButton>(editor, "scheduler.editor.save");
    ASSERT_TRUE(eventually([&] { return save->isEnabled(); }));
    ASSERT_TRUE(tabTo(save));
    shootFocused(*editor, "schedule-editor");
    press(Qt::Key_Space);
    ASSERT_TRUE(eventually([&] { return app.container->workflows().scheduleStore().schedules().size() == 1u; }));
}

// A template from the gallery installed, reviewed, run and its approval
// answered. Its run moves files of ~/Downloads, so the home is the test's own;
// a process fixes its home at the first use, so the test runs in a process of
// its own (and skips where something read the home before it).
TEST(KeyboardPathTest, ATemplateIsInstalledRunAndItsApprovalAnswered) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        NEEDS("a Secret Service (dbus-daemon and gnome-keyring-daemon)");
    tarq::test::TempDir temp;
    const auto home = temp / "home";
    std::filesystem::create_directories(home / "Downloads");
    std::ofstream(home / "Downloads" / "setup.zip") << "an installer";
    std::ofstream(home / "Downloads" / "notes.txt") << "stays";
    tarq::test::ScopedVariable scopedHome("HOME", home.string());
    if (PathResolver::shared().home() != home.string())
        NEEDS("a process of its own, since the home was fixed before this test: run it alone");
    tarq::test::PrivateKeyring keyring;
    tarq::test::LoopbackHTTPServer vendor;
    fixtures::serveModelList(vendor, R"({"data":[{"id":"gpt-keys"}]})");
    fixtures::Start app(services::TARQPaths{temp / "data"}, "tarq-keys-template-" + randomUUIDString(),
                        vendor.url("/v1"), std::make_shared<ui::ScriptedFilePanels>());
    app.chooseOpenAI("sk-keys-0123456789abcdef", "gpt-keys");
    settle();
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            dialog->reject();
    settle();
    RootView& root = *app.root;
    ASSERT_TRUE(ui::test::activate(root)) << "the window becomes the active window";
    if (!QApplication::focusWidget())
        QTest::keyClick(&root, Qt::Key_Tab);

    // The Workflows section, and its template gallery from the library's button.
    ASSERT_TRUE(tabTo(child<QAbstractButton>(&root, "sidebar.workflows")));
    press(Qt::Key_Space);
    ASSERT_EQ(app.model->section(), ui::AppSection::workflows);
    namespace studio = features::workflow;
    studio::WorkflowStudioView* view = nullptr;
    ASSERT_TRUE(eventually([&] { return (view = root.findChild<studio::WorkflowStudioView*>()) != nullptr; }));
    auto& model = view->findChild<studio::StudioContent*>()->model();
    ASSERT_TRUE(tabTo(child<QAbstractButton>(view, "workflow.library.templates")));
    shootFocused(root, "studio-library");
    press(Qt::Key_Space);
    QDialog* gallery = nullptr;
    ASSERT_TRUE(eventually([&] { return (gallery = shownDialog("workflow.templates")) && holdsFocus(gallery); }))
        << "the gallery opens with the focus in it";
    auto* use = child<QAbstractButton>(gallery, "workflow.templates.use.clean-downloads");
    ASSERT_TRUE(tabTo(use));
    shootFocused(*gallery, "gallery-use");
    press(Qt::Key_Space);
    ASSERT_TRUE(eventually([&] {
        return shownDialog({}) == nullptr && model.workflowID() == std::optional<std::string>("clean-downloads") &&
               !model.isBusy();
    })) << "installed";
    ASSERT_TRUE(eventually([&] { return holdsFocus(view); })) << "the focus comes back to the studio";

    // Run, through the review of its permissions.
    auto* run = child<QAbstractButton>(view, "workflow.run.run");
    ASSERT_TRUE(eventually([&] { return run->isEnabled(); }));
    ASSERT_TRUE(tabTo(run));
    shootFocused(root, "studio-run");
    press(Qt::Key_Space);
    QDialog* review = nullptr;
    QAbstractButton* accept = nullptr;
    ASSERT_TRUE(eventually([&] {
        review = shownDialog("workflow.review");
        accept = review ? review->findChild<QAbstractButton*>("workflow.review.accept") : nullptr;
        return accept && accept->isVisible() && accept->isEnabled() && holdsFocus(review);
    })) << "the review opens ready, with the focus in it";
    ASSERT_TRUE(tabTo(accept));
    shootFocused(*review, "review-accept");
    press(Qt::Key_Space);
    // As a person waits to see the window again before pressing on.
    ASSERT_TRUE(eventually([&] { return shownDialog("workflow.review") == nullptr && holdsFocus(view); }))
        << "the focus comes back to the studio after the review";

    // Each approval the run asks for, allowed from its card in the drawer. An
    // approval that came before the drawer leaves it on its events, by design:
    // the person picks the "Needs you" tab from the tab bar with the arrows.
    const auto ended = [&] { return model.runOutcome() && !model.runHandle(); };
    // The drawer is read below the canvas, so Tab reaches it before the inspector beside them.
    QWidget* inspector = child<QWidget>(view, "workflow.inspector");
    ASSERT_NE(inspector, nullptr);
    std::string passedInspector;
    const auto watch = QObject::connect(qApp, &QApplication::focusChanged, inspector, [&](QWidget*, QWidget* now) {
        if (now && inspector->isAncestorOf(now) && passedInspector.empty())
            passedInspector = now->objectName().toStdString();
    });
    const int attention = static_cast<int>(studio::DrawerTab::attention);
    int answered = 0;
    while (true) {
        QTabBar* tabs = nullptr;
        studio::RunDrawer* drawer = nullptr;
        ASSERT_TRUE(eventually(
            [&] {
                drawer = view->findChild<studio::RunDrawer*>();
                tabs = drawer ? drawer->findChild<QTabBar*>("workflow.drawer.tabs") : nullptr;
                return ended() ||
                       (tabs && tabs->tabText(attention) != studio::RunDrawer::label(studio::DrawerTab::attention, 0));
            },
            60000))
            << "an approval or the end of the run";
        if (ended())
            break;
        ASSERT_LT(answered, 8) << "the run keeps asking";
        if (tabs->currentIndex() != attention) {
            ASSERT_TRUE(tabTo(tabs));
            while (tabs->currentIndex() < attention)
                press(Qt::Key_Right);
        }
        QPointer<QAbstractButton> allow;
        ASSERT_TRUE(eventually([&] {
            allow = drawer->findChild<QAbstractButton*>("approval.allowOnce");
            return allow && allow->isVisible() && allow->isEnabled();
        })) << "approval " << answered;
        ASSERT_TRUE(tabTo(allow)) << "approval " << answered;
        if (answered == 0)
            shootFocused(root, "approval");
        press(Qt::Key_Space);
        ++answered;
        ASSERT_TRUE(eventually([&] { return !allow || !allow->isVisible() || ended(); }));
    }
    QObject::disconnect(watch);
    EXPECT_EQ(passedInspector, "") << "Tab went through the inspector on its way to the drawer";
    EXPECT_GE(answered, 1) << "the template asks before it moves anything";
    EXPECT_EQ(model.runOutcome()->status, RunStatus::succeeded);
    EXPECT_FALSE(std::filesystem::exists(home / "Downloads" / "setup.zip"));
    EXPECT_TRUE(std::filesystem::exists(home / "Downloads" / "notes.txt"));
    bool archived = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home / "Downloads" / "Archive"))
        archived = archived || entry.path().filename() == "setup.zip";
    EXPECT_TRUE(archived) << "the installer is in the dated archive folder";
}

// Opens the command palette from the toolbar with Return and runs what `query` finds first.
void runFromPalette(RootView& root, const QString& query) {
    ASSERT_TRUE(tabTo(child<QAbstractButton>(&root, "app.palette")));
    press(Qt::Key_Return);
    QDialog* palette = nullptr;
    ASSERT_TRUE(eventually([&] { return (palette = root.palette()) && palette->isVisible() && holdsFocus(palette); }))
        << "Return on the toolbar's button opens the palette";
    auto* search = child<QLineEdit>(palette, "palette.search");
    QTest::keyClicks(search, query);
    auto* list = palette->findChild<QAbstractItemView*>();
    ASSERT_TRUE(eventually([&] { return list && list->model()->rowCount() > 0; })) << query.toStdString();
    press(Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return !root.palette() || !root.palette()->isVisible(); }));
}

// Waits for the focus to be inside the screen shown, on its first control.
::testing::AssertionResult focusOnFirstControl(RootView& root) {
    const bool landed = eventually([&] {
        QWidget* first = ui::firstTabStop(root.screen());
        return root.isActiveWindow() && first && holdsFocus(first);
    });
    if (landed)
        return ::testing::AssertionSuccess();
    QWidget* at = QApplication::focusWidget();
    QWidget* first = ui::firstTabStop(root.screen());
    return ::testing::AssertionFailure() << "the focus is on " << (at ? at->objectName().toStdString() : "nothing")
                                         << ", not on the screen's first control "
                                         << (first ? first->objectName().toStdString() : "(none)");
}

TEST(KeyboardPathTest, ASectionOpenedByThePaletteOrTheSidebarTakesTheFocus) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        NEEDS("a Secret Service (dbus-daemon and gnome-keyring-daemon)");
    tarq::test::PrivateKeyring keyring;
    tarq::test::TempDir temp;
    tarq::test::LoopbackHTTPServer vendor;
    fixtures::serveModelList(vendor, R"({"data":[{"id":"gpt-keys"}]})");
    fixtures::Start app(services::TARQPaths{temp / "data"}, "tarq-keys-focus-" + randomUUIDString(),
                        vendor.url("/v1"), std::make_shared<ui::ScriptedFilePanels>());
    app.chooseOpenAI("sk-keys-0123456789abcdef", "gpt-keys");
    fixtures::storeWorkflow(*app.container, "report");
    app.model->refreshShared();
    settle();
    RootView& root = *app.root;
    ASSERT_TRUE(ui::test::activate(root));
    if (!QApplication::focusWidget())
        QTest::keyClick(&root, Qt::Key_Tab);

    runFromPalette(root, "Scheduler");
    ASSERT_EQ(app.model->section(), ui::AppSection::scheduler);
    EXPECT_TRUE(focusOnFirstControl(root)) << "the palette's section";
    auto* add = child<QAbstractButton>(root.screen(), "scheduler.new");
    ASSERT_TRUE(eventually([&] { return add->isEnabled(); }));
    // Enabled once the workflows are read, which on a loaded machine comes after
    // the focus landed on the first control it found: the walk starts where a
    // person would, at the first control of the screen as it is now.
    QWidget* first = ui::firstTabStop(root.screen());
    ASSERT_TRUE(first);
    first->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(tabTo(add, 3)) << "New schedule is near, not behind the toolbar and the sidebar";

    ASSERT_TRUE(tabTo(child<QAbstractButton>(&root, "sidebar.permissions")));
    press(Qt::Key_Space);
    ASSERT_EQ(app.model->section(), ui::AppSection::permissions);
    EXPECT_TRUE(focusOnFirstControl(root)) << "the sidebar's section";

    // Found by the words a newcomer with a key types.
    runFromPalette(root, "API");
    ASSERT_EQ(app.model->section(), ui::AppSection::settings);
    EXPECT_TRUE(focusOnFirstControl(root)) << "Settings › Providers";
    QLineEdit* keyField = nullptr;
    for (auto* field : root.screen()->findChildren<QLineEdit*>())
        if (!keyField && field->isVisible() && field->objectName().endsWith(".keyField"))
            keyField = field;
    EXPECT_TRUE(tabTo(keyField, 8)) << "a key field is a few presses away";
}

} // namespace
} // namespace tarq::app
