#include "app/RootView.h"

#include "app/tests/ShellFixture.h"

#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/engine/WorkflowSnippets.h"
#include "features/code/source/WorkflowCodeView.h"
#include "features/code/studio/CodeStudioView.h"

#include "services/TARQServices.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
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

} // namespace
} // namespace tarq::app
