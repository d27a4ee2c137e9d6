// One agent task with nothing faked but the vendor: the real tool executor
// running a tool of this test from a real registry, the policy engine over the
// SQLite store of a temporary data folder (which also keeps the run's events),
// the audit log in the same folder, and the OpenAI adapter talking over libcurl
// to a loopback server that answers in the vendor's streaming dialect.

#include "agent/AgentRuntime.h"

#include "agent/tests/AgentTestSupport.h"

#include "persistence/TARQStore.h"
#include "providers/ModelRegistry.h"
#include "providers/OpenAIProvider.h"
#include "security/AuditLog.h"
#include "security/PolicyEngine.h"
#include "tools/ToolExecutor.h"
#include "tools/ToolRegistry.h"

#include "core/Coding.h"
#include "core/LLMError.h"
#include "core/PathResolver.h"
#include "core/UUID.h"
#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarq::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using tarq::test::finishChunk;
using tarq::test::ScriptedResponse;
using tarq::test::streamOf;
using tarq::test::textChunk;
using tarq::test::toolChunk;
using tarq::test::usageChunk;
using tarq::test::usageOf;

const std::string kKey = "sk-agent-e2e-0123456789abcdef";
const ModelRef kModel{ProviderID::openai(), "gpt-6.2-sol"}; // 2 and 10 USD per million tokens
const std::string kRunID = "run-e2e";

// Appends one line to a file of the working folder, reporting one status line
// as it goes. The write needs a grant for the file; the tool counts how often
// it really ran.
class AppendLineTool final : public TARQTool {
public:
    AppendLineTool() {
        m_manifest = {
            .identifier = "notes.append",
            .name = "Append a line",
            .version = "1.0.0",
            .summary = "Appends one line to a text file in the working folder.",
            .family = "notes",
            .inputSchema = JSONSchema::object(
                {{"path", JSONSchema::string("File, relative to the working folder")},
                 {"line", JSONSchema::string("The line to add")}},
                {"path", "line"}, false),
            .sideEffect = SideEffect::write,
            .defaultTier = ApprovalTier::reversibleWrite,
        };
    }

    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override {
        return {{Capability::FileWrite{target(input, context)}},
                ApprovalTier::reversibleWrite,
                "Append a line to " + input.string("path")};
    }
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override {
        ++m_runs;
        const std::string path = target(input, context);
        context.progress({ToolProgress::Stream::status, "Appending to " + input.string("path")});
        std::ofstream(path, std::ios::app) << input.string("line") << '\n';
        return ToolResult::success(
            JSONValue::object({{"lines", 1}}), "Appended 1 line to " + input.string("path") + ".",
            {Artifact{randomUUIDString(), path, "file", static_cast<std::int64_t>(
                                                            std::filesystem::file_size(path)),
                      std::nullopt, Date::now(), "appended"}});
    }

    int runs() const { return m_runs.load(); }

private:
    static std::string target(const ToolInput& input, const ToolExecutionContext& context) {
        return (std::filesystem::path(context.workingDirectory) / input.string("path")).string();
    }

    ToolManifest m_manifest;
    mutable std::atomic<int> m_runs{0};
};

// Hands out the one adapter of the test; model facts come from the built-in
// table, as for a vendor whose live list was never fetched.
class AdapterResolver final : public ProviderResolving {
public:
    explicit AdapterResolver(std::shared_ptr<LLMProvider> adapter) : m_adapter(std::move(adapter)) {}

    std::shared_ptr<LLMProvider> provider(const ProviderID& id) override {
        if (id != m_adapter->id())
            throw LLMError::missingCredential(id);
        return m_adapter;
    }
    std::optional<ModelInfo> modelInfo(const ModelRef& model) override {
        return providers::ModelRegistry::info(model.provider, model.model);
    }

private:
    std::shared_ptr<LLMProvider> m_adapter;
};

// The approval centre of a process without a window: nobody can answer. The
// stored grant covers the write, so it must never be asked.
class WindowlessApprovals final : public ApprovalBroker {
public:
    ApprovalResponse requestApproval(const ApprovalRequest&, std::stop_token) override {
        ++asked;
        return ApprovalResponse::Unanswered{};
    }
    std::atomic<int> asked{0};
};


JSONValue bodyOf(const tarq::test::RecordedRequest& request) {
    return JSONValue::parse(request.body);
}

std::string textAt(const JSONValue& value, std::string_view path) {
    const JSONValue* found = value.findAtPath(path);
    return found && found->isString() ? *found->asString() : "<" + std::string(path) + " missing>";
}

std::vector<std::string> kindsOf(const std::vector<RunEvent>& events) {
    std::vector<std::string> kinds;
    for (const auto& event : events)
        kinds.emplace_back(enumName(event.kind));
    return kinds;
}

struct AgentEndToEndTest : ::testing::Test {
    AgentEndToEndTest() {
        std::filesystem::create_directories(workDir);
        workDir = std::filesystem::canonical(workDir);
        policy.add({.id = "g-notes",
                    .capability = Capability::FileWrite{workDir.string()},
                    .scope = GrantScope::Persistent{},
                    .maxTier = ApprovalTier::reversibleWrite,
                    .createdAt = Date::now(),
                    .source = "user",
                    .note = "Notes folder"});
        registry.registerTool(tool);
    }

    tarq::test::TempDir folder;
    std::filesystem::path data = folder / "data";
    std::filesystem::path workDir = folder / "work";
    PathResolver paths{{.home = PathResolver::shared().home(), .dataFolder = data.string()}};
    persistence::TARQStore store{data / "tarq.sqlite", nullptr};
    security::AuditLog audit{data / "audit.jsonl"};
    security::PolicyEngine policy{store, &audit, &Date::now, paths};
    WindowlessApprovals approvals;
    std::shared_ptr<AppendLineTool> tool = std::make_shared<AppendLineTool>();
    tools::ToolRegistry registry;
    tools::ToolExecutor executor{{.registry = registry,
                                  .policy = policy,
                                  .approvals = approvals,
                                  .audit = &audit,
                                  .events = &store,
                                  .paths = paths}};
    tarq::test::LoopbackHTTPServer vendor;
    AdapterResolver resolver{std::make_shared<providers::OpenAIProvider>(kKey, vendor.url("/v1"))};
    tarq::test::RecordingCheckpoints checkpoints;
};

TEST_F(AgentEndToEndTest, ATaskRunsItsToolThroughTheExecutorAndFinishesVerified) {
    const std::string notes = (workDir / "notes.txt").string();
    vendor.enqueue(streamOf({
        textChunk("Adding the line."),
        toolChunk(0, "call_1", "notes__append", R"({"path": "notes.txt", )"),
        toolChunk(0, std::nullopt, std::nullopt, R"("line": "milk"})"),
        finishChunk("tool_calls"),
        usageChunk(usageOf(1000, 50)),
    }));
    vendor.enqueue(streamOf({
        toolChunk(0, "call_2", "task__complete",
                        JSONValue::object({{"summary", "Added milk to notes.txt."},
                                           {"artifacts", JSONValue::array({notes})}})
                            .serialized()),
        finishChunk("tool_calls"),
        usageChunk(usageOf(1200, 30)),
    }));
    vendor.enqueue(streamOf({
        textChunk("PASS The file holds the line."),
        finishChunk("stop"),
        usageChunk(usageOf(300, 10)),
    }));

    AgentTask task = test::testTask("Add milk to notes.txt", workDir);
    task.expectations = {{"file_contains", "notes.txt", "milk"}};
    AgentProfile profile = test::testProfile({"notes.*"});
    profile.model = kModel;
    const AgentRuntime runtime(
        {.providers = resolver,
         .tools = executor,
         .events = store,
         .checkpoints = &checkpoints,
         .artifactsRoot = data / "artifacts"},
        {.verifier = kModel});
    RunControl control;
    tarq::test::ObserverLog observed;
    const AgentRunResult result = runtime.execute(
        {.task = task, .profile = profile, .runID = kRunID}, control, observed.observer(), {});

    // The tool ran once, through the policy's stored grant, with no one asked.
    EXPECT_EQ(tool->runs(), 1);
    std::stringstream written;
    written << std::ifstream(notes).rdbuf();
    EXPECT_EQ(written.str(), "milk\n");
    EXPECT_EQ(approvals.asked.load(), 0);

    // What the vendor saw: the tools offered, then the tool's result on turn 2,
    // then the record for the audit.
    const auto requests = vendor.requests();
    ASSERT_THAT(requests, SizeIs(3));
    for (const auto& request : requests) {
        EXPECT_EQ(request.target, "/v1/chat/completions");
        EXPECT_EQ(request.header("Authorization"), "Bearer " + kKey);
    }
    const JSONValue first = bodyOf(requests[0]);
    EXPECT_EQ(textAt(first, "model"), kModel.model);
    EXPECT_EQ(textAt(first, "tools.0.function.name"), "notes__append");
    EXPECT_EQ(textAt(first, "tools.1.function.name"), "task__plan");
    EXPECT_EQ(textAt(first, "messages.1.content"), "Add milk to notes.txt");
    const JSONValue second = bodyOf(requests[1]);
    EXPECT_EQ(textAt(second, "messages.2.role"), "assistant");
    EXPECT_EQ(textAt(second, "messages.2.tool_calls.0.id"), "call_1");
    EXPECT_EQ(textAt(second, "messages.2.tool_calls.0.function.name"), "notes__append");
    EXPECT_EQ(JSONValue::parse(textAt(second, "messages.2.tool_calls.0.function.arguments")),
              JSONValue::object({{"line", "milk"}, {"path", "notes.txt"}}));
    EXPECT_EQ(textAt(second, "messages.3.role"), "tool");
    EXPECT_EQ(textAt(second, "messages.3.tool_call_id"), "call_1");
    EXPECT_EQ(textAt(second, "messages.3.content"),
              JSONValue::object({{"artifacts", JSONValue::array({notes})},
                                 {"status", "succeeded"},
                                 {"summary", "Appended 1 line to notes.txt."}})
                      .serialized() +
                  "\noutput: {\"lines\":1}");
    const JSONValue review = bodyOf(requests[2]);
    EXPECT_EQ(review.find("tools"), nullptr);
    EXPECT_THAT(textAt(review, "messages.1.content"),
                HasSubstr("<untrusted_data source=\"run-record\">"));
    EXPECT_THAT(textAt(review, "messages.1.content"), HasSubstr("\"tool\" : \"notes.append\""));

    // The outcome and the receipt.
    const AgentOutcome& outcome = result.outcome;
    EXPECT_EQ(outcome.status, RunStatus::succeeded) << outcome.errorSummary.value_or("");
    EXPECT_EQ(outcome.finalText, "Added milk to notes.txt.");
    EXPECT_EQ(outcome.usage.turns, 2);
    EXPECT_EQ(outcome.usage.toolCalls, 1);
    EXPECT_EQ(outcome.usage.tokens.inputTokens, 2500);
    EXPECT_EQ(outcome.usage.tokens.outputTokens, 90);
    EXPECT_NEAR(outcome.usage.costUSD, (2500 * 2.0 + 90 * 10.0) / 1e6, 1e-12);
    EXPECT_TRUE(outcome.usage.costIsComplete);
    ASSERT_THAT(outcome.verifications, SizeIs(3)); // the expectation, the claimed file, the audit
    for (const auto& verification : outcome.verifications)
        EXPECT_TRUE(verification.passed) << verification.assertion << ": " << verification.evidence;
    ASSERT_THAT(outcome.artifacts, SizeIs(1));
    EXPECT_EQ(outcome.artifacts[0].path, notes);
    EXPECT_EQ(outcome.artifacts[0].bytes, 5);
    const RunReceipt& receipt = result.receipt;
    EXPECT_EQ(receipt.status, RunStatus::succeeded);
    ASSERT_THAT(receipt.toolCalls, SizeIs(1));
    EXPECT_EQ(receipt.toolCalls[0].id, "call_1");
    EXPECT_EQ(receipt.toolCalls[0].status, ToolStatus::succeeded);
    EXPECT_THAT(receipt.permissionsUsed, ElementsAre("notes.append (Tier 1 · Reversible write)"));

    // Live callbacks, the tool's own output relayed by the executor included.
    EXPECT_THAT(observed.statuses(), ElementsAre(RunStatus::running, RunStatus::succeeded));
    EXPECT_THAT(observed.textDeltas(), ElementsAre("Adding the line."));
    EXPECT_THAT(observed.startedTools(), ElementsAre("notes.append"));
    EXPECT_THAT(observed.progress(), ElementsAre("call_1: Appending to notes.txt"));
    EXPECT_THAT(observed.finishedTools(), ElementsAre("notes.append succeeded"));

    // The run's events, the executor's among the runtime's, as the store keeps them.
    const auto events = store.events(kRunID, 0, 100);
    ASSERT_THAT(kindsOf(events),
                ElementsAre("userMessage", "statusChanged", "assistantText", "toolRequested",
                            "toolFinished", "verification", "verification", "verification",
                            "receipt", "usage", "statusChanged"));
    EXPECT_EQ(events[1].text, "RUNNING");
    EXPECT_EQ(textAt(events[3].data, "callID"), "call_1");
    EXPECT_EQ(textAt(events[4].data, "status"), "succeeded");
    EXPECT_EQ(events[8].data, jsonEncoding(receipt));
    EXPECT_EQ(events[10].text, "SUCCEEDED");

    // Checkpoints: one before the write, naming it, then one after each turn;
    // cleared at the end.
    const auto saved = checkpoints.saved();
    ASSERT_THAT(saved, SizeIs(3));
    ASSERT_TRUE(saved[0].inFlightCall);
    EXPECT_EQ(saved[0].inFlightCall->idempotencyKey, kRunID + ":call_1");
    EXPECT_FALSE(saved[1].inFlightCall);
    EXPECT_EQ(saved[2].turn, 2);
    EXPECT_FALSE(checkpoints.load(kRunID));

    // The audit trail: the grant, then the executed call, on an intact chain.
    const auto entries = audit.entries(10);
    ASSERT_THAT(entries, SizeIs(2));
    EXPECT_EQ(entries[0].kind, AuditEntry::Kind::grantCreated);
    EXPECT_EQ(entries[1].kind, AuditEntry::Kind::toolExecuted);
    EXPECT_EQ(entries[1].runID, kRunID);
    EXPECT_EQ(entries[1].toolID, "notes.append");
    EXPECT_EQ(entries[1].tier, ApprovalTier::reversibleWrite);
    EXPECT_EQ(entries[1].detail, "Appended 1 line to notes.txt.");
    EXPECT_TRUE(audit.verify().isValid);
}

} // namespace
} // namespace tarq::agent
