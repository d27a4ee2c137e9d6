// Quit from the window, the status panel, the last window closing and the
// end of the desktop session: unsaved workflow and script edits are asked
// about once, and nothing is lost without the person choosing it.
#include "app/AppBoot.h"
#include "app/MainWindow.h"
#include "app/MenuBarExtra.h"
#include "app/QuitGuard.h"
#include "app/RootView.h"
#include "ui/drafts/UnsavedWork.h"
#include "app/tests/QuitFixture.h"
#include "app/tests/StartedApp.h"
#include "app/tests/TestShellServices.h"

#include "features/agents/AgentEvaluation.h"
#include "features/agents/AgentsModel.h"
#include "features/agents/AgentsView.h"
#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/editor/CodeTextView.h"
#include "features/code/engine/WorkflowSnippets.h"
#include "features/code/scripts/ScriptWorkbenchModel.h"
#include "features/code/source/WorkflowCodeModel.h"
#include "features/code/studio/CodeStudioModel.h"
#include "features/code/studio/CodeStudioView.h"
#include "features/permissions/tests/PermissionsFixture.h"
#include "features/scheduler/ScheduleEditor.h"
#include "features/skills/SkillAuthoringForm.h"
#include "features/skills/SkillsView.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/PlaceRequests.h"
#include "ui/tests/HeldPool.h"
#include "ui/tests/Shots.h"
#include "ui/tests/WindowActivation.h"

#include "core/Coding.h"
#include "persistence/TARQStore.h"
#include "services/AppSettings.h"
#include "services/Collections.h"
#include "services/RunManager.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"
#include "workflow/document/BuiltInWorkflows.h"
#include "workflow/document/WorkflowCodec.h"

#include "platform/Notifications.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Missing.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/PrivateSessionManager.h"
#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <semaphore>
#include <thread>

#include <signal.h>

namespace tarq::app {
namespace {

using ui::UnsavedCount;
using ui::unsavedSummary;
using fixtures::fieldText;
using fixtures::shown;
using fixtures::Started;
using fixtures::typeAtEnd;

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
        {{1, 0, 0, {"schedule"}}, "1 workflow and 1 schedule have unsaved changes"},
        {{0, 0, 0, {"skill", "schedule", "skill"}}, "2 skills and 1 schedule have unsaved changes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unsavedSummary(c.count).toStdString(), c.text) << c.text;
}

// The drafts document as the workflow studio stores it.
struct PlantedDraft {
    std::string workflowID;
    std::string source;
};
TARQ_CODABLE(PlantedDraft, workflowID, source);
struct PlantedDrafts {
    std::vector<PlantedDraft> drafts;
};
TARQ_CODABLE(PlantedDrafts, drafts);

struct PlantedCodeDraft {
    std::optional<std::string> workflowID;
    std::string text;
    std::string format;
};
TARQ_CODABLE(PlantedCodeDraft, workflowID, text, format);

std::optional<PlantedDrafts> storedDrafts(Started& app) {
    return app.services().store().get<PlantedDrafts>(WorkflowStudioModel::kStoredDraftsCollection,
                                                     WorkflowStudioModel::kStoredDraftsID);
}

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
        ASSERT_NO_FATAL_FAILURE(app.pressQuit());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return app.guard->question() && app.guard->question()->isVisible(); }, 60000));
        // A second Ctrl+Q while the question is open, or the status panel's
        // Quit, which the question does not block, asks nothing more.
        const QPointer<ui::ConfirmDialog> asked = app.guard->question();
        QTest::keyClick(app.window.get(), Qt::Key_Q, Qt::ControlModifier);
        QTest::keyClick(asked, Qt::Key_Q, Qt::ControlModifier);
        app.window->findChild<QAction*>("menu.quit")->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(app.guard->question(), asked);
        EXPECT_EQ(app.window->findChildren<ui::ConfirmDialog*>("quit.question").size(), 1);
        EXPECT_EQ(app.quits, 0);

        ASSERT_NO_FATAL_FAILURE(app.answer("confirm.cancel"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.guard->question(); }, 60000));
        EXPECT_EQ(app.quits, 0);
        EXPECT_TRUE(app.studio().isDirty());
        EXPECT_EQ(app.studio().document()->metadata.description, "edited before quitting");
        EXPECT_EQ(app.code().scripts().text(features::code::WorkbenchLanguage::bash), "echo unsaved script");

        ASSERT_NO_FATAL_FAILURE(app.pressQuit());
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.guard->question(); }, 60000));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.guard->question(); }, 60000));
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
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (quit = panel.findChild<QPushButton*>("menuBar.quit")); }, 60000));
    quit->click();
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.alternative"));
    EXPECT_EQ(app.quits, 1);
    EXPECT_TRUE(app.window->close()) << "once quitting, the window closes";
}

// While the data folder is moved away, the close button (which quits where
// no status area keeps the application reachable) asks what Ctrl+Q asks.
TEST(QuitTest, TheCloseButtonAndCtrlQBothAskWhileTheDataFolderIsMoved) {
    tarq::test::TempDir folder;
    Started app(folder / "data");
    std::filesystem::rename(folder / "data", folder / "moved");
    ASSERT_TRUE(fixtures::eventually([&] { return app.model().dataFolderMoved().has_value(); }))
        << "the move went unnoticed";
    // Answers the question about the moved folder once it shows; true once it did.
    const auto answering = [](const char* button) {
        auto asked = std::make_shared<bool>(false);
        auto* timer = new QTimer;
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [timer, asked, button] {
            auto* question = fixtures::shownDialog("quit.folderMoved");
            if (!question)
                return;
            *asked = true;
            timer->deleteLater();
            question->findChild<QPushButton*>(button)->click();
        });
        timer->start();
        return asked;
    };
    struct Way {
        const char* label;
        std::function<bool()> quit; // whether the application goes
    };
    const Way ways[] = {
        {"close button", [&] { return app.window->close(); }},
        {"Ctrl+Q", [&] {
             app.guard->requestQuit();
             return app.quits > 0;
         }},
    };
    for (const auto& way : ways) {
        app.window->show();
        auto asked = answering("confirm.cancel");
        EXPECT_FALSE(way.quit()) << way.label << ": Cancel keeps the window";
        EXPECT_TRUE(*asked) << way.label << ": nothing was asked";
        EXPECT_TRUE(app.window->isVisible()) << way.label;
        asked = answering("confirm.confirm");
        EXPECT_TRUE(way.quit()) << way.label << ": Quit goes on";
        EXPECT_TRUE(*asked) << way.label << ": nothing was asked";
    }
    EXPECT_EQ(app.quits, 1);
}

// The session ends without letting the application ask: each edit waits as
// a draft, and the next start's studios bring it back as it was left: the
// workflow on the canvas, unsaved; the untitled text; the script's buffer.
TEST(QuitTest, AnEndedSessionKeepsEachEditForTheNextStart) {
    tarq::test::TempDir folder;
    {
        Started app(folder / "data");
        storeWorkflow(app, "tidy");
        ASSERT_NO_FATAL_FAILURE(app.editWorkflow("tidy", "kept over the restart"));
        // The Scripts tab stays open: leaving it would store the buffer itself.
        ASSERT_NO_FATAL_FAILURE(app.editScript("echo kept over the restart"));
        const QString starter = QString::fromStdString(features::code::WorkflowSnippets::starter());
        app.code().workflow().startNew(starter);
        app.code().workflow().setText(starter + "# untitled\n");
        EXPECT_TRUE(app.guard->commitSession(false));
        EXPECT_FALSE(app.guard->question()) << "no question when the session allows none";
        EXPECT_EQ(app.versions("tidy"), 1) << "kept, not saved";
        EXPECT_EQ(app.storedScript(), std::optional<std::string>("echo kept over the restart"))
            << "stored before the session may end, not only when the window goes";
        EXPECT_TRUE(app.window->close()) << "the session's end closes the window without asking";
    }
    Started next(folder / "data");
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.studio().hasDraft("tidy"); }, 30000));
    next.model().setSelectedWorkflowID("tidy");
    next.model().setSection(AppSection::workflows);
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.studio().workflowID() == "tidy" && next.studio().document(); },
                                30000));
    EXPECT_TRUE(next.studio().isDirty()) << "on the canvas, not offered";
    EXPECT_FALSE(next.studio().hasKeptDraft());
    EXPECT_EQ(next.studio().document()->metadata.description, "kept over the restart");
    next.model().setSection(AppSection::code);
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.code().workflow().text().endsWith("# untitled\n"); }, 30000));
    EXPECT_TRUE(next.code().workflow().isUntitled());
    QSignalSpy restored(&next.code().scripts(), &ScriptWorkbenchModel::restored);
    next.code().scripts().setLanguage(features::code::WorkbenchLanguage::bash);
    next.code().setTab(CodeStudioModel::Tab::scripts);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return next.code().scripts().text(features::code::WorkbenchLanguage::bash) == "echo kept over the restart"; },
        30000));
}

// A logout asks; Cancel keeps everything. Discard lets it go on, but another
// application cancels it: the session goes on as before, a later edit is
// asked about at a close and at Quit. A second logout saves and goes ahead.
TEST(QuitTest, ACancelledLogoutLeavesQuitAndTheQuestionAsBefore) {
    Started app;
    storeWorkflow(app, "tidy");
    ASSERT_NO_FATAL_FAILURE(app.editWorkflow("tidy", "before the logout"));
    const auto before = app.versions("tidy");

    EXPECT_FALSE(app.endSession("confirm.cancel")) << "Cancel cancels the logout";
    EXPECT_EQ(app.studio().document()->metadata.description, "before the logout");
    EXPECT_TRUE(app.endSession("confirm.alternative"));
    EXPECT_FALSE(app.studio().isDirty()) << "discarded";
    EXPECT_EQ(app.versions("tidy"), before);

    ASSERT_NO_FATAL_FAILURE(app.editWorkflow("tidy", "after the cancelled logout"));
    EXPECT_FALSE(app.window->close()) << "the edit after it is asked about";
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.cancel"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.guard->question(); }, 60000));
    ASSERT_NO_FATAL_FAILURE(app.pressQuit());
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.cancel"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.guard->question(); }, 60000));
    EXPECT_EQ(app.quits, 0);

    // A logout that allows no question keeps the edit as a draft, and is
    // cancelled too; the next one saves what changed since and goes ahead,
    // and the draft kept before does not come back.
    EXPECT_TRUE(app.guard->commitSession(false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedDrafts(app).has_value(); }, 30000));
    ASSERT_NO_FATAL_FAILURE(app.editWorkflow("tidy", "at the second logout"));
    EXPECT_TRUE(app.endSession("confirm.confirm"));
    EXPECT_EQ(app.versions("tidy"), before + 1);
    EXPECT_EQ(app.services().workflows().document("tidy").metadata.description, "at the second logout");
    EXPECT_FALSE(storedDrafts(app)) << "the draft kept at the cancelled logout was saved since";
    EXPECT_TRUE(app.window->close()) << "the session's end goes ahead";
    EXPECT_EQ(app.quits, 0) << "the session ends the process, not the guard";
}

// One workflow edited in both studios: the question says so, Save all
// stores the workflow studio's edit once and keeps the code studio's text
// as a draft, which the next start brings back unsaved.
TEST(QuitTest, SaveAllWithBothStudiosEditingOneWorkflowKeepsTheOtherAsADraft) {
    tarq::test::TempDir folder;
    {
        Started app(folder / "data");
        storeWorkflow(app, "tidy");
        ASSERT_NO_FATAL_FAILURE(app.editWorkflow("tidy", "from the canvas"));
        ASSERT_NO_FATAL_FAILURE(app.editCode("tidy", "# from the code\n"));
        const auto before = app.versions("tidy");
        QString message;
        EXPECT_TRUE(app.endSession("confirm.confirm", &message));
        EXPECT_TRUE(message.contains("is edited in both Workflow Studio and Code Studio")) << message.toStdString();
        EXPECT_EQ(app.versions("tidy"), before + 1) << "one edit stored, not one over the other";
        EXPECT_EQ(app.services().workflows().document("tidy").metadata.description, "from the canvas");
        EXPECT_TRUE(app.window->close());
    }
    Started next(folder / "data");
    next.model().setSection(AppSection::code);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return next.code().workflow().text().endsWith("# from the code\n"); }, 30000));
    EXPECT_EQ(next.code().workflow().openID(), std::optional<std::string>("tidy"));
    EXPECT_TRUE(next.code().workflow().isDirty());
    EXPECT_EQ(next.code().workflow().staleNotice(),
              std::optional<std::int64_t>(next.versions("tidy")))
        << "the text came from the version before the canvas's: its save asks first";
}

// The open workflow holds edits an install set aside and edits on the
// canvas: both are kept at the session's end and both come back, the canvas
// as it was and the set-aside edits offered. A stored draft that does not
// read back is named and stays stored.
TEST(QuitTest, TwoDraftsOfOneWorkflowBothComeBackAndAnUnreadableOneStays) {
    tarq::test::TempDir folder;
    std::string id;
    {
        Started app(folder / "data");
        app.model().setSection(AppSection::workflows);
        std::optional<tarq::workflow::BuiltInWorkflow> storable;
        for (auto& builtIn : tarq::workflow::BuiltInWorkflows::all()) {
            const auto diagnosis = app.services().workflows().diagnose(builtIn.yaml, workflow::WorkflowFormat::yaml);
            if (std::ranges::none_of(diagnosis.diagnostics, [](const auto& d) {
                    return d.severity == workflow::WorkflowDiagnostic::Severity::error;
                })) {
                storable = std::move(builtIn);
                break;
            }
        }
        ASSERT_TRUE(storable);
        const auto install = [&] {
            std::optional<bool> installed;
            app.studio().installTemplate(*storable, [&](bool ok) { installed = ok; });
            ASSERT_TRUE(QTest::qWaitFor([&] { return installed.has_value(); }, 30000));
            ASSERT_TRUE(*installed);
        };
        ASSERT_NO_FATAL_FAILURE(install());
        id = *app.studio().workflowID();
        auto edited = *app.studio().document();
        edited.metadata.description = "set aside";
        app.studio().apply(edited);
        ASSERT_NO_FATAL_FAILURE(install());
        ASSERT_TRUE(app.studio().hasKeptDraft());
        edited = *app.studio().document();
        edited.metadata.description = "on the canvas";
        app.studio().apply(edited);
        EXPECT_TRUE(app.guard->commitSession(false));
        auto stored = storedDrafts(app);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->drafts.size(), 2u);
        stored->drafts.push_back({"broken", "steps: [unclosed"});
        app.services().store().put(*stored, WorkflowStudioModel::kStoredDraftsCollection,
                                   WorkflowStudioModel::kStoredDraftsID);
    }
    Started next(folder / "data");
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.studio().hasDraft(id); }, 30000));
    next.model().setSelectedWorkflowID(id);
    next.model().setSection(AppSection::workflows);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return next.studio().workflowID() == id && next.studio().document() && next.studio().isDirty(); },
        30000));
    EXPECT_EQ(next.studio().document()->metadata.description, "on the canvas");
    ASSERT_TRUE(next.studio().hasKeptDraft()) << "the set-aside edits are offered";
    next.studio().showKeptDraft();
    EXPECT_EQ(next.studio().document()->metadata.description, "set aside");

    EXPECT_EQ(next.studio().unreadableDraftIDs(), std::vector<std::string>{"broken"});
    ASSERT_TRUE(next.model().banner());
    EXPECT_TRUE(next.model().banner()->text.contains("“broken”")) << next.model().banner()->text.toStdString();
    // Those read back are kept again as they stand while unsaved; the one that did not stays.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto stored = storedDrafts(next);
            return stored && std::ranges::any_of(stored->drafts, [](const auto& draft) {
                       return draft.source == "steps: [unclosed";
                   });
        },
        30000))
        << "the one that did not read back is no longer stored";
}

// Schedules that hold every save until released: a save that does not report.
struct HeldSaves : services::WorkflowScheduleHooks {
    std::counting_semaphore<16> release{0};
    std::atomic<bool> held = true;
    std::atomic<int> entered = 0; // saves that reached the hold
    void syncSchedules(const std::string&, const workflow::WorkflowDocument&) override {
        ++entered;
        // Let go after a minute, so that a wait without a bound ends and fails.
        (void)release.try_acquire_for(std::chrono::minutes(1));
        held = false;
    }
    void storeDidChange() override {}
    void stop() override {}
};

// Save all at a session's end waits a bounded time for a save that does not
// report, keeps the edit as a draft and lets the session end.
TEST(QuitTest, SaveAllAtTheSessionsEndDoesNotWaitForASaveThatNeverReports) {
    Started app;
    storeWorkflow(app, "tidy");
    ASSERT_NO_FATAL_FAILURE(app.editWorkflow("tidy", "held"));
    auto held = std::make_shared<HeldSaves>();
    app.services().workflows().setScheduling(held);
    app.guard->setSessionSaveWait(std::chrono::milliseconds(500));

    EXPECT_TRUE(app.endSession("confirm.confirm"));
    EXPECT_TRUE(held->held) << "the session's end did not wait for the save";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto stored = storedDrafts(app);
            return stored && stored->drafts.size() == 1 &&
                   stored->drafts.front().source.find("held") != std::string::npos;
        },
        30000))
        << "the edit waits as a draft";
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.guard->mayClose(); }, 30000))
        << "kept once the write reported";
    EXPECT_TRUE(app.window->close()) << "the session's end goes ahead";
    held->release.release();
    ui::backgroundPool().waitForDone();
}

// A logout keeps the edits as drafts, and another application cancels it.
// An edit made while the drafts were written is in none of them: the next
// close asks about it. So does a close before the write has reported.
TEST(QuitTest, AnEditNoDraftHoldsIsAskedAboutAfterACancelledLogout) {
    Started app;
    storeWorkflow(app, "tidy");
    ASSERT_NO_FATAL_FAILURE(app.editWorkflow("tidy", "before the logout"));
    app.guard->setSessionSaveWait(std::chrono::milliseconds(300));
    std::optional<ui::test::HeldPool> pool;
    pool.emplace(ui::backgroundPool());
    // Made inside the guard's wait, while the drafts' write waits for the pool.
    QTimer::singleShot(0, &app.studio(), [&] {
        auto edited = *app.studio().document();
        edited.metadata.description = "while the drafts were written";
        app.studio().apply(edited);
    });
    EXPECT_TRUE(app.guard->commitSession(false));
    EXPECT_EQ(app.studio().document()->metadata.description, "while the drafts were written");
    EXPECT_FALSE(app.guard->mayClose()) << "nothing reported kept yet";
    pool.reset();
    // The keep's write lands; a write as typed of the later edit may land after it, which
    // stores that edit but keeps nothing for the logout that asked.
    ui::backgroundPool().waitForDone();
    QCoreApplication::processEvents();
    const auto stored = storedDrafts(app);
    ASSERT_TRUE(stored && stored->drafts.size() == 1);
    EXPECT_FALSE(app.guard->mayClose()) << "the later edit is in no draft";
    EXPECT_FALSE(app.window->close());
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.cancel"));
    EXPECT_EQ(app.quits, 0);
}

// A logout while the Save all of Ctrl+Q still runs asks nothing and starts
// no second Save all: the running one answers for it, and the session ends
// once it saved.
TEST(QuitTest, ALogoutDuringTheSaveAllOfAQuitWaitsForThatOne) {
    Started app;
    storeWorkflow(app, "tidy");
    ASSERT_NO_FATAL_FAILURE(app.editWorkflow("tidy", "saved once"));
    const auto before = app.versions("tidy");
    auto held = std::make_shared<HeldSaves>();
    app.services().workflows().setScheduling(held);
    ASSERT_NO_FATAL_FAILURE(app.pressQuit());
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.confirm"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->entered == 1; }, 30000));
    QTimer::singleShot(0, [&] { held->release.release(16); });
    QString asked;
    EXPECT_TRUE(app.endSession("confirm.confirm", &asked));
    EXPECT_TRUE(asked.isEmpty()) << "asked again: " << asked.toStdString();
    EXPECT_EQ(held->entered, 1) << "a second Save all ran beside the first";
    EXPECT_EQ(app.quits, 1) << "the Quit's Save all saved and ended the application";
    ui::backgroundPool().waitForDone();
    EXPECT_EQ(app.versions("tidy"), before + 1);
    EXPECT_EQ(app.services().workflows().document("tidy").metadata.description, "saved once");
}

// The whole end of a session is one bound, not one per wait: after a Save
// all that does not report, the drafts get what is left of it. The main
// thread stalls inside Save all's wait until the whole bound is over, as on a
// loaded machine, so nothing is left: the drafts' write is started, not
// waited for, however fast it would be.
TEST(QuitTest, TheSessionsEndTakesOneBoundForSaveAllAndTheDrafts) {
    Started app;
    storeWorkflow(app, "tidy");
    ASSERT_NO_FATAL_FAILURE(app.editWorkflow("tidy", "held"));
    auto held = std::make_shared<HeldSaves>();
    app.services().workflows().setScheduling(held);
    constexpr auto bound = std::chrono::milliseconds(2000);
    app.guard->setSessionSaveWait(bound);
    // Runs in the guard's wait, once the question is answered and the save
    // holds its thread: the bound was set before that wait began.
    QTimer stalling;
    stalling.setInterval(10);
    QObject::connect(&stalling, &QTimer::timeout, [&] {
        if (app.guard->question() || held->entered == 0)
            return;
        stalling.stop();
        std::this_thread::sleep_for(bound);
    });
    stalling.start();
    EXPECT_TRUE(app.endSession("confirm.confirm"));
    EXPECT_FALSE(stalling.isActive()) << "the session's end did not wait for the save";
    // The drafts' report is taken on this thread, so it cannot have come in
    // after a wait that ended.
    EXPECT_FALSE(app.guard->mayClose()) << "the drafts waited a bound of their own after Save all's";
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.guard->mayClose(); }, 30000))
        << "the drafts are written all the same";
    held->release.release(16);
    ui::backgroundPool().waitForDone();
}

void openStudio(Started& app, const std::string& id) {
    app.model().setSelectedWorkflowID(id);
    app.model().setSection(AppSection::workflows);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app.studio().workflowID() == id && app.studio().document(); }, 30000));
}

// A stored copy of a built-in agent, selected in the Agents section.
void editStoredAgent(Started& app) {
    AgentProfile mine = app.services().agents().all().front();
    mine.id = "MINE";
    mine.name = "mine";
    mine.builtIn = false;
    app.services().agents().save(mine);
    app.model().setSection(AppSection::agents);
    auto& agents = features::agents::agentsModelFor(app.model(), app.services());
    agents.reload();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return agents.isLoaded() && agents.isListed("MINE"); }, 30000));
    bool selected = false;
    agents.select("MINE", [&] { selected = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return selected; }, 30000));
}

// Ctrl+Q with the focus still in the field just typed in, in each kind of
// screen: what the field holds is asked about like any unsaved edit, Cancel
// gives the field back its focus and text, and Save all stores it.
TEST(QuitTest, CtrlQWithTheFocusInAFieldAsksAboutWhatItHolds) {
    struct Case {
        const char* screen;
        std::function<void(Started&)> open;
        const char* field;
        const char* title;
        std::function<bool(Started&)> saved;
    };
    const auto description = [](Started& app) {
        return app.services().workflows().document("tidy").metadata.description.ends_with(
            " Quit test.");
    };
    const Case cases[] = {
        {"the workflow studio's description", [](Started& app) { openStudio(app, "tidy"); },
         "workflow.settings.description", "1 workflow has unsaved changes", description},
        {"the workflow studio's name", [](Started& app) { openStudio(app, "tidy"); },
         "workflow.settings.name", "1 workflow has unsaved changes",
         [](Started& app) {
             return app.services().workflows().document("tidy").metadata.name.ends_with(
                 " Quit test.");
         }},
        {"the agent editor", editStoredAgent, "agents.editor.instructions",
         "1 agent has unsaved changes",
         [](Started& app) {
             return app.services()
                 .store()
                 .get<AgentProfile>("agents", "MINE")
                 ->instructions.ends_with(" Quit test.");
         }},
        {"an agent's new evaluation case",
         [](Started& app) {
             ASSERT_NO_FATAL_FAILURE(editStoredAgent(app));
             auto* add = qobject_cast<QAbstractButton*>(shown(app, "agents.eval.add"));
             ASSERT_TRUE(add);
             add->click();
             auto* workspace = qobject_cast<QLineEdit*>(shown(app, "agents.eval.workspace"));
             auto* objective = qobject_cast<QPlainTextEdit*>(shown(app, "agents.eval.objective"));
             auto* addCase = qobject_cast<QAbstractButton*>(shown(app, "agents.eval.saveCase"));
             ASSERT_TRUE(workspace && objective && addCase);
             workspace->setText(QString::fromStdString(app.folder.path().string()));
             // The folder is checked off the window's thread: known usable before the typing.
             objective->setPlainText("x");
             ASSERT_TRUE(QTest::qWaitFor([&] { return addCase->isEnabled(); }, 30000));
             objective->clear();
         },
         "agents.eval.objective", "1 evaluation case has unsaved changes",
         [](Started& app) {
             const auto stored =
                 features::agents::AgentEvaluation::load(app.services().store(), "MINE");
             return stored && stored->cases.size() == 1u &&
                    stored->cases.front().objective == "Quit test.";
         }},
        {"the schedule editor",
         [](Started& app) {
             app.model().refreshShared();
             app.model().setSection(AppSection::scheduler);
             auto* add = qobject_cast<QAbstractButton*>(shown(app, "scheduler.new"));
             ASSERT_TRUE(add);
             ASSERT_TRUE(QTest::qWaitFor([&] { return add->isEnabled(); }, 30000));
             add->click();
             auto* editor =
                 qobject_cast<features::scheduler::ScheduleEditor*>(shown(app, "scheduler.editor"));
             ASSERT_TRUE(editor);
             editor->model().edit([&app](auto& draft) {
                 draft.kind = features::scheduler::ScheduleDraft::Kind::fileChange;
                 draft.path = app.folder.path().string();
             });
         },
         "scheduler.editor.glob", "1 schedule has unsaved changes",
         [](Started& app) {
             const auto schedules = app.services().workflows().scheduleStore().schedules();
             return schedules.size() == 1u;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        Started app;
        storeWorkflow(app, "tidy");
        ASSERT_NO_FATAL_FAILURE(c.open(app));
        QWidget* field = shown(app, c.field);
        ASSERT_TRUE(field);
        ASSERT_NO_FATAL_FAILURE(typeAtEnd(field, " Quit test."));
        const QString typed = fieldText(field);
        QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.guard->question() || app.quits > 0; }, 60000));
        ASSERT_EQ(app.quits, 0) << "it quit without asking";
        EXPECT_EQ(app.guard->question()->findChild<QLabel*>("confirm.title")->text(), c.title);
        ASSERT_NO_FATAL_FAILURE(app.answer("confirm.cancel"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.guard->question(); }, 60000));
        field = shown(app, c.field);
        ASSERT_TRUE(field);
        EXPECT_EQ(fieldText(field), typed);
        ASSERT_TRUE(ui::test::activate(*field->window()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 60000))
            << "the focus is back in the field";

        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : field,
                        Qt::Key_Q, Qt::ControlModifier);
        ASSERT_NO_FATAL_FAILURE(app.answer("confirm.confirm"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, 30000))
            << app.model().banner().value_or(ui::BannerMessage{}).text.toStdString();
        EXPECT_TRUE(c.saved(app));
    }
}

// The new skill's form is kept across a section switch, asked about at
// Ctrl+Q, and Save all, which cannot propose it, stops there saying so.
TEST(QuitTest, ASkillFormsTextIsKeptAcrossSectionsAndAskedAbout) {
    Started app;
    app.model().setSection(AppSection::skills);
    auto* view = qobject_cast<features::skills::SkillsView*>(shown(app, "skills"));
    ASSERT_TRUE(view);
    view->setTab(features::skills::SkillsTab::author);
    ASSERT_NO_FATAL_FAILURE(typeAtEnd(shown(app, "skills.author.name"), " twice"));
    app.model().setSection(AppSection::dashboard);
    app.model().setSection(AppSection::skills);
    view = qobject_cast<features::skills::SkillsView*>(shown(app, "skills"));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->author().form().name, "Word count twice") << "kept across the section switch";

    ASSERT_NO_FATAL_FAILURE(app.pressQuit());
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.guard->question() || app.quits > 0; }, 60000));
    ASSERT_EQ(app.quits, 0);
    EXPECT_EQ(app.guard->question()->findChild<QLabel*>("confirm.title")->text(),
              "1 skill has unsaved changes");
    QSignalSpy stopped(app.guard.get(), &QuitGuard::saveStopped);
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.confirm"));
    ASSERT_TRUE(stopped.count() > 0 || stopped.wait(30000));
    EXPECT_EQ(app.quits, 0);
    ASSERT_TRUE(app.model().banner());
    EXPECT_TRUE(app.model().banner()->text.contains("Analyse and test"))
        << app.model().banner()->text.toStdString();
    ASSERT_NO_FATAL_FAILURE(app.pressQuit());
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.alternative"));
    EXPECT_EQ(app.quits, 1);
}

// A setting typed and not yet committed is stored before the Quit ends.
TEST(QuitTest, CtrlQInASettingsFieldStoresItFirst) {
    Started app;
    ui::PlaceRequests::openSettings(app.model(), {"privacy"});
    QWidget* field = shown(app, "settings.privacy.retention");
    ASSERT_TRUE(field);
    if (auto* line = field->findChild<QLineEdit*>())
        field = line;
    // Out of range, so only the commit of leaving the field brings it into range and stores it.
    ASSERT_NO_FATAL_FAILURE(typeAtEnd(field, "4000", true));
    ASSERT_NE(app.model().settings().retentionDays, 3650);
    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(app.quits, 1) << "nothing is left unsaved, so it quits at once";
    EXPECT_EQ(app.model().settings().retentionDays, 3650);
    // What the next start reads, once the write under way has reported.
    bool written = false;
    app.model().afterSettingsSaved([&] { written = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return written; }, 60000));
    const auto stored = app.services().store().get<services::AppSettings>(
        services::Collections::settings, services::AppSettings::documentID);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->retentionDays, 3650);
}

// An API key pasted and not yet saved is asked about at Ctrl+Q, keeps its
// field on Cancel, and Save all stores it in the keyring.
TEST(QuitTest, CtrlQWithAPastedKeyAsksAndSaveAllStoresIt) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        TARQ_MISSING("no Secret Service can be started here");
    tarq::test::PrivateKeyring keyring;
    Started app;
    ui::PlaceRequests::openSettings(app.model(), {"providers"});
    auto* field = qobject_cast<QLineEdit*>(shown(app, "settings.providers.openai.keyField"));
    ASSERT_TRUE(field);
    const QString key = QStringLiteral("sk-pasted-before-quit-0123456789");
    ASSERT_NO_FATAL_FAILURE(typeAtEnd(field, key));

    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.guard->question() || app.quits > 0; }, 60000));
    ASSERT_EQ(app.quits, 0) << "the pasted key went without a word";
    EXPECT_EQ(app.guard->question()->findChild<QLabel*>("confirm.title")->text(),
              "1 API key has unsaved changes");
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.cancel"));
    EXPECT_EQ(field->text(), key);

    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.confirm"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, 30000))
        << app.model().banner().value_or(ui::BannerMessage{}).text.toStdString();
    EXPECT_EQ(app.services().keychain().get("provider.openai"), key.toStdString());
}

// Save all waits at the keyring while it stores a pasted key (its prompt
// unanswered), and the person leaves the Settings section meanwhile: the key
// counts as not saved, Save all stops saying so, and Quit asks about it again.
TEST(QuitTest, AKeysSaveHeldAtTheKeyringAndItsPaneClosedLetsQuitWorkAgain) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        TARQ_MISSING("no Secret Service can be started here");
    tarq::test::PrivateKeyring keyring;
    Started app;
    ui::PlaceRequests::openSettings(app.model(), {"providers"});
    auto* field = qobject_cast<QLineEdit*>(shown(app, "settings.providers.openai.keyField"));
    auto* saveKey = shown(app, "settings.providers.openai.saveKey");
    ASSERT_TRUE(field && saveKey);
    ASSERT_NO_FATAL_FAILURE(typeAtEnd(field, "sk-pasted-then-left-0123456789"));
    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.guard->question() != nullptr; }, 30000));

    // The keyring answers nothing until it is let go, after the section is left.
    ASSERT_EQ(kill(keyring.daemonPid(), SIGSTOP), 0);
    struct Resume {
        pid_t daemon;
        ~Resume() { kill(daemon, SIGCONT); }
    } resume{keyring.daemonPid()};
    QSignalSpy stopped(app.guard.get(), &QuitGuard::saveStopped);
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.confirm"));
    // Save key turns off while the key is on its way to the keyring.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !saveKey->isEnabled(); }, 60000));
    app.model().setSection(AppSection::dashboard);

    ASSERT_TRUE(stopped.count() > 0 || stopped.wait(60000))
        << "Save all waits for a pane that went";
    EXPECT_EQ(app.quits, 0);
    ASSERT_TRUE(app.model().banner());
    EXPECT_TRUE(app.model().banner()->text.contains(
        "The screen of the OpenAI API key you entered closed before its save finished"))
        << app.model().banner()->text.toStdString();
    // The key counts as not saved: the next Quit asks about it again, and ends.
    ASSERT_NO_FATAL_FAILURE(app.pressQuit());
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits == 1 || app.guard->question(); }, 30000));
    ASSERT_EQ(app.quits, 0) << "the key whose save did not finish went without a word";
    EXPECT_TRUE(app.guard->question()->findChild<QLabel*>("confirm.message")->text().startsWith(
        "Unsaved: the OpenAI API key you entered."));
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.alternative"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, 30000));
}

// A key typed and not saved when the window is asked to end (a SIGTERM) is
// kept in the keyring, never in the store, and is back in its field on the
// next start.
TEST(QuitTest, AKeyTypedAtAnEndThatCannotAskIsKeptInTheKeyringAndComesBack) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        TARQ_MISSING("no Secret Service can be started here");
    tarq::test::PrivateKeyring keyring;
    tarq::test::TempDir folder;
    const QString key = QStringLiteral("sk-left-out-of-view-0123456789");
    {
        Started app(folder / "data");
        ui::PlaceRequests::openSettings(app.model(), {"providers"});
        auto* field = qobject_cast<QLineEdit*>(shown(app, "settings.providers.openai.keyField"));
        ASSERT_TRUE(field);
        ASSERT_NO_FATAL_FAILURE(typeAtEnd(field, key));
        app.guard->endWithoutAsking();
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, 60000));
        const auto& keychain = app.services().keychain();
        bool kept = false;
        for (const auto& account : keychain.accounts())
            kept = kept || keychain.get(account) == key.toStdString();
        EXPECT_TRUE(kept) << "the key is in no item of the keyring";
        EXPECT_EQ(keychain.get("provider.openai"), std::nullopt) << "kept, not saved as the key";
    }
    for (const char* file : {"tarq.sqlite", "tarq.sqlite-wal"}) {
        std::ifstream in(folder / "data" / file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(key.toStdString()), std::string::npos) << file << " holds the key in the clear";
    }
    Started next(folder / "data");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return next.model().banner() && next.model().banner()->text.contains("OpenAI API key"); }, 60000))
        << "the start says what it kept";
    ui::PlaceRequests::openSettings(next.model(), {"providers"});
    auto* field = qobject_cast<QLineEdit*>(shown(next, "settings.providers.openai.keyField"));
    ASSERT_TRUE(field);
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->text() == key; }, 60000)) << field->text().toStdString();
}

// The documents the next start's note reads, as stored.
struct StoredNames {
    std::vector<std::string> names;
};
TARQ_CODABLE(StoredNames, names);
struct StoredNote {
    std::string name;
    std::string reason;
};
TARQ_CODABLE(StoredNote, name, reason);
struct StoredNotes {
    std::vector<StoredNote> notes;
};
TARQ_CODABLE(StoredNotes, notes);

// A key typed just before an end that cannot ask, with the keyring stopped:
// the end does not wait on it past its bound, keeps the text typed beside
// it, and records the key only as not kept, in the words the quit question
// uses for it, never also as kept.
TEST(QuitTest, AKeyTheKeyringDoesNotTakeAtAnEndIsRecordedOnlyAsNotKept) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        TARQ_MISSING("no Secret Service can be started here");
    tarq::test::PrivateKeyring keyring;
    Started app;
    app.model().setSection(AppSection::chat);
    QWidget* composer = shown(app, "chat.composer");
    ASSERT_TRUE(composer);
    ASSERT_NO_FATAL_FAILURE(typeAtEnd(composer, "a message beside the key"));
    ui::PlaceRequests::openSettings(app.model(), {"providers"});
    auto* field = qobject_cast<QLineEdit*>(shown(app, "settings.providers.openai.keyField"));
    ASSERT_TRUE(field);
    ASSERT_NO_FATAL_FAILURE(typeAtEnd(field, "sk-typed-as-the-keyring-stops-0123456789"));
    ASSERT_EQ(kill(keyring.daemonPid(), SIGSTOP), 0);
    struct Resume {
        pid_t daemon;
        ~Resume() { kill(daemon, SIGCONT); }
    } resume{keyring.daemonPid()};
    const QStringList notKept = app.guard->endWithoutAsking();
    EXPECT_EQ(app.quits, 1);
    const QString key = QStringLiteral("the OpenAI API key you entered");
    EXPECT_TRUE(notKept.contains(key)) << notKept.join(", ").toStdString();
    auto& store = app.services().store();
    const auto kept = store.get<StoredNames>("typedText", "kept");
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::ranges::find(kept->names, key.toStdString()), kept->names.end()) << "named as kept too";
    EXPECT_NE(std::ranges::find(kept->names, "a message not sent"), kept->names.end())
        << "the text beside it waited on the keyring";
    const auto notes = store.get<StoredNotes>("typedText", "notKept");
    ASSERT_TRUE(notes);
    std::vector<std::string> said;
    for (const auto& note : notes->notes)
        said.push_back(note.name + " (" + note.reason + ")");
    EXPECT_EQ(said, std::vector<std::string>{key.toStdString() + " (the keyring did not answer)"});
}

// Starts a scheduled run that waits for approval, as the background of a
// Quit or a logout; its id once it goes.
std::string startWaitingRun(Started& app) {
    features::permissions::test::storeWaitingWorkflow(app.services());
    services::WorkflowRunRequest request("waits");
    request.mode = ExecutionMode::scheduled;
    request.trigger = "schedule";
    const std::string runID = app.services().workflows().startRun(request);
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.services().runs().isActive(runID); }, 30000));
    return runID;
}

// A run this process carries out ends with it: Ctrl+Q says so first, Cancel
// leaves it going, and Quit stops it with the reason in its record.
TEST(QuitTest, CtrlQWhileARunGoesSaysWhatHappensToIt) {
    Started app;
    std::string runID;
    ASSERT_NO_FATAL_FAILURE(runID = startWaitingRun(app));

    ASSERT_NO_FATAL_FAILURE(app.pressQuit());
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.guard->question() || app.quits > 0; }, 60000));
    ASSERT_EQ(app.quits, 0) << "it quit without a word about the run";
    EXPECT_EQ(app.guard->question()->findChild<QLabel*>("confirm.title")->text(), "1 run is going");
    EXPECT_EQ(app.guard->question()->findChild<QLabel*>("confirm.message")->text(),
              "“Waits” is going. Quitting stops it, and its record says it was stopped because TARQ OS "
              "Automation quit.");
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.cancel"));
    EXPECT_EQ(app.quits, 0);
    EXPECT_TRUE(app.services().runs().isActive(runID));
    EXPECT_FALSE(app.window->close()) << "closing the window asks too";
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.cancel"));

    ASSERT_NO_FATAL_FAILURE(app.pressQuit());
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.confirm"));
    EXPECT_EQ(app.quits, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.services().runs().isActive(runID); }, 30000));
    const auto record = app.services().store().run(runID);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, RunStatus::canceled);
    EXPECT_EQ(record->errorSummary, std::optional<std::string>(QuitGuard::kQuitReason));
}

// The header and the quit question count the same runs, and each says which
// a Quit stops: the window's own, not the background agent's (another owner
// of runs in the same data folder), which go on.
TEST(QuitTest, TheHeaderAndTheQuitQuestionCountTheRunsOfBothOwnersAlike) {
    Started app;
    std::string runID;
    ASSERT_NO_FATAL_FAILURE(runID = startWaitingRun(app));
    persistence::TARQStore agent(app.folder.path() / "data" / "tarq.sqlite");
    for (const char* id : {"agent-1", "agent-2"})
        agent.saveRun(fixtures::makeRun(id, id, RunStatus::running));
    app.model().refreshShared();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.model().goingRuns().total() == 3; }, 60000));
    EXPECT_EQ(app.model().activeRuns().size(), 3u) << "the sidebar and the tray count them all";
    ASSERT_EQ(app.model().goingRuns().here.size(), 1u);
    EXPECT_EQ(app.model().goingRuns().here.front().id, runID);
    auto* pill = app.window->findChild<QAbstractButton*>("app.running");
    ASSERT_TRUE(pill);
    EXPECT_EQ(pill->findChild<QLabel*>("app.running.text")->text(), "3 running");
    EXPECT_EQ(pill->accessibleName(),
              "3 running (1 in this window, 2 in the background agent) — show running automations");
    EXPECT_EQ(pill->toolTip(),
              "3 running (1 in this window, 2 in the background agent). Show running automations");

    ASSERT_NO_FATAL_FAILURE(app.pressQuit());
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.guard->question() || app.quits > 0; }, 60000));
    ASSERT_EQ(app.quits, 0);
    EXPECT_EQ(app.guard->question()->findChild<QLabel*>("confirm.title")->text(),
              "1 run is going in this window");
    EXPECT_EQ(app.guard->question()->findChild<QLabel*>("confirm.message")->text(),
              "“Waits” is going. Quitting stops it, and its record says it was stopped because TARQ OS "
              "Automation quit. 2 more runs go on in the background agent, which quitting does not stop.");
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.confirm"));
    EXPECT_EQ(app.quits, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.services().runs().isActive(runID); }, 30000));
    for (const char* id : {"agent-1", "agent-2"})
        EXPECT_EQ(agent.run(id)->status, RunStatus::running) << id << " goes on";
}

// With unsaved edits and runs going here and in the background agent, the one
// question names the edits, then which runs a Quit stops and which go on.
TEST(QuitTest, TheQuestionOverEditsAndRunsOfBothOwnersSaysAllOfIt) {
    Started app;
    std::string runID;
    ASSERT_NO_FATAL_FAILURE(runID = startWaitingRun(app));
    persistence::TARQStore agent(app.folder.path() / "data" / "tarq.sqlite");
    agent.saveRun(fixtures::makeRun("agent-1", "Sort invoices", RunStatus::running));
    app.model().refreshShared();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.model().goingRuns().total() == 2; }, 60000));
    ASSERT_NO_FATAL_FAILURE(app.editWorkflow("waits", "edited while it runs"));

    ASSERT_NO_FATAL_FAILURE(app.pressQuit());
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.guard->question() && app.guard->question()->isVisible(); }, 60000));
    ui::ConfirmDialog& question = *app.guard->question();
    EXPECT_EQ(question.findChild<QLabel*>("confirm.title")->text(), "1 workflow has unsaved changes");
    EXPECT_EQ(question.findChild<QLabel*>("confirm.message")->text(),
              "Unsaved: “Waits”.\n\nSave them before TARQ OS Automation quits? Discarded changes cannot be "
              "brought back.\n\n“Waits” is going. Quitting stops it, and its record says it was stopped because "
              "TARQ OS Automation quit. 1 more run goes on in the background agent, which quitting does not stop.");
    fixtures::shootLive(question, "quit-question-edits-and-runs");
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.cancel"));
    EXPECT_EQ(app.quits, 0);
    EXPECT_TRUE(app.services().runs().isActive(runID));
}

// The quit question counts what the header counts: a run whose end is stored
// while its last bookkeeping goes on here is no longer going.
TEST(QuitTest, ARunWhoseEndIsStoredIsNotAskedAbout) {
    Started app;
    RunRecord ended;
    ended.id = "ended-run";
    ended.kind = "workflow";
    ended.title = "Ended";
    ended.trigger = "schedule";
    ended.status = RunStatus::succeeded;
    ended.queuedAt = Date::now();
    ended.startedAt = ended.queuedAt;
    ended.endedAt = ended.queuedAt;
    app.services().store().saveRun(ended);
    std::promise<RunRecord> finishing;
    app.services().runs().registerRun(ended.id, finishing.get_future().share(), [](const std::string&) {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.model().activeRuns().empty(); }, 30000));

    ASSERT_NO_FATAL_FAILURE(app.pressQuit());
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.guard->question() || app.quits > 0; }, 60000));
    EXPECT_EQ(app.quits, 1) << "asked about a run the header does not count";
    finishing.set_value(ended);
}

// The end of the desktop session asks about a run as a Quit does: Cancel
// cancels the logout and the run goes on; once the session's end was allowed
// the run goes on until the application ends with it, then stops saying why.
// A session that allows no question ends it the same way.
TEST(QuitTest, TheSessionsEndAsksAboutARunAndItsRecordSaysWhy) {
    for (const bool mayAsk : {true, false}) {
        SCOPED_TRACE(mayAsk ? "a session that asks" : "a session that allows no question");
        Started app;
        std::string runID;
        ASSERT_NO_FATAL_FAILURE(runID = startWaitingRun(app));

        if (mayAsk) {
            QString message;
            EXPECT_FALSE(app.endSession("confirm.cancel", &message));
            EXPECT_EQ(message,
                      "“Waits” is going. Ending the desktop session stops it, and its record "
                      "says it was stopped because the session ended.");
            EXPECT_TRUE(app.services().runs().isActive(runID));
            EXPECT_TRUE(app.endSession("confirm.confirm"));
        } else {
            EXPECT_TRUE(app.guard->commitSession(false));
        }
        EXPECT_TRUE(app.services().runs().isActive(runID))
            << "another program may cancel the logout";
        app.guard->applicationEnds();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.services().runs().isActive(runID); }, 30000));
        const auto record = app.services().store().run(runID);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->status, RunStatus::canceled);
        EXPECT_EQ(record->errorSummary, std::optional<std::string>(QuitGuard::kSessionEndReason));
        EXPECT_EQ(app.quits, 0);
    }
}

// The desktop session ends as the toolkit hears it from a session manager,
// which an application meets from its start, so in a process of its own:
// the run is asked about once, "Stop and end the session" is the answer for
// the window's close that follows, and the run's record says why it stopped.
TARQ_CHILD_BODY(sessionEndsWhileARunGoes) {
    tarq::test::PrivateSessionManager session;
    tarq::test::applyEnvironment({"SESSION_MANAGER=" + session.address()});
    int argc = 1;
    char name[] = "tarq";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    const auto fail = [](const std::string& why) {
        fmt::print("{}\n", why);
        return 1;
    };
    Started app;
    if (app.boot->state() != AppBoot::State::ready)
        return fail("the window did not start");
    app.guard =
        std::make_unique<QuitGuard>(*app.boot, app.window.get(), [] { QCoreApplication::quit(); });
    app.guard->setSessionSaveWait(std::chrono::minutes(2));
    app.guard->followSessionEnd(application);
    const std::string runID = startWaitingRun(app);
    if (!app.services().runs().isActive(runID))
        return fail("the run did not start");

    std::vector<QString> questions;
    QPointer<ui::ConfirmDialog> answered;
    QTimer answering;
    answering.setInterval(20);
    QObject::connect(&answering, &QTimer::timeout, [&] {
        auto* question = app.guard->question();
        if (!question || !question->isVisible() || question == answered)
            return;
        questions.push_back(question->findChild<QLabel*>("confirm.title")->text());
        if (questions.size() > 1)
            return QCoreApplication::exit(3);
        answered = question;
        question->findChild<QPushButton*>("confirm.confirm")->click();
    });
    answering.start();
    // A session that never ends the application fails here rather than hangs.
    QTimer::singleShot(std::chrono::minutes(3), [] { QCoreApplication::exit(4); });
    session.endSession();
    const int ended = QApplication::exec();
    const auto outcome = session.waitForAnswer(std::chrono::seconds(0));
    if (ended != 0 || questions.size() != 1 || !outcome.ended || outcome.interactions != 1) {
        QStringList asked(questions.begin(), questions.end());
        return fail(fmt::format("the application ended with {}; asked {}: {}; session ended: {}",
                                ended, questions.size(), asked.join(" / ").toStdString(),
                                outcome.ended));
    }
    if (questions.front() != "1 run is going")
        return fail("asked: " + questions.front().toStdString());
    if (!QTest::qWaitFor([&] { return !app.services().runs().isActive(runID); }, 60000))
        return fail("the run goes on after the application ended");
    const auto record = app.services().store().run(runID);
    if (!record || record->errorSummary != std::optional<std::string>(QuitGuard::kSessionEndReason))
        return fail("the run's record says: " +
                    (record ? record->errorSummary.value_or("nothing") : "there is no record"));
    return 0;
}

TEST(QuitTest, TheSessionsEndThroughTheToolkitAsksOnceAndEndsTheRunSayingWhy) {
    const auto child = tarq::test::runChild("sessionEndsWhileARunGoes");
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

TEST(QuitTest, DrawsTheQuestion) {
    ui::test::renderBoth("quit-question", {520, 220}, [] {
        auto* dialog = new ui::ConfirmDialog(quitQuestion("2 workflows and 1 script have unsaved changes"));
        dialog->setFixedSize(520, 220);
        return dialog;
    });
    ui::test::renderBoth("quit-question-shared", {520, 300}, [] {
        auto* dialog = new ui::ConfirmDialog(quitQuestion(
            "1 workflow has unsaved changes",
            {"“Tidy downloads” is edited in both Workflow Studio and Code Studio: Save all saves the Workflow "
             "Studio's edits and keeps the Code Studio's text as a draft for the next start."}));
        dialog->setFixedSize(520, 300);
        return dialog;
    });
    ui::test::renderBoth("quit-question-forms", {520, 240}, [] {
        auto* dialog = new ui::ConfirmDialog(
            quitQuestion("1 API key and 1 evaluation case have unsaved changes", {},
                         {"the Anthropic API key you pasted", "a new evaluation case"}));
        dialog->setFixedSize(520, 240);
        return dialog;
    });
    ui::test::renderBoth("quit-question-session-run", {520, 220}, [] {
        RunRecord run;
        run.title = "Tidy downloads";
        auto* dialog = new ui::ConfirmDialog(runsQuestion({run}, true));
        dialog->setFixedSize(520, 220);
        return dialog;
    });
}

} // namespace
} // namespace tarq::app
