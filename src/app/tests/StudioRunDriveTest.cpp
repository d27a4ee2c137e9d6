// The studio in the whole window, as a person meets it: an example installed
// from the gallery, again over itself, and run through the review each time
// while the run drawer follows. The window's layout passes (the canvas giving
// room to the drawer) run while the drawer's badges come and go.
#include "app/tests/StartedApp.h"

#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/tests/RunWhereabouts.h"
#include "features/workflow/studio/PermissionReviewSheet.h"
#include "features/workflow/studio/RunDrawer.h"
#include "features/workflow/studio/TemplateGallery.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/Background.h"
#include "ui/ConfirmDialog.h"

#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"

#include "core/PathResolver.h"
#include "core/UUID.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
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

namespace studio = features::workflow;

TEST(StudioRunDriveTest, RunsAnExampleInstalledAgainOverItselfWhileTheDrawerFollows) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        GTEST_SKIP() << "no Secret Service can be started here";
    // The example cleans ~/Downloads: the home is the test's own, and a
    // process fixes its home at the first use, so the test runs alone.
    tarq::test::TempDir temp;
    const auto home = temp / "home";
    std::filesystem::create_directories(home / "Downloads");
    std::ofstream(home / "Downloads" / "setup.zip") << "an installer";
    tarq::test::ScopedVariable scopedHome("HOME", home.string());
    if (PathResolver::shared().home() != home.string())
        GTEST_SKIP() << "the home was fixed before this test; run it alone";
    // The desktop's accessibility bridge is active in a person's session.
    QAccessible::setActive(true);
    tarq::test::PrivateKeyring keyring;
    tarq::test::LoopbackHTTPServer vendor;
    vendor.serveRoutes({{"/v1/models", [](const auto&) {
                             return tarq::test::ScriptedResponse::json(200, R"({"data":[{"id":"gpt-drive"}]})");
                         }}});
    fixtures::Start app(services::TARQPaths{temp / "data"}, "tarq-studio-drive-" + randomUUIDString(),
                        vendor.url("/v1"), std::make_shared<ui::ScriptedFilePanels>(), {1280, 800});
    app.chooseOpenAI("sk-drive-0123456789", "gpt-drive");
    settle();
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            dialog->reject();
    settle();
    app.model->setSection(ui::AppSection::workflows);
    studio::WorkflowStudioView* view = nullptr;
    ASSERT_TRUE(eventually([&] { return (view = app.root->findChild<studio::WorkflowStudioView*>()); }));
    auto& model = view->findChild<studio::StudioContent*>()->model();

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        model.setShowTemplates(true);
        QPointer<studio::TemplateGallery> gallery;
        QAbstractButton* use = nullptr;
        ASSERT_TRUE(eventually([&] {
            gallery = view->findChild<studio::TemplateGallery*>();
            use = gallery && gallery->isVisible()
                      ? gallery->findChild<QAbstractButton*>("workflow.templates.use.clean-downloads")
                      : nullptr;
            return use && use->isEnabled();
        })) << "the gallery shows the example";
        QTest::mouseClick(use, Qt::LeftButton);
        if (round > 0) {
            ASSERT_TRUE(eventually([&] { return gallery && gallery->replaceDialog(); })) << "asked to replace";
            QTest::mouseClick(gallery->replaceDialog()->confirmButton(), Qt::LeftButton);
        }
        ASSERT_TRUE(eventually([&] {
            return !model.showTemplates() && model.workflowID() == std::optional<std::string>("clean-downloads") &&
                   !model.isBusy();
        })) << "installed";
        auto* run = view->findChild<QToolButton*>("workflow.run.run");
        ASSERT_TRUE(eventually([&] { return run->isEnabled(); }));
        const auto before = model.activeRunID();
        QTest::mouseClick(run, Qt::LeftButton);
        if (round == 0) {
            QPushButton* accept = nullptr;
            ASSERT_TRUE(eventually([&] {
                auto* sheet = view->findChild<studio::PermissionReviewSheet*>();
                accept = sheet && sheet->isVisible() ? sheet->findChild<QPushButton*>("workflow.review.accept") : nullptr;
                return accept && accept->isVisible() && accept->isEnabled();
            })) << "the review is ready";
            QTest::mouseClick(accept, Qt::LeftButton);
        }
        ASSERT_TRUE(eventually([&] { return model.activeRunID() && model.activeRunID() != before; }));
        // Its move is refused, so nothing in this HOME moves.
        ASSERT_TRUE(eventually(
            [&] {
                features::workflow::test::answerInDrawer(*view, "approval.deny");
                return model.runOutcome() && !model.runHandle();
            },
            120000))
            << "the run ends; " << features::workflow::test::whereabouts(model);
        EXPECT_NE(view->findChild<studio::RunDrawer*>(), nullptr);
        settle();
    }
    EXPECT_TRUE(std::filesystem::exists(home / "Downloads" / "setup.zip")) << "a refused move moves nothing";
}

} // namespace
} // namespace tarq::app
