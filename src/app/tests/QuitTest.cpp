// Quit from the window, the status panel, the last window closing and the
// end of the desktop session: unsaved workflow and script edits are asked
// about once, and nothing is lost without the person choosing it.
#include "app/AppBoot.h"
#include "app/MainWindow.h"
#include "app/MenuBarExtra.h"
#include "app/QuitGuard.h"
#include "app/RootView.h"
#include "app/UnsavedWork.h"

#include "features/agents/AgentsModel.h"
#include "features/agents/AgentsView.h"
#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/editor/CodeTextView.h"
#include "features/code/engine/WorkflowSnippets.h"
#include "features/code/scripts/ScriptWorkbenchModel.h"
#include "features/code/studio/CodeStudioModel.h"
#include "features/code/studio/CodeStudioView.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/tests/Shots.h"

#include "persistence/TARQStore.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"
#include "workflow/document/WorkflowCodec.h"

#include "platform/Notifications.h"

#include "tests/support/TempDir.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tarq::app {
namespace {

using features::code::CodeStudioModel;
using features::code::ScriptWorkbenchModel;
using features::code::WorkbenchState;
using features::workflow::WorkflowStudioModel;
using ui::AppSection;

TEST(QuitTest, TheQuestionNamesWhatWouldBeLost) {
    const struct {
        UnsavedCount count;
        const char* text;
    } cases[] = {
        {{1, 0}, "1 workflow has unsaved changes"},
        {{0, 1}, "1 script has unsaved changes"},
        {{2, 1}, "2 workflows and 1 script have unsaved changes"},
        {{1, 3}, "1 workflow and 3 scripts have unsaved changes"},
        {{0, 2}, "2 scripts have unsaved changes"},
        {{0, 0, 1}, "1 agent has unsaved changes"},
        {{2, 1, 1}, "2 workflows, 1 script and 1 agent have unsaved changes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unsavedSummary(c.count).toStdString(), c.text) << c.text;
}

// The window of one start over its own data folder, with one stored
// workflow, and the guard every Quit goes through; `quits` counts the ends.
struct Started {
    tarq::test::TempDir folder;
    std::unique_ptr<AppBoot> boot;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QuitGuard> guard;
    int quits = 0;

    explicit Started(const std::filesystem::path& data = {}) {
        LaunchValues values{{"TARQSkipOnboarding", true}};
        values.emplace("TARQDataDir", (data.empty() ? folder.path() / "data" : data).string());
        boot = std::make_unique<AppBoot>(LaunchOptions(std::move(values)), bootServices,
                                         std::make_shared<platform::InMemoryNotificationCenter>());
        window = std::make_unique<MainWindow>(*boot, SidebarMemory{});
        guard = std::make_unique<QuitGuard>(*boot, window.get(), [this] { ++quits; });
        window->setQuitHandling([this] { guard->requestQuit(); }, [this] { return guard->allowClose(); });
        window->resize(1280, 820);
        // The studios load what they show once they are on screen.
        window->show();
        boot->start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return boot->state() == AppBoot::State::ready; }, 30000));
    }
    ~Started() {
        guard.reset();
        window.reset();
        ui::backgroundPool().waitForDone();
        boot.reset();
    }

    ui::AppModel& model() { return *boot->model(); }
    services::TARQServices& services() { return *boot->services()->container(); }
    WorkflowStudioModel& studio() { return features::workflow::studioModelFor(model(), services()); }
    CodeStudioModel& code() { return features::code::codeStudioModelFor(model()); }
    std::int64_t versions(const std::string& id) {
        return static_cast<std::int64_t>(services().workflows().versions(id).size());
    }
    std::optional<std::string> storedScript() {
        const auto stored = services().store().get<WorkbenchState>(ScriptWorkbenchModel::kCollection,
                                                                   ScriptWorkbenchModel::kDocumentID);
        if (!stored || !stored->buffers.contains("bash"))
            return std::nullopt;
        return stored->buffers.at("bash");
    }

    // Opens the workflow in the studio and changes its description there.
    void editWorkflow(const std::string& id, const std::string& description) {
        model().setSelectedWorkflowID(id);
        model().setSection(AppSection::workflows);
        ASSERT_TRUE(QTest::qWaitFor([&] { return studio().workflowID() == id && studio().document(); }, 30000));
        auto edited = *studio().document();
        edited.metadata.description = description;
        studio().apply(edited);
    }
    // Types into the Scripts tab's Bash buffer.
    void editScript(const QString& text) {
        // The stored workbench is read once the tab shows; typing comes after.
        QSignalSpy restored(&code().scripts(), &ScriptWorkbenchModel::restored);
        model().setSection(AppSection::code);
        code().scripts().setLanguage(features::code::WorkbenchLanguage::bash);
        code().setTab(CodeStudioModel::Tab::scripts);
        features::code::CodeEditorContainer* editor = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                editor = window->findChild<features::code::CodeEditorContainer*>("code.script.editor");
                return editor && editor->isVisible();
            },
            30000));
        ASSERT_TRUE(restored.count() > 0 || restored.wait(30000));
        editor->textView()->setFocus();
        editor->textView()->selectAll();
        QTest::keyClicks(editor->textView(), text);
    }
    bool pressQuit() {
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            return false;
        QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
        return true;
    }
    void answer(const char* button) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return guard->question() && guard->question()->isVisible(); }, 10000));
        auto* choice = guard->question()->findChild<QPushButton*>(button);
        ASSERT_TRUE(choice) << button;
        choice->click();
    }
};

void storeWorkflow(Started& app, const std::string& id) {
    auto document = workflow::WorkflowCodec::parse(features::code::WorkflowSnippets::starter(),
                                                   workflow::WorkflowFormat::yaml);
    document.metadata.id = id;
    app.services().workflows().save(workflow::WorkflowCodec::emit(document, workflow::WorkflowFormat::yaml),
                                    workflow::WorkflowFormat::yaml, "stored");
}

TEST(QuitTest, QuitIsLastInTheAutomationMenuWithCtrlQ) {
    Started app;
    auto* quit = app.window->findChild<QAction*>("menu.quit");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->text(), "Quit TARQ OS Automation");
    EXPECT_EQ(quit->shortcut(), QKeySequence("Ctrl+Q"));
    app.window->addStatusPanelItem([] {});
    const auto actions = app.window->findChild<QMenu*>("menu.automation")->actions();
    EXPECT_EQ(actions.back(), quit) << "the status panel's item goes above Quit";
    quit->trigger();
    EXPECT_EQ(app.quits, 1) << "nothing unsaved: it ends at once";
}

// Edit a workflow and a script, Ctrl+Q: Cancel keeps everything, Save all
// stores both and ends; in another start Discard stores nothing and ends.
TEST(QuitTest, CtrlQAsksOnceThenSavesAllOrDiscards) {
    for (const bool saving : {true, false}) {
        SCOPED_TRACE(saving ? "save all" : "discard");
        Started app;
        storeWorkflow(app, "tidy");
        ASSERT_NO_FATAL_FAILURE(app.editWorkflow("tidy", "edited before quitting"));
        ASSERT_NO_FATAL_FAILURE(app.editScript("echo unsaved script"));
        const auto before = app.versions("tidy");
        const auto scriptBefore = app.storedScript();
        ASSERT_NE(scriptBefore, std::optional<std::string>("echo unsaved script"));
        if (!app.pressQuit())
            GTEST_SKIP() << "the window could not become active on this display, so Ctrl+Q is not live";

        ASSERT_NO_FATAL_FAILURE(app.answer("confirm.cancel"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.guard->question(); }, 10000));
        EXPECT_EQ(app.quits, 0);
        EXPECT_TRUE(app.studio().isDirty());
        EXPECT_EQ(app.studio().document()->metadata.description, "edited before quitting");
        EXPECT_EQ(app.code().scripts().text(features::code::WorkbenchLanguage::bash), "echo unsaved script");

        ASSERT_TRUE(app.pressQuit());
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.guard->question(); }, 10000));
        EXPECT_EQ(app.guard->question()->findChild<QLabel*>("confirm.title")->text(),
                  "1 workflow and 1 script have unsaved changes");
        ASSERT_NO_FATAL_FAILURE(app.answer(saving ? "confirm.confirm" : "confirm.alternative"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, 30000)) << "the application did not end";
        ui::backgroundPool().waitForDone();
        if (saving) {
            EXPECT_EQ(app.versions("tidy"), before + 1);
            EXPECT_EQ(app.services().workflows().document("tidy").metadata.description, "edited before quitting");
            EXPECT_EQ(app.storedScript(), std::optional<std::string>("echo unsaved script"));
        } else {
            EXPECT_EQ(app.versions("tidy"), before);
            EXPECT_EQ(app.storedScript(), scriptBefore);
        }
        // The window goes as the application ends: the Scripts tab stores the
        // workbench once more, and still nothing discarded comes back.
        app.window.reset();
        ui::backgroundPool().waitForDone();
        EXPECT_EQ(app.storedScript(), saving ? std::optional<std::string>("echo unsaved script") : scriptBefore);
    }
}

// An agent's edit outlives the switch to another section, so Quit asks about
// it too, and Save all stores it as the editor's Save does.
TEST(QuitTest, AnAgentEditLeftOnAnotherSectionIsAskedAbout) {
    Started app;
    // A stored copy of a built-in agent, as Duplicate makes one.
    AgentProfile mine = app.services().agents().all().front();
    mine.id = "MINE";
    mine.name = "mine";
    mine.instructions = "Read carefully.";
    mine.builtIn = false;
    app.services().agents().save(mine);
    app.model().setSection(AppSection::agents);
    auto& agents = features::agents::agentsModelFor(app.model(), app.services());
    agents.reload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return agents.isLoaded() && agents.isListed("MINE"); }, 30000));
    bool selected = false;
    agents.select("MINE", [&] { selected = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return selected; }, 30000));
    agents.editDraft([](AgentProfile& draft) { draft.instructions = "Read carefully. Keep a log."; });
    app.model().setSection(AppSection::runs);

    app.guard->requestQuit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.guard->question(); }, 10000));
    EXPECT_EQ(app.guard->question()->findChild<QLabel*>("confirm.title")->text(), "1 agent has unsaved changes");
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.confirm"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, 30000)) << agents.error().value_or("");
    EXPECT_EQ(app.services().store().get<AgentProfile>("agents", "MINE")->instructions, "Read carefully. Keep a log.");
}

// Save all stops at a workflow that has errors: nothing ends, the studio
// shows that workflow with its problems.
TEST(QuitTest, SaveAllStopsAtAWorkflowWithErrors) {
    Started app;
    storeWorkflow(app, "broken");
    ASSERT_NO_FATAL_FAILURE(app.editWorkflow("broken", "fine"));
    auto edited = *app.studio().document();
    edited.spec.steps.front().needs = {"no-such-step"};
    app.studio().apply(edited);
    app.model().setSection(AppSection::dashboard);
    const auto before = app.versions("broken");
    app.guard->requestQuit();
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.confirm"));
    QSignalSpy stopped(app.guard.get(), &QuitGuard::saveStopped);
    ASSERT_TRUE(stopped.wait(30000) || stopped.count() > 0);
    EXPECT_EQ(app.quits, 0);
    EXPECT_EQ(app.versions("broken"), before);
    EXPECT_EQ(app.model().section(), AppSection::workflows);
    EXPECT_EQ(app.studio().workflowID(), "broken");
    EXPECT_FALSE(app.studio().errors().empty());
    EXPECT_EQ(app.studio().editMessage(), "Fix the errors before saving.");
    EXPECT_TRUE(app.studio().isDirty()) << "the edit is still there";
}

// Where closing the last window quits, it asks first; the panel's Quit too.
TEST(QuitTest, ClosingTheLastWindowAndThePanelsQuitAsk) {
    Started app;
    storeWorkflow(app, "tidy");
    ASSERT_NO_FATAL_FAILURE(app.editWorkflow("tidy", "edited"));
    app.window->show();
    EXPECT_FALSE(app.window->close()) << "the question keeps the window";
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.cancel"));
    EXPECT_TRUE(app.window->isVisible());
    EXPECT_EQ(app.quits, 0);

    MenuBarPanel panel(*app.boot, [](const ui::NavigationTarget&) {}, nullptr, [&] { app.guard->requestQuit(); });
    QPushButton* quit = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (quit = panel.findChild<QPushButton*>("menuBar.quit")); }, 10000));
    quit->click();
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.alternative"));
    EXPECT_EQ(app.quits, 1);
    EXPECT_TRUE(app.window->close()) << "once quitting, the window closes";
}

// The session ends without letting the application ask: each edit waits as
// a draft, and the next start's studios bring it back.
TEST(QuitTest, AnEndedSessionKeepsEachEditForTheNextStart) {
    tarq::test::TempDir folder;
    {
        Started app(folder / "data");
        storeWorkflow(app, "tidy");
        ASSERT_NO_FATAL_FAILURE(app.editWorkflow("tidy", "kept over the restart"));
        app.model().setSection(AppSection::code);
        app.code().workflow().startNew(QString::fromStdString(features::code::WorkflowSnippets::starter()) + "# untitled\n");
        EXPECT_TRUE(app.guard->commitSession(false));
        EXPECT_FALSE(app.guard->question()) << "no question when the session allows none";
        EXPECT_EQ(app.versions("tidy"), 1) << "kept, not saved";
    }
    Started next(folder / "data");
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.studio().hasDraft("tidy"); }, 30000));
    next.model().setSelectedWorkflowID("tidy");
    next.model().setSection(AppSection::workflows);
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.studio().workflowID() == "tidy" && next.studio().document(); },
                                30000));
    if (!next.studio().isDirty())
        next.studio().showKeptDraft();
    EXPECT_EQ(next.studio().document()->metadata.description, "kept over the restart");
    next.model().setSection(AppSection::code);
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.code().workflow().text().endsWith("# untitled\n"); }, 30000));
    EXPECT_TRUE(next.code().workflow().isUntitled());
    EXPECT_EQ(next.services().store().count(WorkflowStudioModel::kStoredDraftsCollection), 0)
        << "taken back once";
}

TEST(QuitTest, DrawsTheQuestion) {
    ui::test::renderBoth("quit-question", {520, 220}, [] {
        auto* dialog = new ui::ConfirmDialog(quitQuestion("2 workflows and 1 script have unsaved changes"));
        dialog->setFixedSize(520, 220);
        return dialog;
    });
}

} // namespace
} // namespace tarq::app
