// One agent run through the run manager with nothing faked but the vendor:
// the real runtime, tool executor, policy engine, approval centre, audit log
// and store of a temporary data folder, and the OpenAI adapter made by the
// provider hub, talking to a loopback server in the vendor's dialect. The
// run's one tool call writes outside its read-only grant, so it waits for the
// user, who approves it through the approval centre.
#include "services/ProviderHub.h"
#include "services/RunManager.h"

#include "security/AuditLog.h"
#include "security/PolicyEngine.h"

#include "tools/ToolExecutor.h"
#include "tools/ToolRegistry.h"

#include "platform/InMemorySecretStore.h"
#include "platform/InMemorySignal.h"

#include "core/UUID.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>

namespace tarq::services {
namespace {

using tarq::test::finishChunk;
using tarq::test::ScriptedResponse;
using tarq::test::streamOf;
using tarq::test::textChunk;
using tarq::test::toolChunk;
using tarq::test::usageChunk;
using tarq::test::usageOf;

const ModelRef kModel{ProviderID::openai(), "gpt-6.2-sol"};

// Appends a line to a file of the working folder; needs a write grant.
class AppendLineTool final : public TARQTool {
public:
    AppendLineTool() {
        m_manifest = {.identifier = "notes.append",
                      .name = "Append a line",
                      .version = "1.0.0",
                      .summary = "Appends one line to a text file in the working folder.",
                      .family = "notes",
                      .inputSchema = JSONSchema::object(
                          {{"path", JSONSchema::string("File, relative to the working folder")},
                           {"line", JSONSchema::string("The line to add")}},
                          {"path", "line"}, false),
                      .sideEffect = SideEffect::write,
                      .defaultTier = ApprovalTier::reversibleWrite};
    }
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override {
        return {{Capability::FileWrite{target(input, context)}},
                ApprovalTier::reversibleWrite,
                "Append a line to " + input.string("path")};
    }
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override {
        std::ofstream(target(input, context), std::ios::app) << input.string("line") << '\n';
        return ToolResult::success(JSONValue::object({{"lines", 1}}),
                                   "Appended 1 line to " + input.string("path") + ".");
    }

private:
    static std::string target(const ToolInput& input, const ToolExecutionContext& context) {
        return (std::filesystem::path(context.workingDirectory) / input.string("path")).string();
    }
    ToolManifest m_manifest;
};

// One process's services on the data folder, with the vendor at `vendor` and
// the default model set.
struct Process {
    Process(const TARQPaths& paths, std::shared_ptr<platform::InMemorySecretStore> keyring,
            tarq::test::LoopbackHTTPServer& vendor)
        : store(paths.database(), std::make_shared<platform::InMemorySignal>()), audit(paths.auditLog()),
          policy(store, &audit),
          executor({.registry = registry,
                    .policy = policy,
                    .approvals = approvals,
                    .audit = &audit,
                    .events = &store}),
          providers(security::KeyringStore(std::move(keyring)), false,
                    {{ProviderID::openai(), {vendor.url("/v1"), std::nullopt}}}, &store),
          manager({store, policy, executor, providers, approvals, interaction, browser, runner, audit,
                   paths}) {
        AppSettings settings;
        settings.defaultModel = kModel;
        manager.save(settings);
    }

    // A process of its own keyring, with the append tool and a key for the vendor.
    Process(const TARQPaths& paths, tarq::test::LoopbackHTTPServer& vendor)
        : Process(paths, std::make_shared<platform::InMemorySecretStore>("tarq-e2e"), vendor) {
        registry.registerTool(std::make_shared<AppendLineTool>());
        providers.setKey("sk-run-manager-e2e-0123456789", ProviderID::openai());
    }

    persistence::TARQStore store;
    security::AuditLog audit;
    security::PolicyEngine policy;
    ApprovalCenter approvals{true};
    InteractionCenter interaction{true};
    tools::ToolRegistry registry;
    tools::ToolExecutor executor;
    tools::ProcessRunner runner;
    ProviderHub providers;
    NoBrowserSessions browser;
    RunManager manager;
};

// A data folder and a working folder in a temporary folder.
struct Folders {
    tarq::test::TempDir temp;
    TARQPaths paths{temp / "data"};
    std::filesystem::path workspace = std::filesystem::canonical(temp.path()) / "work";
    Folders() {
        paths.prepare();
        std::filesystem::create_directories(workspace);
    }
};

TEST(AgentRunEndToEndTest, AnApprovedToolCallRunsAndTheRunIsRecorded) {
    const Folders folders;
    const auto& workspace = folders.workspace;
    tarq::test::LoopbackHTTPServer vendor;
    Process process(folders.paths, vendor);
    auto& [store, audit, policy, approvals, interaction, registry, executor, runner, providers, browser,
           manager] = process;

    vendor.enqueue(streamOf({
        textChunk("Adding the line."),
        toolChunk(0, "call_1", "notes__append", R"({"path": "notes.txt", "line": "milk"})"),
        finishChunk("tool_calls"),
        usageChunk(usageOf(1000, 50)),
    }));
    vendor.enqueue(streamOf({
        toolChunk(0, "call_2", "task__complete",
                  JSONValue::object({{"summary", "Added milk to notes.txt."}}).serialized()),
        finishChunk("tool_calls"),
        usageChunk(usageOf(1200, 30)),
    }));
    vendor.setHandler([](const tarq::test::RecordedRequest&) {
        return streamOf({textChunk("PASS"), finishChunk("stop"), usageChunk(usageOf(10, 1))});
    });

    // The user, answering the first card that comes.
    auto cards = approvals.updates();
    auto answered = std::async(std::launch::async, [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (auto list = cards.nextUntil(deadline)) {
            if (!list->empty()) {
                approvals.resolve(list->front().id, ApprovalResponse::ApproveOnce{});
                return list->front();
            }
        }
        return ApprovalRequest{};
    });

    auto request = AgentRunRequest::make("Add milk to notes.txt", workspace.string());
    request.sessionID = "chat-1";
    request.mode = ExecutionMode::autonomous; // guided runs would ask for a plan first
    const std::string runID = manager.startAgentRun(request);
    const auto final = manager.wait(runID);
    ASSERT_TRUE(final);

    const ApprovalRequest card = answered.get();
    EXPECT_EQ(card.access.runID, runID);
    EXPECT_EQ(card.access.toolID, "notes.append");
    std::stringstream written;
    written << std::ifstream(workspace / "notes.txt").rdbuf();
    EXPECT_EQ(written.str(), "milk\n");

    EXPECT_EQ(final->status, RunStatus::succeeded) << final->errorSummary.value_or("");
    EXPECT_EQ(final->usage.toolCalls, 1);
    EXPECT_GT(final->usage.costUSD, 0);
    EXPECT_EQ(store.run(runID), final);

    // The stored events hold the request and its answer; the receipt says so.
    bool requested = false, resolved = false;
    for (const auto& event : store.events(runID, 0, 1000)) {
        requested |= event.kind == RunEvent::Kind::approvalRequested;
        resolved |= event.kind == RunEvent::Kind::approvalResolved;
    }
    EXPECT_TRUE(requested && resolved);
    const auto receipt = store.receipt(runID);
    ASSERT_TRUE(receipt);
    ASSERT_EQ(receipt->approvals.size(), 1u);
    EXPECT_TRUE(receipt->approvals[0].starts_with("Approved (")) << receipt->approvals[0];
    EXPECT_TRUE(receipt->approvals[0].ends_with("Z"));

    // The transcript of the chat session, and no grant left behind.
    EXPECT_FALSE(store.get<SessionTranscript>("session-messages", "chat-1")->messages.empty());
    for (const auto& grant : policy.activeGrants())
        EXPECT_FALSE(grant.scope.is<GrantScope::Run>()) << "grant " << grant.id << " left active";

    // The audit trail on an intact chain: the workspace grant, the request,
    // the approval, the executed call and the run's grants revoked.
    std::vector<AuditEntry::Kind> kinds;
    for (const auto& entry : audit.entries(100))
        kinds.push_back(entry.kind);
    for (auto kind : {AuditEntry::Kind::grantCreated, AuditEntry::Kind::approvalRequested,
                      AuditEntry::Kind::approvalGranted, AuditEntry::Kind::toolExecuted})
        EXPECT_NE(std::ranges::find(kinds, kind), kinds.end()) << enumName(kind);
    const auto verification = audit.verify();
    EXPECT_TRUE(verification.isValid) << verification.reason.value_or("");
}

// The person's Stop while the run's call waits for approval: nobody refused
// the call, so it ends canceled by the stop, in words that say so.
TEST(AgentRunEndToEndTest, AStopWhileACallWaitsForApprovalSaysTheStopEndedIt) {
    const Folders folders;
    const auto& workspace = folders.workspace;
    tarq::test::LoopbackHTTPServer vendor;
    Process process(folders.paths, vendor);
    vendor.enqueue(streamOf({
        toolChunk(0, "call_1", "notes__append", R"({"path": "notes.txt", "line": "milk"})"),
        finishChunk("tool_calls"),
        usageChunk(usageOf(1000, 50)),
    }));
    vendor.setHandler([](const tarq::test::RecordedRequest&) {
        return streamOf({textChunk("PASS"), finishChunk("stop"), usageChunk(usageOf(10, 1))});
    });

    auto cards = process.approvals.updates();
    auto request = AgentRunRequest::make("Add milk to notes.txt", workspace.string());
    request.mode = ExecutionMode::autonomous;
    const std::string runID = process.manager.startAgentRun(request);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (auto list = cards.nextUntil(deadline)) {
        if (!list->empty())
            break;
    }
    process.manager.cancel(runID, RunManager::kStoppedByUserReason);
    const auto final = process.manager.wait(runID);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->status, RunStatus::canceled);

    std::optional<RunEvent> finished;
    for (const auto& event : process.store.events(runID, 0, 1000, RunEvent::Kind::toolFinished))
        finished = event;
    ASSERT_TRUE(finished) << "the call was not recorded";
    EXPECT_EQ(finished->data.find("status")->stringValue(), "canceled");
    EXPECT_EQ(finished->text, "notes.append was not run. Stopped by the user. It ended the call "
                              "while it waited for approval.");
    EXPECT_FALSE(std::filesystem::exists(workspace / "notes.txt"));
}

// The vendor refusing the key in the middle of a run: the run fails in our
// words, and the refusal is the data folder's, so the next start shows it.
TEST(AgentRunEndToEndTest, AKeyTheVendorRefusedInARunIsKnownAfterARestart) {
    tarq::test::TempDir temp;
    const TARQPaths paths{temp / "data"};
    paths.prepare();
    const auto workspace = std::filesystem::canonical(temp.path());
    auto keyring = std::make_shared<platform::InMemorySecretStore>("tarq-e2e");
    tarq::test::LoopbackHTTPServer vendor;
    vendor.setHandler([](const tarq::test::RecordedRequest&) {
        return ScriptedResponse::json(401, R"({"error":{"message":"Incorrect API key provided."}})");
    });
    {
        Process first(paths, keyring, vendor);
        first.providers.setKey("sk-run-refused-0123456789", ProviderID::openai());
        auto request = AgentRunRequest::make("Say hello", workspace.string());
        request.mode = ExecutionMode::autonomous;
        const auto final = first.manager.wait(first.manager.startAgentRun(request));
        ASSERT_TRUE(final);
        EXPECT_EQ(final->status, RunStatus::failed) << final->errorSummary.value_or("");
    }

    Process restarted(paths, keyring, vendor);
    EXPECT_EQ(restarted.providers.refusedProviders(), std::vector<ProviderID>{ProviderID::openai()});
}

} // namespace
} // namespace tarq::services
