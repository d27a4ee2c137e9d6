// The chat in a window with nothing faked but the model vendor: a request
// typed into the composer starts a run of the real agent runtime through the
// run manager; the loopback vendor plans, then writes a file with the real
// file tool, which the read-only workspace grant does not cover, so the
// approval card appears in the transcript and is answered there; the
// transcript shows the plan, the tool card and the outcome, and the receipt
// is stored.
#include "features/chat/ChatCards.h"
#include "features/chat/ChatScreen.h"
#include "features/chat/tests/ChatFixture.h"

#include "ui/ApprovalCard.h"
#include "ui/Badges.h"
#include "ui/InteractionCards.h"
#include "ui/tests/Shots.h"

#include "services/RunManager.h"
#include "tools/files/FileTools.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"

#include "core/Redactor.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

namespace tarq::features::chat {
namespace {

using tarq::test::finishChunk;
using tarq::test::ScriptedResponse;
using tarq::test::textChunk;
using tarq::test::toolChunk;
using tarq::test::usageChunk;
using tarq::test::streamOf;
using tarq::test::usageOf;

// The real agent runtime, file tools and run manager over a store file, with
// a loopback vendor the test scripts; the chat screen over them.
class ChatEndToEndTest : public testing::Test {
protected:
    ChatEndToEndTest() {
        std::filesystem::create_directories(workspace);
        for (auto& tool : tools::fileTools())
            registry.registerTool(tool);
        providers.setKey("sk-chat-e2e-0123456789abcdef", ProviderID::openai());
        services::AppSettings settings;
        settings.defaultModel = ModelRef{ProviderID::openai(), "gpt-6.2-sol"};
        settings.defaultWorkspace = workspace.string();
        settings.defaultMode = ExecutionMode::autonomous; // the plan is recorded, not reviewed
        manager.save(settings);
        appServices->providers = {ProviderID::openai()};
    }
    ~ChatEndToEndTest() override {
        screen.reset();
        ui::backgroundPool().waitForDone();
    }

    // The application state started and the chat shown, loaded.
    void open() {
        QSignalSpy started(&app, &ui::AppModel::started);
        app.start();
        ASSERT_TRUE(started.wait(30000) || started.count() > 0);
        screen = std::make_unique<ChatScreen>(ChatServices{app, store, manager});
        screen->resize(1180, 800);
        screen->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
        ASSERT_TRUE(test::eventually([&] { return !screen->isLoading(); }));
    }
    void send(const char* request) {
        auto* field = screen->findChild<QPlainTextEdit*>("chat.composer");
        field->setFocus();
        QTest::keyClicks(field, request);
        QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    }
    ui::ApprovalCard* approvalCard() {
        ui::ApprovalCard* card = nullptr;
        EXPECT_TRUE(test::eventually(
            [&] { return (card = screen->findChild<ui::ApprovalCard*>()) != nullptr; }, 60000))
            << "no approval card";
        return card;
    }
    // The screen in both appearances at the window's usual and smallest sizes,
    // less the window's title bar.
    void shootAtBothSizes(const std::string& name) {
        screen->setMinimumSize(0, 0);
        for (const QSize size : {QSize(1280, 776), QSize(980, 596)})
            for (const bool dark : {false, true})
                ui::ShotRenderer::render(*screen, size, dark, 0.2,
                                         ui::test::shotsFolder() /
                                             fmt::format("{}-{}x{}-{}.png", name, size.width(),
                                                         size.height() + 24,
                                                         dark ? "dark" : "light"));
    }
    // The vendor's turn that writes `content` to notes.txt.
    ScriptedResponse writeTurn(const std::string& content) const {
        return streamOf(
            {toolChunk(
                 0, "call_write", "filesystem__write",
                 JSONValue::object({{"path", notes.string()}, {"content", content}}).serialized()),
             finishChunk("tool_calls"), usageChunk(usageOf(1000, 50))});
    }

    static services::TARQPaths prepared(services::TARQPaths paths) {
        paths.prepare();
        return paths;
    }

    tarq::test::TempDir temp;
    const services::TARQPaths paths = prepared({temp / "data"});
    const std::filesystem::path workspace = std::filesystem::canonical(temp.path()) / "work";
    const std::filesystem::path notes = workspace / "notes.txt";
    persistence::TARQStore store{paths.database(), std::make_shared<platform::InMemorySignal>()};
    security::AuditLog audit{paths.auditLog()};
    security::PolicyEngine policy{store, &audit};
    services::ApprovalCenter approvals{true};
    services::InteractionCenter interaction{true};
    tools::ToolRegistry registry;
    tools::ToolExecutor executor{{.registry = registry,
                                  .policy = policy,
                                  .approvals = approvals,
                                  .audit = &audit,
                                  .events = &store}};
    tools::ProcessRunner runner;
    tarq::test::LoopbackHTTPServer vendor;
    services::ProviderHub providers{
        security::KeyringStore(std::make_shared<platform::InMemorySecretStore>("tarq-chat-e2e")),
        false,
        {{ProviderID::openai(), {vendor.url("/v1"), std::nullopt}}}};
    tarq::NoBrowserSessions browser;
    services::RunManager manager{{store, policy, executor, providers, approvals, interaction,
                                  browser, runner, audit, paths}};
    std::shared_ptr<test::ServicesAppServices> appServices =
        std::make_shared<test::ServicesAppServices>(manager, approvals, interaction, store,
                                                    paths.root);
    ui::AppModel app{appServices};
    std::unique_ptr<ChatScreen> screen;
};

TEST_F(ChatEndToEndTest, ATypedRequestPlansWritesAFileAfterApprovalAndStoresItsReceipt) {
    const JSONValue plan = JSONValue::object(
        {{"steps", JSONValue::array({JSONValue::object({{"title", "Write the shopping list"}}),
                                     JSONValue::object({{"title", "Check the file"}})})}});
    vendor.enqueue(streamOf({textChunk("I'll plan this first."), toolChunk(0, "call_plan", "task__plan", plan.serialized()),
                             finishChunk("tool_calls"), usageChunk(usageOf(900, 40))}));
    vendor.enqueue(writeTurn("milk\n"));
    vendor.enqueue(streamOf({toolChunk(0, "call_done", "task__complete",
                                       JSONValue::object({{"summary", "Wrote milk to notes.txt."}}).serialized()),
                             finishChunk("tool_calls"), usageChunk(usageOf(1200, 30))}));
    vendor.setHandler([](const tarq::test::RecordedRequest&) {
        return streamOf({textChunk("PASS"), finishChunk("stop"), usageChunk(usageOf(10, 1))});
    });

    open();
    send("Put milk on my shopping list in notes.txt");

    // The approval card of the write shows in the transcript; it is approved there.
    ui::ApprovalCard* card = approvalCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->request().access.toolID, "filesystem.write");
    EXPECT_TRUE(screen->model().activeRunID());
    EXPECT_TRUE(test::eventually([&] {
        return screen->findChild<QLabel*>("chat.statusLine")->text() == "Waiting for you";
    }));
    screen->setFixedSize(1180, 800);
    ui::ShotRenderer::render(*screen, {1180, 800}, false, 0.2,
                             ui::test::shotsFolder() / "chat-waiting-approval-light.png");
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    auto* allow = card->findChild<QAbstractButton*>("approval.allowOnce");
    ASSERT_TRUE(allow);
    QTest::mouseClick(allow, Qt::LeftButton);

    ASSERT_TRUE(test::eventually(
        [&] { return !screen->model().activeRunID() && screen->findChild<OutcomeCard*>(); },
        60000));
    std::stringstream written;
    written << std::ifstream(notes).rdbuf();
    EXPECT_EQ(written.str(), "milk\n");

    // The transcript: the request, the plan, the tool card and the outcome.
    EXPECT_EQ(screen->findChild<QLabel*>("chat.user.text")->text(),
              "Put milk on my shopping list in notes.txt");
    std::vector<QString> steps;
    for (QWidget* step : screen->findChildren<QWidget*>("chat.plan.step")) {
        steps.push_back(step->accessibleName());
        // Its status as a person hears it, not its recorded name.
        EXPECT_EQ(step->accessibleDescription(), "Pending");
    }
    EXPECT_NE(std::ranges::find(steps, "Write the shopping list"), steps.end());
    QLabel* tool = nullptr;
    for (QLabel* label : screen->findChildren<QLabel*>("chat.tool.id")) {
        if (label->text() == "filesystem.write")
            tool = label;
    }
    ASSERT_TRUE(tool) << "no tool card for the write";
    auto* toolRow = qobject_cast<ToolRow*>(tool->parentWidget()->parentWidget());
    ASSERT_TRUE(toolRow);
    EXPECT_EQ(toolRow->activity().status, ToolStatus::succeeded);
    EXPECT_EQ(screen->findChild<ui::StatusBadge*>("chat.outcome.status")->text(), "Succeeded");
    EXPECT_TRUE(screen->findChildren<ui::ApprovalCard*>().isEmpty() ||
                !screen->findChild<ui::ApprovalCard*>()->isVisible());

    // The run's receipt is stored with the approval, under the conversation's run.
    const auto sessions = store.all<ChatSessionRecord>(services::Collections::sessions);
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_EQ(sessions[0].runIDs.size(), 1u);
    const auto receipt = store.receipt(sessions[0].runIDs[0]);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, RunStatus::succeeded);
    ASSERT_EQ(receipt->approvals.size(), 1u);
    EXPECT_TRUE(receipt->approvals[0].starts_with("Approved (")) << receipt->approvals[0];
}

// An instruction typed while the run waits for an approval: shown at once as
// queued, it reaches the model at the next turn and then shows as the run
// stored it, redacted (here it holds a password). When the run ends without another turn (it
// claimed done in the turn that waited), it comes back into the field, which says why.
TEST_F(ChatEndToEndTest, AnInstructionTypedWhileTheApprovalWaitsReachesTheNextTurnOrComesBack) {
    vendor.setHandler([](const tarq::test::RecordedRequest&) {
        return streamOf({textChunk("PASS"), finishChunk("stop"), usageChunk(usageOf(10, 1))});
    });
    const auto queuedCaptions = [&] {
        return screen->findChildren<QWidget*>("chat.user.queued").size();
    };
    const auto userTexts = [&] {
        QStringList texts;
        for (QLabel* label : screen->findChildren<QLabel*>("chat.user.text"))
            texts << label->text();
        return texts;
    };
    const auto note = [&] { return screen->findChild<QLabel*>("chat.composer.note"); };
    const auto field = [&] { return screen->findChild<QPlainTextEdit*>("chat.composer"); };
    const auto typeInstruction = [&](const char* text) {
        EXPECT_EQ(field()->placeholderText(), "Add an instruction for the agent…");
        field()->setFocus();
        QTest::keyClicks(field(), text);
        QTest::keyClick(field(), Qt::Key_Return);
        EXPECT_TRUE(test::eventually([&] { return field()->toPlainText().isEmpty(); }));
    };
    const auto waitingCard = [&] {
        ui::ApprovalCard* card = approvalCard();
        EXPECT_TRUE(test::eventually([&] {
            return screen->findChild<QLabel*>("chat.statusLine")->text() == "Waiting for you";
        }));
        return card;
    };

    vendor.enqueue(writeTurn("milk\n"));
    vendor.enqueue(streamOf({toolChunk(0, "call_done", "task__complete",
                                       JSONValue::object({{"summary", "Done."}}).serialized()),
                             finishChunk("tool_calls"), usageChunk(usageOf(1200, 30))}));
    open();
    send("Put milk on my shopping list in notes.txt");
    ui::ApprovalCard* card = waitingCard();
    ASSERT_TRUE(card);
    const std::string instruction = "fourth note, password=queued-hunter2";
    const std::string storedInstruction = Redactor::shared().redact(instruction);
    ASSERT_NE(storedInstruction, instruction);
    typeInstruction(instruction.c_str());
    ASSERT_TRUE(test::eventually([&] { return queuedCaptions() == 1; })) << "not shown as sent";
    EXPECT_TRUE(userTexts().contains(QString::fromStdString(instruction)));
    screen->setFixedSize(1180, 800);
    ui::ShotRenderer::render(*screen, {1180, 800}, false, 0.2,
                             ui::test::shotsFolder() / "chat-instruction-queued-light.png");
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    QTest::mouseClick(card->findChild<QAbstractButton*>("approval.allowOnce"), Qt::LeftButton);
    ASSERT_TRUE(test::eventually(
        [&] { return !screen->model().activeRunID() && screen->findChild<OutcomeCard*>(); },
        60000));
    // The next turn's request carried it, and the run stored it.
    const auto requests = vendor.requests();
    EXPECT_TRUE(std::ranges::any_of(requests, [](const tarq::test::RecordedRequest& request) {
        return request.body.find("Instruction from the user while you were working: fourth note, "
                                 "password=queued-hunter2") != std::string::npos;
    }));
    const auto runID =
        store.all<ChatSessionRecord>(services::Collections::sessions).at(0).runIDs.at(0);
    const auto stored = store.events(runID, 0, 100, RunEvent::Kind::userMessage);
    EXPECT_TRUE(std::ranges::any_of(
        stored, [&](const RunEvent& event) { return event.text == storedInstruction; }));
    EXPECT_TRUE(test::eventually([&] {
        return queuedCaptions() == 0 &&
               userTexts().contains(QString::fromStdString(storedInstruction));
    }));
    EXPECT_EQ(field()->toPlainText(), "");
    EXPECT_FALSE(note()->isVisible());

    // A turn that writes and claims done at once: the run never reads again.
    vendor.enqueue(streamOf(
        {toolChunk(0, "call_write2", "filesystem__write",
                   JSONValue::object({{"path", (workspace / "eggs.txt").string()}, {"content", "eggs\n"}})
                       .serialized()),
         toolChunk(1, "call_done2", "task__complete",
                   JSONValue::object({{"summary", "Added eggs."}}).serialized()),
         finishChunk("tool_calls"), usageChunk(usageOf(1000, 50))}));
    send("Add eggs too");
    card = waitingCard();
    ASSERT_TRUE(card);
    typeInstruction("fifth note");
    ASSERT_TRUE(test::eventually([&] { return queuedCaptions() == 1; }));
    QTest::mouseClick(card->findChild<QAbstractButton*>("approval.allowOnce"), Qt::LeftButton);
    ASSERT_TRUE(test::eventually([&] { return !screen->model().activeRunID(); }, 60000));
    ASSERT_TRUE(test::eventually([&] { return field()->toPlainText() == "fifth note"; }))
        << field()->toPlainText().toStdString();
    EXPECT_TRUE(note()->isVisible());
    EXPECT_EQ(note()->text(),
              "The run ended before the agent read this instruction, so it was not sent. "
              "It is back in the field: send it to start a new run.");
    EXPECT_EQ(field()->accessibleDescription(), note()->text());
    EXPECT_TRUE(test::eventually(
        [&] { return queuedCaptions() == 0 && !userTexts().contains("fifth note"); }));
    EXPECT_EQ(field()->placeholderText(), "Describe what you want done…");
    ui::ShotRenderer::render(*screen, {1180, 800}, false, 0.2,
                             ui::test::shotsFolder() / "chat-instruction-returned-light.png");
}

// The texts of the labels inside the widgets named `name`.
QStringList textsOf(const QWidget& root, const char* name) {
    QStringList texts;
    for (auto* widget : root.findChildren<QWidget*>(name))
        for (auto* label : widget->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts << label->text();
    return texts;
}

// The emergency stop pressed while the chat's approval waits: the outcome
// says the stop ended the run, in sentences counted right; the stop's own
// banner had gone when the chat started the run.
TEST_F(ChatEndToEndTest, AnEmergencyStopWhileTheApprovalWaitsIsNamedOnTheOutcome) {
    vendor.enqueue(writeTurn("milk\n"));
    vendor.setHandler([](const tarq::test::RecordedRequest&) {
        return streamOf({textChunk("PASS"), finishChunk("stop"), usageChunk(usageOf(10, 1))});
    });
    open();
    const auto stopShown = [&] {
        return app.banner() && app.banner()->text == ui::AppModel::kEmergencyStopText;
    };
    app.emergencyStop();
    ASSERT_TRUE(test::eventually(stopShown));

    send("Put milk on my shopping list in notes.txt");
    ASSERT_TRUE(approvalCard());
    EXPECT_FALSE(app.banner().has_value()) << "the new run put the earlier stop behind";
    app.emergencyStop();
    ASSERT_TRUE(test::eventually(
        [&] { return !screen->model().activeRunID() && screen->findChild<OutcomeCard*>(); },
        60000));
    EXPECT_TRUE(test::eventually(stopShown));
    EXPECT_FALSE(std::filesystem::exists(notes));

    auto* card = screen->findChild<OutcomeCard*>();
    EXPECT_EQ(card->findChild<ui::StatusBadge*>("chat.outcome.status")->text(), "Canceled");
    EXPECT_EQ(textsOf(*card, "chat.outcome.error"), QStringList{"Stopped by the emergency stop."});
    for (const auto& limitation : textsOf(*card, "chat.outcome.limitation"))
        EXPECT_FALSE(limitation.contains("(s)")) << limitation.toStdString();
    const auto runID =
        store.all<ChatSessionRecord>(services::Collections::sessions).at(0).runIDs.at(0);
    EXPECT_EQ(store.run(runID)->errorSummary, "Stopped by the emergency stop.");
    // The question the stop took away was not left unanswered by the person,
    // and the receipt names the stop that the exported approvals are said by.
    const auto notices = [&] { return textsOf(*screen, "chat.notice"); };
    EXPECT_TRUE(test::eventually([&] {
        return notices().contains("Canceled by the emergency stop");
    })) << notices().join(" | ").toStdString();
    EXPECT_FALSE(notices().contains("Not answered")) << notices().join(" | ").toStdString();
    const auto receipt = store.receipt(runID);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->approvals.size(), 1u);
    EXPECT_NE(std::ranges::find(receipt->errors, services::RunManager::kEmergencyStopReason),
              receipt->errors.end());

    shootAtBothSizes("chat-emergency-stop");
}

// The emergency stop pressed while a plan waits for review ends the review:
// nothing says the person rejected the plan, and the outcome names the stop.
TEST_F(ChatEndToEndTest, AnEmergencyStopWhileThePlanWaitsForReviewIsNoRejection) {
    services::AppSettings settings = manager.settings();
    settings.defaultMode = ExecutionMode::guided;
    manager.save(settings);
    const JSONValue plan = JSONValue::object(
        {{"steps", JSONValue::array({JSONValue::object({{"title", "Write the shopping list"}})})}});
    vendor.enqueue(streamOf({toolChunk(0, "call_plan", "task__plan", plan.serialized()),
                             finishChunk("tool_calls"), usageChunk(usageOf(900, 40))}));
    vendor.setHandler([](const tarq::test::RecordedRequest&) {
        return streamOf({textChunk("PASS"), finishChunk("stop"), usageChunk(usageOf(10, 1))});
    });
    open();
    send("Put milk on my shopping list in notes.txt");
    ASSERT_TRUE(test::eventually(
        [&] { return screen->findChild<ui::PlanReviewCard*>() != nullptr; }, 60000));
    app.emergencyStop();
    ASSERT_TRUE(test::eventually(
        [&] { return !screen->model().activeRunID() && screen->findChild<OutcomeCard*>(); },
        60000));
    auto* card = screen->findChild<OutcomeCard*>();
    EXPECT_EQ(textsOf(*card, "chat.outcome.error"), QStringList{"Stopped by the emergency stop."});
    for (const QString& notice : textsOf(*screen, "chat.notice"))
        EXPECT_FALSE(notice.startsWith("Plan")) << notice.toStdString();
    const auto runID =
        store.all<ChatSessionRecord>(services::Collections::sessions).at(0).runIDs.at(0);
    EXPECT_TRUE(store.events(runID, 0, 100, RunEvent::Kind::approvalResolved).empty());
    const auto receipt = store.receipt(runID);
    ASSERT_TRUE(receipt);
    EXPECT_TRUE(receipt->approvals.empty());
    EXPECT_EQ(receipt->errors,
              std::vector<std::string>{services::RunManager::kEmergencyStopReason});

    shootAtBothSizes("chat-emergency-stop-plan");
}

} // namespace
} // namespace tarq::features::chat
