// An agent run through the real services (run manager, agent runtime, tool
// executor, policy engine, approval centre, store and audit log of a
// temporary data folder), started through the application state, with only
// the model vendor scripted. Its one tool call writes outside its read-only
// workspace grant and waits; the person approves it through the approval card
// of the attention stack, shown in a window, and the run goes on to its end.
#include "ui/AppModel.h"
#include "ui/ApprovalCard.h"
#include "ui/AttentionStack.h"

#include "ui/tests/FakeAppServices.h"

#include "tests/support/ScriptedProvider.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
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

TEST(ApprovalDrivenTest, ApprovingTheCardLetsTheWaitingRunGoOn) {
    tarq::test::TempDir folder;
    const auto work = std::filesystem::canonical(folder.path()) / "work";
    std::filesystem::create_directories(work);
    auto services = test::realServices(folder / "data");
    services->registry.registerTool(std::make_shared<AppendLineTool>());
    auto vendor = std::make_shared<tarq::test::ScriptedProvider>();
    vendor->script({
        tarq::test::callTools({tarq::test::use("c1", "notes.append",
                                               JSONValue::object({{"path", "notes.txt"}, {"line", "milk"}}))},
                              "Adding the line."),
        tarq::test::callTools({tarq::test::use("c2", "task.complete",
                                               JSONValue::object({{"summary", "Added milk to notes.txt."}}))}),
        tarq::test::say("PASS"),
    });
    services->providers.registerProvider(vendor);
    services::AppSettings settings;
    settings.onboardingCompleted = true;
    settings.defaultModel = ModelRef{ProviderID::anthropic(), "claude-test"};
    services->runs.save(settings);

    AppModel model(PreviewServices::share(services));
    QSignalSpy started(&model, &AppModel::started);
    model.start();
    ASSERT_TRUE(started.wait(60000));
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new AttentionStack(model));
    column->addStretch();
    window.resize(560, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto request = services::AgentRunRequest::make("Add milk to notes.txt", work.string());
    request.mode = ExecutionMode::autonomous; // a guided run would ask for a plan first
    std::optional<std::optional<std::string>> runID;
    model.startAgentRun(request, [&](std::optional<std::string> id) { runID = id; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return runID.has_value(); }, 60000));
    ASSERT_TRUE(*runID) << (model.banner() ? model.banner()->text.toStdString() : "");

    ApprovalCard* card = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (card = window.findChild<ApprovalCard*>()) != nullptr; }, 60000))
        << "the waiting call shows up as a card";
    EXPECT_EQ(card->request().access.toolID, "notes.append");
    EXPECT_EQ(card->request().access.runID, **runID);
    auto finished = std::async(std::launch::async, [&] { return services->runs.wait(**runID); });
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the run waits";

    QTest::mouseClick(card->findChild<QPushButton*>("approval.allowOnce"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }, 30000));
    const auto record = finished.get();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, RunStatus::succeeded) << record->errorSummary.value_or("");
    std::stringstream written;
    written << std::ifstream(work / "notes.txt").rdbuf();
    EXPECT_EQ(written.str(), "milk\n");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window.findChild<ApprovalCard*>() == nullptr; }, 60000))
        << "the card leaves with its request";
    const auto events = services->store.events(**runID, 0, 1000);
    EXPECT_TRUE(std::ranges::any_of(events, [](const RunEvent& e) {
        return e.kind == RunEvent::Kind::approvalResolved;
    }));
}

} // namespace
} // namespace tarq::ui
