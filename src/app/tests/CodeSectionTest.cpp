#include "app/RootView.h"

#include "app/tests/MinimumWidth.h"
#include "app/tests/ShellFixture.h"
#include "app/tests/StartedApp.h"

#include "ui/Background.h"
#include "ui/SegmentedControl.h"
#include "ui/Theme.h"
#include "ui/tests/WindowActivation.h"

#include "features/code/console/ConsoleBuffer.h"
#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/editor/CodeTextView.h"
#include "features/code/editor/EditorStyle.h"
#include "features/code/editor/FindBar.h"
#include "features/code/editor/GutterView.h"
#include "features/code/engine/SyntaxTheme.h"
#include "features/code/engine/WorkflowSnippets.h"
#include "features/code/scripts/ScriptWorkbenchModel.h"
#include "features/code/scripts/ScriptsTab.h"
#include "features/code/scripts/ScriptsView.h"
#include "features/code/source/WorkflowCodeView.h"
#include "features/code/studio/CodeStudioView.h"

#include "services/TARQServices.h"
#include "services/WorkflowService.h"
#include "workflow/document/WorkflowCodec.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/PrivateKeyring.h"

#include "core/UUID.h"

#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tarq::app {
namespace {

using features::code::codeStudioModelFor;

TEST(CodeSectionTest, WritesAndSavesAWorkflowThatOutlivesAVisitElsewhere) {
    fixtures::BootedShell shell;
    services::TARQServices* container = shell.services->container();
    ASSERT_NE(container, nullptr);
    ui::AppModel& model = *shell.model;
    {
        RootView root(model, shell.services.get(), {}, SidebarMemory{});
        root.resize(1320, 840);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        ASSERT_TRUE(ui::test::activate(root)) << "the window becomes active, so its shortcuts are live";
        model.setSection(ui::AppSection::code);
        ASSERT_EQ(root.screen()->objectName(), "code.studio");
        auto& source = codeStudioModelFor(model).workflow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return source.hasLoaded(); }, 30000));

        root.screen()->findChild<QMenu*>("code.workflow.newMenu")->actions().front()->trigger();
        auto* editor = root.screen()->findChild<features::code::CodeEditorContainer*>("code.workflow.editor");
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return editor->text() ==
                       QString::fromStdString(features::code::WorkflowSnippets::starter());
            },
            60000));
        editor->textView()->setFocus();
        editor->textView()->setSelectedRange({editor->textView()->textLength(), 0});
        QTest::keyClicks(editor->textView(), "    - id: later");
        QTest::keyClick(editor->textView(), Qt::Key_Return);
        QTest::keyClicks(editor->textView(), "set: {done: true}");
        QTest::keyClick(editor->textView(), Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return source.storedVersion() == 1 && !source.isSaving(); }, 30000));
        EXPECT_EQ(source.notice()->text, "Saved version 1.");
        EXPECT_EQ(model.selectedWorkflowID(), "new-workflow");

        // Unsaved text survives a visit to another section.
        QTest::keyClick(editor->textView(), Qt::Key_Return);
        const QString edited = source.text();
        ASSERT_TRUE(source.isDirty());
        model.setSection(ui::AppSection::runs);
        model.setSection(ui::AppSection::code);
        auto* again = root.screen()->findChild<features::code::CodeEditorContainer*>("code.workflow.editor");
        ASSERT_NE(again, nullptr);
        EXPECT_NE(again, editor);
        EXPECT_EQ(again->text(), edited);
        ui::backgroundPool().waitForDone();
    }
}

// The Scripts tab as a person uses it: Bash chosen, a template, Run, the
// approval answered on its card, the output in the console and the finished
// status; the buffer is still there after a visit to the Workflows tab.
// The colour `widget` paints at `point`, as a person sees it.
std::string shownAt(QWidget* widget, QPoint point) {
    return widget->grab().toImage().pixelColor(point).name().toStdString();
}

// Both tabs' editors, their gutters and find bars, and the scripts' console
// take the appearance's colours, switched while they show in the window, not
// the light palette the window's style sheet left on their viewports.
TEST(CodeSectionTest, TheEditorsFollowALiveAppearanceSwitch) {
    using features::code::currentColor;
    using features::code::SyntaxTheme;
    fixtures::BootedShell shell;
    ui::AppModel& model = *shell.model;
    auto& appearance = ui::AppearanceState::shared();
    appearance.setAppearance(ui::Appearance::light);
    {
        RootView root(model, shell.services.get(), {}, SidebarMemory{});
        root.resize(1320, 900);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        model.setSection(ui::AppSection::code);
        ASSERT_EQ(root.screen()->objectName(), "code.studio");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return codeStudioModelFor(model).workflow().hasLoaded(); }, 30000));
        root.screen()->findChild<QMenu*>("code.workflow.newMenu")->actions().front()->trigger();
        const auto expectFollows = [&](features::code::CodeEditorContainer* editor,
                                       const std::string& tab) {
            editor->showFind(false);
            QWidget* port = editor->textView()->viewport();
            QWidget* gutter = editor->gutter();
            QWidget* find = editor->findBar();
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return port->isVisible() && find->isVisible(); }, 60000))
                << tab;
            for (const ui::Appearance look : {ui::Appearance::dark, ui::Appearance::light}) {
                appearance.setAppearance(look);
                QCoreApplication::processEvents();
                const std::string shape =
                    tab + (look == ui::Appearance::dark ? " in dark" : " in light");
                // Below the last line, at the right, where no text reaches.
                EXPECT_EQ(shownAt(port, {port->width() - 3, port->height() - 3}),
                          currentColor(SyntaxTheme::background()).name().toStdString())
                    << shape;
                EXPECT_EQ(shownAt(gutter, {2, gutter->height() - 3}),
                          currentColor(SyntaxTheme::gutterBackground()).name().toStdString())
                    << shape;
                EXPECT_EQ(shownAt(find, {2, 2}),
                          ui::Theme::surfaceRaised().current().name().toStdString())
                    << shape;
            }
        };
        auto* workflow =
            root.screen()->findChild<features::code::CodeEditorContainer*>("code.workflow.editor");
        ASSERT_NE(workflow, nullptr);
        expectFollows(workflow, "the workflow's editor");

        QTest::mouseClick(root.screen()->findChild<ui::SegmentedControl*>("code.tab")->button(1),
                          Qt::LeftButton);
        features::code::ScriptsView* scripts = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (scripts = root.screen()->findChild<features::code::ScriptsView*>()); },
            60000));
        expectFollows(scripts->editor(), "the script's editor");
        auto* console = scripts->findChild<QPlainTextEdit*>("code.console.text");
        ASSERT_NE(console, nullptr);
        for (const ui::Appearance look : {ui::Appearance::dark, ui::Appearance::light}) {
            appearance.setAppearance(look);
            QCoreApplication::processEvents();
            QWidget* port = console->viewport();
            EXPECT_EQ(shownAt(port, {port->width() - 3, 3}),
                      ui::Theme::surface().current().name().toStdString())
                << "the console" << (look == ui::Appearance::dark ? " in dark" : " in light");
        }
    }
    ui::backgroundPool().waitForDone();
}

TEST(CodeSectionTest, RunsAScriptTemplateAndShowsItsOutputAndStatus) {
    fixtures::BootedShell shell;
    services::TARQServices* container = shell.services->container();
    ASSERT_NE(container, nullptr);
    ui::AppModel& model = *shell.model;
    RootView root(model, shell.services.get(), {}, SidebarMemory{});
    root.resize(1320, 900);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    // Started as the app starts it, so approvals reach the screens.
    QSignalSpy started(&model, &ui::AppModel::started);
    model.start();
    ASSERT_TRUE(started.count() > 0 || started.wait(30000));
    model.setSection(ui::AppSection::code);
    ASSERT_EQ(root.screen()->objectName(), "code.studio");
    auto* tabs = root.screen()->findChild<ui::SegmentedControl*>("code.tab");
    QTest::mouseClick(tabs->button(1), Qt::LeftButton);
    features::code::ScriptsView* scripts = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (scripts = root.screen()->findChild<features::code::ScriptsView*>()); },
        60000));
    auto& workbench = features::code::scriptWorkbenchFor(codeStudioModelFor(model));

    // Bash, by the keyboard as a person picks from a closed combo box.
    auto* language = scripts->findChild<QComboBox*>("code.script.language");
    language->setFocus();
    const int bash = language->findData(static_cast<int>(features::code::WorkbenchLanguage::bash));
    while (language->currentIndex() != bash)
        QTest::keyClick(language, language->currentIndex() > bash ? Qt::Key_Up : Qt::Key_Down);
    ASSERT_EQ(workbench.language(), features::code::WorkbenchLanguage::bash);

    auto* templates = scripts->findChild<QToolButton*>("code.script.templates")->menu();
    QAction* listFolder = nullptr;
    for (QAction* action : templates->actions())
        if (action->text() == "List the working folder")
            listFolder = action;
    ASSERT_NE(listFolder, nullptr);
    listFolder->trigger();
    ASSERT_TRUE(scripts->editor()->text().contains("echo \"Working in $(pwd)\""));
    EXPECT_EQ(workbench.text(), scripts->editor()->text());

    QTest::mouseClick(scripts->findChild<QPushButton*>("code.script.run"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return workbench.isRunning(); }, 60000));
    // The waiting run has one card in the whole window, in the Scripts tab,
    // shown at its size: no second one in the attention panel, and no Allow
    // once or Deny of a card nobody sees.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.pendingApprovals().empty() || !workbench.isRunning(); }, 60000));
    ASSERT_FALSE(model.pendingApprovals().empty()) << "the script ran without asking";
    {
        const auto onScreen = [](QWidget* widget) { return widget->isVisible() && !widget->visibleRegion().isEmpty(); };
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                auto* allow = scripts->findChild<QPushButton*>("approval.allowOnce");
                return allow && onScreen(allow);
            },
            60000))
            << "the Scripts tab's Allow once has no room on screen";
        for (const char* name : {"approval.allowOnce", "approval.deny"}) {
            const auto buttons = root.findChildren<QPushButton*>(name);
            ASSERT_EQ(buttons.size(), 1) << name;
            EXPECT_TRUE(scripts->isAncestorOf(buttons.front())) << name;
            EXPECT_TRUE(onScreen(buttons.front())) << name;
        }
        EXPECT_GT(scripts->findChild<QWidget*>("code.script.approvals")->height(), 0);
        EXPECT_FALSE(root.findChild<QWidget*>("app.attention")->isVisible());
    }
    // Any approval the run waits for is answered on its card.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (auto* allow = scripts->findChild<QPushButton*>("approval.allowOnce"); allow && allow->isVisible())
                QTest::mouseClick(allow, Qt::LeftButton);
            return !workbench.isRunning();
        },
        60000));
    ASSERT_TRUE(workbench.last());
    EXPECT_EQ(workbench.last()->status, RunStatus::succeeded) << workbench.last()->message;
    const auto& lines = codeStudioModelFor(model).console().lines();
    EXPECT_TRUE(std::ranges::any_of(lines, [](const auto& line) { return line.text.startsWith("Working in "); }));
    auto* badge = scripts->findChild<QWidget*>("code.script.badge");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (badge = scripts->findChild<QWidget*>("code.script.badge")) &&
                   badge->isVisible();
        },
        60000));
    EXPECT_TRUE(scripts->findChild<QWidget*>("code.script.openRun")->isVisible());
    EXPECT_FALSE(scripts->findChild<QWidget*>("code.script.stop")->isVisible());

    // Workflows and back: the buffer is the one that ran.
    const QString ran = workbench.text();
    QTest::mouseClick(tabs->button(0), Qt::LeftButton);
    QTest::mouseClick(tabs->button(1), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (scripts = root.screen()->findChild<features::code::ScriptsView*>()); },
        60000));
    EXPECT_EQ(scripts->editor()->text(), ran);
    ui::backgroundPool().waitForDone();
}

// A Bash script waiting for its approval, in the window as it opens and at
// its smallest: the editor keeps a few lines to read, and the card's Deny
// and Allow once stand whole in the part of the screen one sees.
TEST(CodeSectionTest, AScriptWaitingForApprovalKeepsTheEditorReadableAndItsCardWhole) {
    fixtures::BootedShell shell;
    ui::AppModel& model = *shell.model;
    RootView root(model, shell.services.get(), {}, SidebarMemory{});
    // As in the main window, whose own minimum holds however much its content asks.
    root.setMinimumSize(fixtures::kMinimumContent);
    root.resize(1280, 800 - 24);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    QSignalSpy started(&model, &ui::AppModel::started);
    model.start();
    ASSERT_TRUE(started.count() > 0 || started.wait(30000));
    model.setSection(ui::AppSection::code);
    QTest::mouseClick(root.screen()->findChild<ui::SegmentedControl*>("code.tab")->button(1), Qt::LeftButton);
    features::code::ScriptsView* scripts = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (scripts = root.screen()->findChild<features::code::ScriptsView*>()); },
        60000));
    auto& workbench = features::code::scriptWorkbenchFor(codeStudioModelFor(model));
    workbench.setLanguage(features::code::WorkbenchLanguage::bash);
    for (QAction* action : scripts->findChild<QToolButton*>("code.script.templates")->menu()->actions())
        if (action->text() == "List the working folder")
            action->trigger();
    QTest::mouseClick(scripts->findChild<QPushButton*>("code.script.run"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scripts->findChild<QPushButton*>("approval.deny") || (workbench.last() && !workbench.isRunning()); }, 60000));
    ASSERT_NE(scripts->findChild<QPushButton*>("approval.deny"), nullptr) << "the script ran without asking";

    for (const QSize size : {QSize(1280, 800 - 24), fixtures::kMinimumContent}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        root.resize(size);
        // A nested layout learns of a changed size one posted request per level.
        for (int level = 0; level < 12; ++level) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        ASSERT_EQ(root.size(), size);
        fixtures::shootLive(root, "code-scripts-approval-" + std::to_string(size.height()));
        auto* text = scripts->editor()->textView();
        EXPECT_GE(text->height(), 5 * text->fontMetrics().lineSpacing()) << "five lines of the script at least";
        for (const char* name : {"approval.deny", "approval.allowOnce"}) {
            auto* button = scripts->findChild<QPushButton*>(name);
            EXPECT_GE(button->height(), button->sizeHint().height()) << name;
            EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect()) << name << " is cut or out of sight";
        }
    }
    // Behind the card's rounded corners is the studio's canvas in either
    // appearance, switched while the card shows.
    auto& appearance = ui::AppearanceState::shared();
    const auto* approvals = scripts->findChild<QScrollArea*>("code.script.approvals");
    ASSERT_NE(approvals, nullptr);
    for (const ui::Appearance look : {ui::Appearance::dark, ui::Appearance::light}) {
        appearance.setAppearance(look);
        QCoreApplication::processEvents();
        const QPoint corner = approvals->viewport()->mapTo(&root, QPoint(0, 0));
        EXPECT_EQ(
            root.grab(QRect(corner, QSize(1, 1))).toImage().pixelColor(0, 0).name().toStdString(),
            ui::Theme::canvas().current().name().toStdString())
            << (look == ui::Appearance::dark ? "in dark" : "in light");
    }
    QTest::mouseClick(scripts->findChild<QPushButton*>("approval.deny"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !workbench.isRunning(); }, 60000));
    ui::backgroundPool().waitForDone();
}

// The code assistant in the running application's Code section, over the
// loopback vendor: Generate streams an answer, the review's Accept replaces
// the Scripts buffer, Ctrl+Z restores it, and the buffer outlives a visit to
// the Workflows tab.
TEST(CodeSectionTest, TheAssistantsProposalIsAcceptedAndUndoneInTheScriptsTab) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        GTEST_SKIP() << "no Secret Service can be started here";
    tarq::test::PrivateKeyring keyring;
    tarq::test::TempDir temp;
    tarq::test::LoopbackHTTPServer vendor;
    vendor.setHandler([](const tarq::test::RecordedRequest&) {
        using namespace tarq::test;
        return streamOf({textChunk("Here it is:\n```python\nprint('hello from the assistant')\n```\nIt prints once."),
                         finishChunk("stop"), usageChunk(usageOf(1000, 600))});
    });
    fixtures::Start started(services::TARQPaths{temp / "data"}, "tarq-code-" + randomUUIDString(), vendor.url("/v1"), nullptr,
                        {1320, 860});
    started.chooseOpenAI("sk-code-0123456789abcdef", "gpt-code");
    started.model->setSection(ui::AppSection::code);
    QWidget* screen = started.root->screen();
    ASSERT_EQ(screen->objectName(), "code.studio");
    const auto scripts = [&] { return screen->findChild<features::code::ScriptsView*>(); };
    auto* tabs = screen->findChild<ui::SegmentedControl*>("code.tab");
    QTest::mouseClick(tabs->button(1), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scripts() != nullptr; }, 60000));
    const QString before = scripts()->editor()->text();

    QTest::mouseClick(screen->findChild<QToolButton*>("code.assistant.toggle"), Qt::LeftButton);
    auto* prompt = screen->findChild<QPlainTextEdit*>("code.assistant.prompt");
    ASSERT_NE(prompt, nullptr);
    prompt->setFocus();
    QTest::keyClicks(prompt, "print a greeting");
    QTest::mouseClick(screen->findChild<QPushButton*>("code.assistant.generate"), Qt::LeftButton);
    auto* review = screen->findChild<QPushButton*>("code.assistant.review");
    ASSERT_TRUE(QTest::qWaitFor([&] { return review->isVisible(); }, 30000));
    EXPECT_TRUE(screen->findChild<QPlainTextEdit*>("code.assistant.answer")->toPlainText().endsWith("It prints once."));

    QTest::mouseClick(review, Qt::LeftButton);
    QPushButton* accept = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (accept = screen->findChild<QPushButton*>("code.diff.accept")); }, 60000));
    QTest::mouseClick(accept, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scripts() && scripts()->isVisible(); }, 60000));
    EXPECT_EQ(scripts()->editor()->text(), "print('hello from the assistant')\n");

    auto* text = scripts()->editor()->textView();
    text->setFocus();
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(scripts()->editor()->text(), before);
    features::code::codeStudioModelFor(*started.model).scripts().editor().redo();

    QTest::mouseClick(tabs->button(0), Qt::LeftButton);
    QTest::mouseClick(tabs->button(1), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return scripts() && scripts()->isVisible() &&
                   scripts()->editor()->text() == "print('hello from the assistant')\n";
        },
        60000));
}

// A workflow opened from the Workflows section and edited in the Code
// Studio, then + › Blank workflow › Discard changes: the blank workflow asked
// for is in the editor, not "No workflow is open".
TEST(CodeSectionTest, DiscardingForABlankWorkflowOpensTheBlankWorkflow) {
    fixtures::BootedShell shell;
    services::TARQServices* container = shell.services->container();
    ASSERT_NE(container, nullptr);
    container->workflows().save(features::code::WorkflowSnippets::starter(),
                                workflow::WorkflowFormat::yaml, "stored");
    ui::AppModel& model = *shell.model;
    RootView root(model, shell.services.get(), {}, SidebarMemory{});
    root.resize(1280, 800);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    ASSERT_TRUE(ui::test::activate(root));
    QSignalSpy started(&model, &ui::AppModel::started);
    model.start();
    ASSERT_TRUE(started.count() > 0 || started.wait(30000));
    model.setSelectedWorkflowID("new-workflow");
    model.setSection(ui::AppSection::workflows);
    model.setSection(ui::AppSection::code);
    auto& source = codeStudioModelFor(model).workflow();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return source.openID() == std::optional<std::string>("new-workflow") &&
                   !source.isValidating();
        },
        30000));
    auto* editor =
        root.screen()->findChild<features::code::CodeEditorContainer*>("code.workflow.editor");
    ASSERT_NE(editor, nullptr);
    editor->textView()->setFocus();
    editor->textView()->setSelectedRange({editor->textView()->textLength(), 0});
    QTest::keyClicks(editor->textView(), "# mine");
    ASSERT_TRUE(source.isDirty());

    root.screen()->findChild<QMenu*>("code.workflow.newMenu")->actions().front()->trigger();
    QDialog* discard = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (discard = fixtures::shownDialog("code.workflow.discard")); }, 60000));
    QTest::mouseClick(discard->findChild<QPushButton*>("confirm.confirm"), Qt::LeftButton);
    const QString starter = QString::fromStdString(features::code::WorkflowSnippets::starter());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return source.isUntitled() && !source.text().isEmpty(); }, 60000))
        << "open: " << source.openID().value_or("none")
        << ", text: " << source.text().toStdString();
    fixtures::settle();
    EXPECT_TRUE(source.isUntitled());
    EXPECT_TRUE(source.text().contains("id: new-workflow-2")) << source.text().toStdString();
    EXPECT_TRUE(editor->isVisible());
    auto* empty = root.screen()->findChild<QWidget*>("code.workflow.empty");
    EXPECT_FALSE(empty && empty->isVisible()) << "“No workflow is open” shown";
}

} // namespace
} // namespace tarq::app
