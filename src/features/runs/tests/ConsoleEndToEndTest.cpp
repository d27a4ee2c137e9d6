// The console following a real agent run: the runtime, the run manager, the
// tool executor and the policy are real, the model vendor is a loopback
// server. A tool prints lines while the run is live; they stream into the
// shown console, scrolling up pauses following, a search finds a line, and
// Copy puts the rendered lines on the clipboard.
#include "features/runs/console/ConsoleTable.h"
#include "features/runs/console/ConsoleView.h"

#include "services/ApprovalCenter.h"
#include "services/InteractionCenter.h"
#include "services/ProviderHub.h"
#include "services/RunManager.h"
#include "services/TARQPaths.h"

#include "security/AuditLog.h"
#include "security/KeyringStore.h"
#include "security/PolicyEngine.h"
#include "tools/ProcessRunner.h"
#include "tools/ToolExecutor.h"
#include "tools/ToolRegistry.h"

#include "platform/InMemorySecretStore.h"
#include "platform/InMemorySignal.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/TempDir.h"

#include "core/ToolError.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace tarq::features::runs {
namespace {

using namespace std::chrono_literals;
using tarq::test::finishChunk;
using tarq::test::streamOf;
using tarq::test::textChunk;
using tarq::test::toolChunk;
using tarq::test::usageChunk;
using tarq::test::usageOf;

constexpr int kPrinted = 120;

// Once the console follows the run, prints numbered lines, then holds the run
// live until the test lets it end. (Output printed before anyone follows is
// not kept.)
class PrintingTool final : public TARQTool {
public:
    PrintingTool(std::shared_future<void> print, std::shared_future<void> release)
        : m_print(std::move(print)), m_release(std::move(release)) {
        m_manifest.identifier = "test.print";
        m_manifest.name = "Print";
        m_manifest.version = "1.0.0";
        m_manifest.summary = "Prints numbered lines.";
        m_manifest.family = "test";
        m_manifest.inputSchema = JSONSchema::object({}, {}, true);
        m_manifest.idempotent = true;
    }
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput&, const ToolExecutionContext&) const override {
        return {{}, ApprovalTier::readOnly, "Print lines"};
    }
    ToolResult execute(const ToolInput&, const ToolExecutionContext& context) const override {
        if (m_print.wait_for(120s) != std::future_status::ready)
            throw ToolError::internalError("the test never let the tool print");
        for (int line = 1; line <= kPrinted; ++line)
            context.progress({ToolProgress::Stream::stdout, "printed line " + std::to_string(line) + "\n"});
        if (m_release.wait_for(120s) != std::future_status::ready)
            throw ToolError::internalError("the test never let the tool end");
        return ToolResult::success(JSONValue::object({{"lines", kPrinted}}), "");
    }

private:
    ToolManifest m_manifest;
    std::shared_future<void> m_print;
    std::shared_future<void> m_release;
};

TEST(ConsoleEndToEndTest, FollowsALiveAgentRunSearchesItAndCopiesIt) {
    tarq::test::TempDir temp;
    const services::TARQPaths paths{temp / "data"};
    paths.prepare();
    const auto workspace = std::filesystem::canonical(temp.path()) / "work";
    std::filesystem::create_directories(workspace);

    persistence::TARQStore store(paths.database(), std::make_shared<platform::InMemorySignal>());
    security::AuditLog audit(paths.auditLog());
    security::PolicyEngine policy(store, &audit);
    services::ApprovalCenter approvals(true);
    services::InteractionCenter interaction(true);
    std::promise<void> print;
    std::promise<void> release;
    tools::ToolRegistry registry;
    registry.registerTool(
        std::make_shared<PrintingTool>(print.get_future().share(), release.get_future().share()));
    tools::ToolExecutor executor(
        {.registry = registry, .policy = policy, .approvals = approvals, .audit = &audit, .events = &store});
    tools::ProcessRunner runner;
    tarq::test::LoopbackHTTPServer vendor;
    services::ProviderHub providers(
        security::KeyringStore(std::make_shared<platform::InMemorySecretStore>("tarq-console-e2e")), false,
        {{ProviderID::openai(), {vendor.url("/v1"), std::nullopt}}});
    providers.setKey("sk-console-e2e-0123456789abcdef", ProviderID::openai());
    tarq::NoBrowserSessions browser;
    services::RunManager manager(
        {store, policy, executor, providers, approvals, interaction, browser, runner, audit, paths});
    services::AppSettings settings;
    settings.defaultModel = ModelRef{ProviderID::openai(), "gpt-6.2-sol"};
    settings.defaultWorkspace = workspace.string();
    settings.defaultMode = ExecutionMode::autonomous;
    manager.save(settings);

    vendor.enqueue(streamOf({textChunk("Printing the lines."), toolChunk(0, "call_print", "test__print", "{}"),
                             finishChunk("tool_calls"), usageChunk(usageOf(900, 40))}));
    vendor.enqueue(streamOf({toolChunk(0, "call_done", "task__complete",
                                       JSONValue::object({{"summary", "Printed the lines."}}).serialized()),
                             finishChunk("tool_calls"), usageChunk(usageOf(1000, 30))}));
    vendor.setHandler([](const tarq::test::RecordedRequest&) {
        return streamOf({textChunk("PASS"), finishChunk("stop"), usageChunk(usageOf(10, 1))});
    });

    auto request = services::AgentRunRequest::make("Print the lines", workspace.string());
    request.mode = ExecutionMode::autonomous;
    const std::string runID = manager.startAgentRun(request);
    // Whatever happens below, the tool ends and the run with it.
    auto releaseOnce = std::make_shared<std::once_flag>();
    auto printOnce = std::make_shared<std::once_flag>();
    const auto letTheToolPrint = [&] { std::call_once(*printOnce, [&] { print.set_value(); }); };
    const auto letTheToolEnd = [&] {
        letTheToolPrint();
        std::call_once(*releaseOnce, [&] { release.set_value(); });
    };
    struct Ender {
        std::function<void()> end;
        ~Ender() { end(); }
    } ender{letTheToolEnd};

    // As in the application, every change of the store has the console read its
    // stored events again: a tool's start can reach the live stream before the
    // console subscribes and the store after the console's first read.
    auto changes = store.changes();
    ConsoleView view(runID, ConsoleServices::over(store, manager.live()));
    QTimer revisions;
    QObject::connect(&revisions, &QTimer::timeout, &view, [&] {
        bool changed = false;
        while (changes.tryNext())
            changed = true;
        if (changed)
            view.console().refreshPersisted();
    });
    revisions.start(20);
    view.resize(900, 420);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // The printed lines stream in while the run is live.
    const auto shown = [&] { return view.console().text({}); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.console().isLive() && shown().find("\u25B6 test.print") != std::string::npos; },
                                60000))
        << shown();
    letTheToolPrint();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown().find("printed line " + std::to_string(kPrinted)) != std::string::npos; },
                                60000))
        << shown();
    EXPECT_TRUE(view.console().isLive());

    // Scrolling up pauses following.
    auto* table = view.findChild<ConsoleTable*>(QStringLiteral("console.lines"));
    ASSERT_NE(table, nullptr);
    QScrollBar* bar = table->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bar->maximum() > 100 && bar->value() == bar->maximum(); }, 60000));
    bar->setValue(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.console().follow(); }, 60000));

    // A search finds exactly the one line.
    auto* search = view.findChild<QLineEdit*>(QStringLiteral("console.search"));
    ASSERT_NE(search, nullptr);
    QTest::keyClicks(search, "printed line 42");
    QTest::keyClick(search, Qt::Key_Return);
    auto* counter = view.findChild<QLabel*>(QStringLiteral("console.counter"));
    ASSERT_NE(counter, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter->text() == QStringLiteral("1 of 1"); }, 60000))
        << counter->text().toStdString();

    // Copy puts the rendered lines on the clipboard.
    auto* copy = view.findChild<QToolButton*>(QStringLiteral("console.copy"));
    ASSERT_NE(copy, nullptr);
    copy->click();
    const std::string copied = QApplication::clipboard()->text().toStdString();
    EXPECT_EQ(copied, view.console().text({}));
    EXPECT_NE(copied.find("  OUT     printed line 42\n"), std::string::npos) << copied;

    // Once the tool ends, the run's end reaches the console.
    letTheToolEnd();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.console().isLive(); }, 60000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return shown().find("STATUS  Succeeded") != std::string::npos; }, 60000))
        << shown();
    const auto final = manager.wait(runID);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->status, RunStatus::succeeded);
}

} // namespace
} // namespace tarq::features::runs
