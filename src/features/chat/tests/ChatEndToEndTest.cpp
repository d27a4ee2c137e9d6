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
#include "ui/tests/Shots.h"

#include "tools/files/FileTools.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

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

TEST(ChatEndToEndTest, ATypedRequestPlansWritesAFileAfterApprovalAndStoresItsReceipt) {
    tarq::test::TempDir temp;
    const services::TARQPaths paths{temp / "data"};
    paths.prepare();
    const auto workspace = std::filesystem::canonical(temp.path()) / "work";
    std::filesystem::create_directories(workspace);
    const auto notes = workspace / "notes.txt";

    persistence::TARQStore store(paths.database(), std::make_shared<platform::InMemorySignal>());
    security::AuditLog audit(paths.auditLog());
    security::PolicyEngine policy(store, &audit);
    services::ApprovalCenter approvals(true);
    services::InteractionCenter interaction(true);
    tools::ToolRegistry registry;
    for (auto& tool : tools::fileTools())
        registry.registerTool(tool);
    tools::ToolExecutor executor(
        {.registry = registry, .policy = policy, .approvals = approvals, .audit = &audit, .events = &store});
    tools::ProcessRunner runner;
    tarq::test::LoopbackHTTPServer vendor;
    services::ProviderHub providers(
        security::KeyringStore(std::make_shared<platform::InMemorySecretStore>("tarq-chat-e2e")), false,
        {{ProviderID::openai(), {vendor.url("/v1"), std::nullopt}}});
    providers.setKey("sk-chat-e2e-0123456789abcdef", ProviderID::openai());
    tarq::NoBrowserSessions browser;
    services::RunManager manager(
        {store, policy, executor, providers, approvals, interaction, browser, runner, audit, paths});
    services::AppSettings settings;
    settings.defaultModel = ModelRef{ProviderID::openai(), "gpt-6.2-sol"};
    settings.defaultWorkspace = workspace.string();
    settings.defaultMode = ExecutionMode::autonomous; // the plan is recorded, not reviewed
    manager.save(settings);

    const JSONValue plan = JSONValue::object(
        {{"steps", JSONValue::array({JSONValue::object({{"title", "Write the shopping list"}}),
                                     JSONValue::object({{"title", "Check the file"}})})}});
    vendor.enqueue(streamOf({textChunk("I'll plan this first."), toolChunk(0, "call_plan", "task__plan", plan.serialized()),
                             finishChunk("tool_calls"), usageChunk(usageOf(900, 40))}));
    vendor.enqueue(streamOf({toolChunk(0, "call_write", "filesystem__write",
                                       JSONValue::object({{"path", notes.string()}, {"content", "milk\n"}}).serialized()),
                             finishChunk("tool_calls"), usageChunk(usageOf(1000, 50))}));
    vendor.enqueue(streamOf({toolChunk(0, "call_done", "task__complete",
                                       JSONValue::object({{"summary", "Wrote milk to notes.txt."}}).serialized()),
                             finishChunk("tool_calls"), usageChunk(usageOf(1200, 30))}));
    vendor.setHandler([](const tarq::test::RecordedRequest&) {
        return streamOf({textChunk("PASS"), finishChunk("stop"), usageChunk(usageOf(10, 1))});
    });

    auto appServices = std::make_shared<test::ServicesAppServices>(manager, approvals, interaction, store, paths.root);
    appServices->providers = {ProviderID::openai()};
    ui::AppModel app(appServices);
    QSignalSpy started(&app, &ui::AppModel::started);
    app.start();
    ASSERT_TRUE(started.wait(30000) || started.count() > 0);

    ChatScreen screen({app, store, manager});
    screen.resize(1180, 800);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    ASSERT_TRUE(test::eventually([&] { return !screen.isLoading(); }));

    auto* field = screen.findChild<QPlainTextEdit*>("chat.composer");
    field->setFocus();
    QTest::keyClicks(field, "Put milk on my shopping list in notes.txt");
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);

    // The approval card of the write shows in the transcript; it is approved there.
    ui::ApprovalCard* card = nullptr;
    ASSERT_TRUE(test::eventually([&] { return (card = screen.findChild<ui::ApprovalCard*>()) != nullptr; }, 60000))
        << "no approval card";
    EXPECT_EQ(card->request().access.toolID, "filesystem.write");
    EXPECT_TRUE(screen.model().activeRunID());
    EXPECT_TRUE(test::eventually([&] { return screen.findChild<QLabel*>("chat.statusLine")->text() == "Waiting for you"; }));
    screen.setFixedSize(1180, 800);
    ui::ShotRenderer::render(screen, {1180, 800}, false, 0.2, ui::test::shotsFolder() / "chat-waiting-approval-light.png");
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    auto* allow = card->findChild<QAbstractButton*>("approval.allowOnce");
    ASSERT_TRUE(allow);
    QTest::mouseClick(allow, Qt::LeftButton);

    ASSERT_TRUE(test::eventually([&] { return !screen.model().activeRunID() && screen.findChild<OutcomeCard*>(); }, 60000));
    std::stringstream written;
    written << std::ifstream(notes).rdbuf();
    EXPECT_EQ(written.str(), "milk\n");

    // The transcript: the request, the plan, the tool card and the outcome.
    EXPECT_EQ(screen.findChild<QLabel*>("chat.user.text")->text(), "Put milk on my shopping list in notes.txt");
    std::vector<QString> steps;
    for (QWidget* step : screen.findChildren<QWidget*>("chat.plan.step"))
        steps.push_back(step->accessibleName());
    EXPECT_NE(std::ranges::find(steps, "Write the shopping list"), steps.end());
    QLabel* tool = nullptr;
    for (QLabel* label : screen.findChildren<QLabel*>("chat.tool.id")) {
        if (label->text() == "filesystem.write")
            tool = label;
    }
    ASSERT_TRUE(tool) << "no tool card for the write";
    auto* toolRow = qobject_cast<ToolRow*>(tool->parentWidget()->parentWidget());
    ASSERT_TRUE(toolRow);
    EXPECT_EQ(toolRow->activity().status, ToolStatus::succeeded);
    EXPECT_EQ(screen.findChild<ui::StatusBadge*>("chat.outcome.status")->text(), "Succeeded");
    EXPECT_TRUE(screen.findChildren<ui::ApprovalCard*>().isEmpty() ||
                !screen.findChild<ui::ApprovalCard*>()->isVisible());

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

} // namespace
} // namespace tarq::features::chat
