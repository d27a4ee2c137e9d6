#include "app/RootView.h"

#include "app/tests/ShellFixture.h"

#include "ui/SegmentedControl.h"

#include "features/code/console/ConsoleBuffer.h"
#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/engine/WorkflowSnippets.h"
#include "features/code/scripts/ScriptWorkbenchModel.h"
#include "features/code/scripts/ScriptsTab.h"
#include "features/code/scripts/ScriptsView.h"
#include "features/code/source/WorkflowCodeView.h"
#include "features/code/studio/CodeStudioView.h"

#include "services/TARQServices.h"

#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QThreadPool>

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
        root.activateWindow();
        if (!QTest::qWaitForWindowActive(&root, 5000))
            GTEST_SKIP() << "the window could not become active on this display, so its shortcuts are not live";
        model.setSection(ui::AppSection::code);
        ASSERT_EQ(root.screen()->objectName(), "code.studio");
        auto& source = codeStudioModelFor(model).workflow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return source.hasLoaded(); }, 30000));

        root.screen()->findChild<QMenu*>("code.workflow.newMenu")->actions().front()->trigger();
        auto* editor = root.screen()->findChild<features::code::CodeEditorContainer*>("code.workflow.editor");
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor->text() == QString::fromStdString(features::code::WorkflowSnippets::starter()); }, 5000));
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
        QThreadPool::globalInstance()->waitForDone();
    }
}

// The Scripts tab as a person uses it: Bash chosen, a template, Run, the
// approval answered on its card, the output in the console and the finished
// status; the buffer is still there after a visit to the Workflows tab.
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return (scripts = root.screen()->findChild<features::code::ScriptsView*>()); }, 10000));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return workbench.isRunning(); }, 10000));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return (badge = scripts->findChild<QWidget*>("code.script.badge")) && badge->isVisible(); }, 5000));
    EXPECT_TRUE(scripts->findChild<QWidget*>("code.script.openRun")->isVisible());
    EXPECT_FALSE(scripts->findChild<QWidget*>("code.script.stop")->isVisible());

    // Workflows and back: the buffer is the one that ran.
    const QString ran = workbench.text();
    QTest::mouseClick(tabs->button(0), Qt::LeftButton);
    QTest::mouseClick(tabs->button(1), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return (scripts = root.screen()->findChild<features::code::ScriptsView*>()); }, 10000));
    EXPECT_EQ(scripts->editor()->text(), ran);
    QThreadPool::globalInstance()->waitForDone();
}

} // namespace
} // namespace tarq::app
