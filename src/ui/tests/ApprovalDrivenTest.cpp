// A real tool call waits for approval in the real tool executor, under the
// real policy engine over a SQLite store; the person approves it through the
// approval card of the attention stack, shown in a window, and the call runs.
// The parking broker stands in for the services' approval centre.
#include "ui/AppModel.h"
#include "ui/ApprovalCard.h"
#include "ui/AttentionStack.h"

#include "ui/tests/FakeAppServices.h"

#include "persistence/TARQStore.h"
#include "security/AuditLog.h"
#include "security/PolicyEngine.h"
#include "tools/ToolExecutor.h"
#include "tools/ToolRegistry.h"

#include "core/Cancellation.h"
#include "core/OneShot.h"
#include "core/PathResolver.h"
#include "core/UUID.h"

#include "tests/support/TempDir.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <sstream>

namespace tarq::ui {
namespace {

// Appends one line to a file of the working folder; needs a write grant.
class AppendLineTool final : public TARQTool {
public:
    AppendLineTool() {
        m_manifest = {
            .identifier = "notes.append",
            .name = "Append a line",
            .version = "1.0.0",
            .summary = "Appends one line to a text file in the working folder.",
            .family = "notes",
            .inputSchema = JSONSchema::object({{"path", JSONSchema::string("File")},
                                               {"line", JSONSchema::string("Line")}},
                                              {"path", "line"}, false),
            .sideEffect = SideEffect::write,
            .defaultTier = ApprovalTier::reversibleWrite,
        };
    }
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input, const ToolExecutionContext& context) const override {
        return {{Capability::FileWrite{target(input, context)}},
                ApprovalTier::reversibleWrite,
                "Append a line to " + input.string("path")};
    }
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override {
        std::ofstream(target(input, context), std::ios::app) << input.string("line") << '\n';
        return ToolResult::success(JSONValue::object({{"lines", 1}}), "Appended 1 line.");
    }

private:
    static std::string target(const ToolInput& input, const ToolExecutionContext& context) {
        return (std::filesystem::path(context.workingDirectory) / input.string("path")).string();
    }
    ToolManifest m_manifest;
};

// Parks each request until it is resolved by id, publishing the whole waiting
// list after every change.
class ParkingApprovals final : public ApprovalBroker {
public:
    ApprovalResponse requestApproval(const ApprovalRequest& request, std::stop_token stop) override {
        auto answer = std::make_shared<OneShot<ApprovalResponse>>();
        {
            std::lock_guard lock(m_mutex);
            m_waiting.emplace_back(request, answer);
        }
        publish();
        try {
            return answer->wait(stop);
        } catch (const CancellationError&) {
            return ApprovalResponse::Unanswered{};
        }
    }
    void resolve(const std::string& id, const ApprovalResponse& response) {
        std::shared_ptr<OneShot<ApprovalResponse>> answer;
        {
            std::lock_guard lock(m_mutex);
            auto it = std::ranges::find_if(m_waiting, [&](const auto& w) { return w.first.id == id; });
            if (it == m_waiting.end())
                return;
            answer = it->second;
            m_waiting.erase(it);
        }
        answer->fulfil(response);
        publish();
    }
    std::shared_ptr<Channel<std::vector<ApprovalRequest>>> updates = std::make_shared<Channel<std::vector<ApprovalRequest>>>();

private:
    void publish() {
        std::vector<ApprovalRequest> list;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& waiting : m_waiting)
                list.push_back(waiting.first);
        }
        updates->send(std::move(list));
    }
    std::mutex m_mutex;
    std::vector<std::pair<ApprovalRequest, std::shared_ptr<OneShot<ApprovalResponse>>>> m_waiting;
};

class BrokerServices : public test::FakeAppServices {
public:
    explicit BrokerServices(ParkingApprovals& broker) : m_broker(broker) {}
    std::unique_ptr<Feed<std::vector<ApprovalRequest>>> approvalUpdates() override {
        return std::make_unique<test::ChannelFeed<std::vector<ApprovalRequest>>>(m_broker.updates);
    }
    void resolve(const std::string& id, const ApprovalResponse& response) override {
        m_broker.resolve(id, response);
    }

private:
    ParkingApprovals& m_broker;
};

TEST(ApprovalDrivenTest, ApprovingTheCardLetsTheWaitingToolCallRun) {
    tarq::test::TempDir folder;
    const auto data = folder / "data";
    const auto work = folder / "work";
    std::filesystem::create_directories(work);
    PathResolver paths{{.home = PathResolver::shared().home(), .dataFolder = data.string()}};
    persistence::TARQStore store{data / "tarq.sqlite", nullptr};
    security::AuditLog audit{data / "audit.jsonl"};
    security::PolicyEngine policy{store, &audit, &Date::now, paths};
    ParkingApprovals broker;
    tools::ToolRegistry registry;
    registry.registerTool(std::make_shared<AppendLineTool>());
    tools::ToolExecutor executor{{.registry = registry, .policy = policy, .approvals = broker,
                                  .audit = &audit, .events = &store, .paths = paths}};

    auto services = std::make_shared<BrokerServices>(broker);
    AppModel model(services);
    QSignalSpy started(&model, &AppModel::started);
    model.start();
    ASSERT_TRUE(started.wait(10000));
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new AttentionStack(model));
    column->addStretch();
    window.resize(560, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto call = std::async(std::launch::async, [&] {
        return executor.invoke(
            ToolCall{"call-1", "notes.append", JSONValue::object({{"path", "notes.txt"}, {"line", "milk"}})},
            InvocationContext{.runID = "run-1", .mode = ExecutionMode::guided,
                              .workingDirectory = work.string(),
                              .artifactsDirectory = (data / "artifacts").string()},
            {});
    });
    ApprovalCard* card = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (card = window.findChild<ApprovalCard*>()) != nullptr; }, 20000))
        << "the waiting call shows up as a card";
    EXPECT_EQ(card->request().access.toolID, "notes.append");
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the call waits";

    QTest::mouseClick(card->findChild<QPushButton*>("approval.allowOnce"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }, 20000));
    const ToolResult result = call.get();
    EXPECT_EQ(result.status, ToolStatus::succeeded) << result.summary;
    std::stringstream written;
    written << std::ifstream(work / "notes.txt").rdbuf();
    EXPECT_EQ(written.str(), "milk\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.findChild<ApprovalCard*>() == nullptr; }, 20000))
        << "the card leaves with its request";
    const auto events = store.events("run-1", 0, 100);
    EXPECT_TRUE(std::ranges::any_of(events, [](const RunEvent& e) { return e.kind == RunEvent::Kind::toolFinished; }));
}

} // namespace
} // namespace tarq::ui
