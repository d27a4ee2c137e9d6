// The window may close at any moment: while every section's loads are under
// way, or while the agent is still streaming its answer. Whatever is in
// flight then ends without reaching the destroyed screens, and the services
// go last. Run under the address sanitizer, a result landing on a destroyed
// object or a leaked model fails the run.
#include "app/RootView.h"
#include "app/tests/ShellFixture.h"
#include "app/tests/StartedApp.h"
#include "app/tests/TestShellServices.h"

#include "features/code/engine/WorkflowSnippets.h"
#include "features/code/studio/CodeStudioModel.h"
#include "features/code/studio/CodeStudioView.h"

#include "persistence/TARQStore.h"
#include "services/ProviderHub.h"
#include "services/RunManager.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/PrivateKeyring.h"

#include "core/UUID.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

namespace tarq::app {
namespace {

using ui::AppSection;

TEST(WindowCloseTest, ClosingWhileEverySectionLoadsEndsCleanly) {
    fixtures::BootedShell shell;
    services::TARQServices* container = shell.services->container();
    ASSERT_NE(container, nullptr);
    for (int index = 0; index < 300; ++index)
        container->store().saveRun(fixtures::makeRun("run-" + std::to_string(index), "Run " + std::to_string(index),
                                                     index % 7 ? RunStatus::succeeded : RunStatus::failed));
    container->workflows().save(features::code::WorkflowSnippets::starter(), workflow::WorkflowFormat::yaml, "stored");
    ui::AppModel& model = *shell.model;
    model.start();

    auto root = std::make_unique<RootView>(model, shell.services.get(), BackgroundAgentControl{}, SidebarMemory{});
    root->resize(1280, 800);
    root->show();
    // Each section once, then the ones whose models outlive their screens
    // again, leaving every load it started in flight.
    for (const AppSection section : ui::kAllSections) {
        model.setSection(section);
        QCoreApplication::processEvents();
    }
    model.setSection(AppSection::code);
    features::code::codeStudioModelFor(model).setTab(features::code::CodeStudioModel::Tab::scripts);
    for (const AppSection section : {AppSection::workflows, AppSection::learn, AppSection::runs})
        model.setSection(section);
    const QPointer<QWidget> screen = root->screen();

    root.reset();
    EXPECT_TRUE(screen.isNull()) << "the screen goes with the window";
    // Results coming back now find no screen to land on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    shell.model.reset();
    QCoreApplication::processEvents();
}

TEST(WindowCloseTest, ClosingWhileTheAgentStreamsItsAnswerEndsCleanly) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        GTEST_SKIP() << "no Secret Service can be started here";
    tarq::test::PrivateKeyring keyring;
    tarq::test::TempDir temp;
    tarq::test::LoopbackHTTPServer vendor;
    std::atomic<bool> streaming = false; // set on the server's thread
    vendor.serveRoutes({
        {"/v1/chat/completions",
         [&streaming](const tarq::test::RecordedRequest&) {
             streaming = true;
             // The first words, then a pause far longer than the test.
             auto response = tarq::test::ScriptedResponse::eventStream(
                 {tarq::test::sse({tarq::test::textChunk("Looking at")})});
             response.part(tarq::test::sse({tarq::test::textChunk(" your folder")}), std::chrono::minutes(10));
             return response;
         }},
    });
    auto close = std::make_unique<fixtures::Start>(services::TARQPaths{temp / "data"}, "tarq-close-" + randomUUIDString(),
                                                   vendor.url("/v1"), nullptr);
    close->container->providers().setKey("sk-close-0123456789abcdef", ProviderID::openai());
    close->model->setShowOnboarding(false);
    close->model->editSettings([](services::AppSettings& settings) {
        settings.defaultModel = ModelRef{ProviderID::openai(), "gpt-close"};
        settings.onboardingCompleted = true;
    });
    close->model->saveSettings();
    close->model->refreshShared();
    close->model->setSection(AppSection::chat);
    auto* composer = close->root->screen()->findChild<QPlainTextEdit*>("chat.composer");
    ASSERT_NE(composer, nullptr);
    composer->setFocus();
    QTest::keyClicks(composer, "What is in my folder?");
    QTest::keyClick(composer, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return streaming.load() && !close->model->activeRuns().empty(); }, 30000));

    close.reset(); // the window, its state, then the services, with the answer mid-stream
    SUCCEED();
}

} // namespace
} // namespace tarq::app
