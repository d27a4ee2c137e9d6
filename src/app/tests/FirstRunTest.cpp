// A person with nothing set up reaches a working agent through the screens
// alone: the welcome wizard opens over the window, takes a key, tests it
// against the vendor, offers the vendor's models, a workspace and a mode, and
// once finished the chat's first request runs the real agent against that
// vendor. Started again over the same data folder, the app shows no wizard.
// Nothing is faked but the vendor (a loopback server) and the file picker.
#include "app/RootView.h"
#include "app/ShellServices.h"
#include "app/tests/StartedApp.h"

#include "features/chat/ChatCards.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/SegmentedControl.h"
#include "ui/manage/FilePanels.h"

#include "services/ProviderHub.h"
#include "services/RunManager.h"
#include "services/TARQServices.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TempDir.h"

#include "core/UUID.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>

namespace tarq::app {
namespace {

bool eventually(const std::function<bool()>& condition, int timeoutMs = 30000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

QDialog* shownWizard() {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget);
            dialog && dialog->objectName() == "onboarding" && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

template <class T> T* child(QWidget* parent, const char* name) {
    T* found = nullptr;
    EXPECT_TRUE(eventually([&] { return (found = parent->findChild<T*>(name)) != nullptr; }))
        << name;
    return found;
}

using fixtures::Start;

TEST(FirstRunTest, TheWizardLeadsToAWorkingAgentAndDoesNotComeBack) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        GTEST_SKIP() << "no Secret Service can be started here";
    tarq::test::PrivateKeyring keyring;
    const std::string keyringService = "tarq-first-run-" + randomUUIDString();
    tarq::test::TempDir temp;
    const services::TARQPaths paths{temp / "data"};
    const auto workspace = temp / "projects";
    std::filesystem::create_directories(workspace);

    const std::string key = "sk-first-run-0123456789abcdef";
    tarq::test::LoopbackHTTPServer vendor;
    std::atomic<int> agentRequests = 0; // counted on the server's thread
    vendor.serveRoutes({
        {"/v1/models",
         [](const auto&) {
             return tarq::test::ScriptedResponse::json(
                 200, R"({"data":[{"id":"gpt-first"},{"id":"gpt-second"}]})");
         }},
        {"/v1/chat/completions",
         [&agentRequests](const tarq::test::RecordedRequest& request) {
             // The agent is offered its tools; the connection test and the
             // check of the outcome are not.
             if (request.body.find("task__complete") == std::string::npos)
                 return tarq::test::streamOf({tarq::test::textChunk("PASS"),
                                              tarq::test::finishChunk("stop"),
                                              tarq::test::usageChunk(tarq::test::usageOf(10, 1))});
             ++agentRequests;
             return tarq::test::streamOf(
                 {tarq::test::toolChunk(
                      0, "call_done", "task__complete",
                      JSONValue::object({{"summary", "Said hello back."}}).serialized()),
                  tarq::test::finishChunk("tool_calls"),
                  tarq::test::usageChunk(tarq::test::usageOf(200, 20))});
         }},
    });
    auto panels = std::make_shared<ui::ScriptedFilePanels>();

    {
        Start first(paths, keyringService, vendor.url("/v1"), panels);
        QDialog* wizard = nullptr;
        ASSERT_TRUE(eventually([&] { return (wizard = shownWizard()) != nullptr; }))
            << "a fresh data folder";

        child<QAbstractButton>(wizard, "onboarding.continue")->click();
        auto* providers = child<ui::SegmentedControl>(wizard, "onboarding.provider");
        ASSERT_NE(providers, nullptr);
        providers->button(1)->click(); // OpenAI
        auto* field = child<QLineEdit>(wizard, "onboarding.keyField");
        ASSERT_NE(field, nullptr);
        field->setText(QString::fromStdString(key));
        child<QAbstractButton>(wizard, "onboarding.saveKey")->click();
        ASSERT_TRUE(eventually([&] {
            return first.container->providers().keySource(ProviderID::openai()) ==
                   services::KeySource::keychain;
        }));

        auto* test = child<QAbstractButton>(wizard, "onboarding.test");
        ASSERT_TRUE(eventually([&] { return test->isEnabled(); }));
        test->click();
        auto* result = child<QWidget>(wizard, "onboarding.testResult");
        ASSERT_NE(result, nullptr);
        QString said;
        ASSERT_TRUE(eventually([&] {
            said.clear();
            for (auto* label : result->findChildren<QLabel*>())
                said += label->text() + " ";
            return said.contains("answered in");
        })) << said.toStdString();

        auto* picker = child<QComboBox>(wizard, "onboarding.model");
        ASSERT_NE(picker, nullptr);
        const int second = picker->findData("gpt-second");
        ASSERT_GE(second, 0) << "the vendor's own list";
        picker->setCurrentIndex(second);

        child<QAbstractButton>(wizard, "onboarding.continue")->click();
        panels->answer(workspace);
        child<QAbstractButton>(wizard, "onboarding.workspace")->click();
        child<QAbstractButton>(wizard, "onboarding.mode.autonomous")->click();
        auto* next = child<QAbstractButton>(wizard, "onboarding.continue");
        for (int step = 0; step < 5 && next->isVisible(); ++step)
            next->click();
        child<QAbstractButton>(wizard, "onboarding.finish")->click();
        ASSERT_TRUE(eventually([] { return shownWizard() == nullptr; }));

        ASSERT_TRUE(
            eventually([&] { return first.container->runs().settings().onboardingCompleted; }));
        const auto stored = first.container->runs().settings();
        EXPECT_EQ(stored.defaultModel, (ModelRef{ProviderID::openai(), "gpt-second"}));
        EXPECT_EQ(stored.defaultWorkspace, workspace.string());
        EXPECT_EQ(stored.defaultMode, ExecutionMode::autonomous);

        // The chat: one request, answered by the agent through the vendor.
        first.model->setSection(ui::AppSection::chat);
        auto* composer = child<QPlainTextEdit>(first.root.get(), "chat.composer");
        ASSERT_NE(composer, nullptr);
        composer->setFocus();
        QTest::keyClicks(composer, "Say hello");
        QTest::keyClick(composer, Qt::Key_Return, Qt::ControlModifier);
        ui::StatusBadge* outcome = nullptr;
        ASSERT_TRUE(eventually(
            [&] {
                return (outcome = first.root->findChild<ui::StatusBadge*>("chat.outcome.status")) !=
                       nullptr;
            },
            60000));
        EXPECT_EQ(outcome->text(), "Succeeded");
        EXPECT_GE(agentRequests, 1);
        const auto recent = first.container->store().runs(5, 0);
        ASSERT_FALSE(recent.empty());
        EXPECT_EQ(recent.front().status, RunStatus::succeeded);
    }

    // Started again: the key, the model and the finished welcome are kept.
    Start again(paths, keyringService, vendor.url("/v1"), panels);
    EXPECT_FALSE(again.model->showOnboarding());
    EXPECT_EQ(shownWizard(), nullptr);
    EXPECT_EQ(again.container->providers().keySource(ProviderID::openai()),
              services::KeySource::keychain);
    ASSERT_TRUE(again.model->settings().defaultModel);
    EXPECT_EQ(again.model->settings().defaultModel->model, "gpt-second");
}

} // namespace
} // namespace tarq::app
