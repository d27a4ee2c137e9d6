#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/editor/CodeTextView.h"
#include "features/code/scripts/ScriptsTab.h"
#include "features/code/scripts/ScriptsView.h"
#include "features/code/studio/CodeStudioModel.h"
#include "features/code/studio/CodeStudioView.h"
#include "features/code/tests/ScriptsFixture.h"

#include "ui/AppModel.h"
#include "ui/PreviewEnvironment.h"

namespace tarq::features::code {
namespace {

using ScriptsTabTest = test::ScriptsFixture;

// The tab is built anew on each visit; its buffers live in the studio's model.
TEST_F(ScriptsTabTest, TheStudioShowsTheScriptsTabAndKeepsItsBuffers) {
    auto app = ui::PreviewEnvironment::make(services, false);
    installScriptsTab();
    CodeStudioModel studio;
    CodeStudioView view(studio, *app, *services);
    view.resize(1100, 800);
    view.show();
    studio.setTab(CodeStudioModel::Tab::scripts);
    ScriptsView* tab = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (tab = view.findChild<ScriptsView*>()) != nullptr; }, 60000));
    EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("code.script.placeholder")));
    tab->editor()->textView()->setFocus();
    QTest::keyClicks(tab->editor()->textView(), "echo kept ");
    studio.setTab(CodeStudioModel::Tab::workflows);
    studio.setTab(CodeStudioModel::Tab::scripts);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the old screen goes
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (tab = view.findChild<ScriptsView*>()) != nullptr; }, 60000));
    EXPECT_EQ(view.findChildren<ScriptsView*>().size(), 1);
    EXPECT_TRUE(tab->editor()->text().contains("echo kept"));
    EXPECT_EQ(&scriptWorkbenchFor(studio), &scriptWorkbenchFor(studio));

    // An accepted proposal lands in the editor as one undoable edit.
    scriptWorkbenchFor(studio).apply(scriptWorkbenchFor(studio).language(), "echo proposed\n");
    EXPECT_EQ(tab->editor()->text(), "echo proposed\n");
    EXPECT_EQ(scriptWorkbenchFor(studio).text(), "echo proposed\n");
    tab->editor()->textView()->undo();
    EXPECT_TRUE(tab->editor()->text().contains("echo kept")) << tab->editor()->text().toStdString();
}

} // namespace
} // namespace tarq::features::code
