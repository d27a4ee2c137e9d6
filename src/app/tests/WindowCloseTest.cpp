// The window may close at any moment: while every section's loads are under
// way, or while the agent, an agent's evaluation or the code assistant is
// still streaming its answer. Whatever is in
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

#include "features/agents/AgentEvaluation.h"
#include "features/agents/tests/AgentsFixture.h"

#include "ui/Background.h"
#include "ui/SegmentedControl.h"

#include "persistence/TARQStore.h"
#include "services/ProviderHub.h"
#include "services/RunManager.h"
#include "services/StoreAgentDirectory.h"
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
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>

namespace tarq::app {
namespace {

using ui::AppSection;

// Every answer of the vendor starts, then pauses far longer than any test;
// `streaming` turns true once a request has reached it.
void serveStalledAnswers(tarq::test::LoopbackHTTPServer& vendor, std::atomic<bool>& streaming) {
    vendor.serveRoutes({
        {"/v1/chat/completions",
         [&streaming](const tarq::test::RecordedRequest&) {
             streaming = true;
             auto response = tarq::test::ScriptedResponse::eventStream(
                 {tarq::test::sse({tarq::test::textChunk("Looking at")})});
             response.part(tarq::test::sse({tarq::test::textChunk(" your folder")}), std::chrono::minutes(10));
             return response;
         }},
    });
}

// The started application over a stalled loopback vendor, its key stored
// and its model the default, in a private keyring.
struct StalledVendorClose : testing::Test {
    std::optional<tarq::test::PrivateKeyring> keyring;
    tarq::test::TempDir temp;
    tarq::test::LoopbackHTTPServer vendor;
    std::atomic<bool> streaming = false; // set on the server's thread
    std::unique_ptr<fixtures::Start> close;

    void SetUp() override {
        if (!tarq::test::PrivateKeyring::isAvailable())
            GTEST_SKIP() << "no Secret Service can be started here";
        keyring.emplace();
        serveStalledAnswers(vendor, streaming);
        close = std::make_unique<fixtures::Start>(services::TARQPaths{temp / "data"}, "tarq-close-" + randomUUIDString(),
                                                  vendor.url("/v1"), nullptr);
        close->chooseOpenAI("sk-close-0123456789abcdef", "gpt-close");
    }
    // The window, its state, then the services: what is in flight meets the
    // closing window, never the other way round.
    void TearDown() override { close.reset(); }

    template <class T = QWidget> T* waitFor(const QString& name) {
        T* found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                found = close->root->screen()->findChild<T*>(name);
                return found && found->isVisible() && found->isEnabled();
            },
            30000))
            << name.toStdString();
        return found;
    }
};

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
    ui::backgroundPool().waitForDone();
    QCoreApplication::processEvents();
    shell.model.reset();
    QCoreApplication::processEvents();
}

TEST_F(StalledVendorClose, ClosingWhileTheAgentStreamsItsAnswerEndsCleanly) {
    close->model->setSection(AppSection::chat);
    auto* composer = close->root->screen()->findChild<QPlainTextEdit*>("chat.composer");
    ASSERT_NE(composer, nullptr);
    composer->setFocus();
    QTest::keyClicks(composer, "What is in my folder?");
    QTest::keyClick(composer, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return streaming.load() && !close->model->activeRuns().empty(); }, 30000));
}

TEST_F(StalledVendorClose, ClosingWhileAnAgentIsEvaluatedEndsCleanly) {
    auto profile = features::agents::test::profileNamed("eval-bot", "Eval bot");
    profile.model = ModelRef{ProviderID::openai(), "gpt-close"};
    close->container->agents().save(profile);
    const auto workspace = temp / "work";
    std::filesystem::create_directories(workspace);
    close->container->store().put(
        features::agents::AgentEvalProfile{"eval-bot", {{"case-1", "Look at the folder", workspace.string(), {}}}, {}},
        "agent-evals", "eval-bot");

    close->model->setSection(AppSection::agents);
    auto* row = waitFor("agents.row.Eval bot");
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    auto* run = waitFor<QAbstractButton>("agents.eval.run");
    ASSERT_NE(run, nullptr);
    QTest::mouseClick(run, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return streaming.load(); }, 30000)) << "the case's run reached the vendor";
    close->root.reset();
    EXPECT_TRUE(ui::backgroundPool().waitForDone(30000)) << "the case's run ends with the window";
}

TEST_F(StalledVendorClose, ClosingWhileTheCodeAssistantStreamsEndsCleanly) {
    close->model->setSection(AppSection::code);
    auto* tabs = close->root->screen()->findChild<ui::SegmentedControl*>("code.tab");
    ASSERT_NE(tabs, nullptr);
    QTest::mouseClick(tabs->button(1), Qt::LeftButton);
    auto* toggle = waitFor<QAbstractButton>("code.assistant.toggle");
    ASSERT_NE(toggle, nullptr);
    QTest::mouseClick(toggle, Qt::LeftButton);
    auto* prompt = waitFor<QPlainTextEdit>("code.assistant.prompt");
    ASSERT_NE(prompt, nullptr);
    prompt->setFocus();
    QTest::keyClicks(prompt, "print a greeting");
    auto* generate = waitFor<QAbstractButton>("code.assistant.generate");
    ASSERT_NE(generate, nullptr);
    QTest::mouseClick(generate, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return streaming.load(); }, 30000)) << "the request reached the vendor";
    // The first words on screen: the answer is mid-stream when the window goes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* answer = close->root->screen()->findChild<QPlainTextEdit*>("code.assistant.answer");
            return answer && answer->toPlainText().contains("Looking at");
        },
        30000));
    close->root.reset();
    EXPECT_FALSE(features::code::codeStudioModelFor(*close->model).assistant().isRunning());
    EXPECT_TRUE(ui::backgroundPool().waitForDone(30000)) << "the stream ends with the window";
}

} // namespace
} // namespace tarq::app
