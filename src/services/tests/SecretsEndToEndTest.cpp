// A secret the redactor knows, thrown at one agent run and one workflow run of
// a booted container (objective, chat, tool arguments and outputs, workflow
// parameters and variables, failures), must leave no byte in the data folder:
// not in the database, its write-ahead log, the audit log or the artifacts.
// Only the vendor is a loopback double; the workflow reaches its secret by
// name through the keyring and the executor's scoped resolver.
#include "services/tests/ServicesFixture.h"

#include "services/StoreWorkflowCheckpoints.h"

#include "core/Redactor.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/RegisteredSecret.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace tarq::services {
namespace {

namespace fs = std::filesystem;
using tarq::test::finishChunk;
using tarq::test::ScriptedResponse;
using tarq::test::streamOf;
using tarq::test::textChunk;
using tarq::test::toolChunk;
using tarq::test::usageChunk;
using tarq::test::usageOf;

const ModelRef kModel{ProviderID::openai(), "gpt-6.2-sol"};

// The files below `root` holding any of `needles`, with the needle found.
std::vector<std::string> filesHolding(const fs::path& root,
                                      const std::vector<std::string>& needles) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), {}};
        for (const auto& needle : needles) {
            if (content.find(needle) != std::string::npos)
                found.push_back(fs::relative(entry.path(), root).string() + " holds " + needle);
        }
    }
    return found;
}

class SecretsEndToEndTest : public test::ServicesFixture {
protected:
    tarq::test::LoopbackHTTPServer m_vendor;
    tarq::test::LoopbackHTTPServer m_echo;
};

TEST_F(SecretsEndToEndTest, ARegisteredSecretLeavesNoByteInTheDataFolder) {
    const tarq::test::RegisteredSecret secret("tq7-walnut-PRISM-0426-glacier");
    const std::string& value = secret.value();
    auto& services = bootWithVendor(m_vendor.url("/v1"), kModel);
    services.keychain().set(value, security::KeyringStore::secretAccount("api-token"));
    const auto workspace = fs::canonical(m_temp.path()) / "work";
    fs::create_directories(workspace);

    // Whatever asks for approval is approved, so nothing waits on a person.
    auto cards = services.approvals().updates();
    std::jthread approver([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const auto list =
                cards.nextUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
            for (const auto& card : list.value_or(std::vector<ApprovalRequest>{}))
                services.approvals().resolve(card.id, ApprovalResponse::ApproveOnce{});
        }
    });

    // ---- the agent run: the secret in the objective past the title's cut, in
    // the model's text, in a tool's arguments and output, in a failure and in
    // the final summary, in a chat session.
    const auto note = (workspace / "key.txt").string();
    const auto missing = (workspace / ("missing-" + value + ".txt")).string();
    m_vendor.enqueue(streamOf({
        textChunk("Writing " + value + " down."),
        toolChunk(0, "call_1", "filesystem__write",
                  JSONValue::object({{"path", note}, {"content", value}}).serialized()),
        toolChunk(1, "call_2", "filesystem__read",
                  JSONValue::object({{"path", missing}}).serialized()),
        finishChunk("tool_calls"),
        usageChunk(usageOf(1000, 50)),
    }));
    m_vendor.enqueue(streamOf({
        toolChunk(0, "call_3", "filesystem__read",
                  JSONValue::object({{"path", note}}).serialized()),
        finishChunk("tool_calls"),
        usageChunk(usageOf(1100, 20)),
    }));
    m_vendor.enqueue(streamOf({
        toolChunk(
            0, "call_4", "task__complete",
            JSONValue::object({{"summary", "Stored " + value + " in key.txt."}}).serialized()),
        finishChunk("tool_calls"),
        usageChunk(usageOf(1200, 30)),
    }));
    m_vendor.setHandler([](const tarq::test::RecordedRequest&) {
        return streamOf({textChunk("PASS"), finishChunk("stop"), usageChunk(usageOf(10, 1))});
    });
    const std::string objective =
        fmt::format("{:-<68}{} and keep it in key.txt", "Please remember the access key ", value);
    auto request = AgentRunRequest::make(objective, workspace.string());
    request.sessionID = "chat-1";
    request.mode = ExecutionMode::autonomous;
    request.workspaceAccess = WorkspaceAccess::readWrite;
    const auto agentRun = services.runs().wait(services.runs().startAgentRun(request));
    ASSERT_TRUE(agentRun);
    EXPECT_EQ(agentRun->title.find("«redacted»"), 68U) << agentRun->title;

    // ---- the workflow run: the secret typed in the clear as a parameter,
    // copied into a variable, reached by name through the keyring and echoed
    // back by the server, and quoted by the failure that ends the run.
    m_echo.setHandler([](const tarq::test::RecordedRequest& received) {
        return ScriptedResponse::text(200, "Authorization: " +
                                               received.header("Authorization").value_or(""));
    });
    auto& workflows = services.workflows();
    workflows.save(fmt::format(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {{id: leaky, name: Leaky, description: Calls the echo service.}}
spec:
  parameters:
    - {{name: token, type: string, required: true}}
  permissions:
    network: ["127.0.0.1"]
    secrets: [api-token]
  steps:
    - id: remember
      set: {{copy: "${{{{ params.token }}}}"}}
    - id: call
      needs: [remember]
      tool: http.request
      with:
        url: "{}"
        secretHeaders: {{Authorization: "${{{{ secret('api-token') }}}}"}}
    - id: stop
      needs: [call]
      fail: "gave up on ${{{{ vars.copy }}}} after ${{{{ steps.call.output.body }}}}"
)",
                               m_echo.url("/echo")),
                   workflow::WorkflowFormat::yaml);
    const JSONValue::Object parameters{{"token", value}};

    // The review says, before the run, that the parameter is kept redacted.
    const auto review = workflows.permissionReview("leaky", parameters);
    ASSERT_EQ(review.warnings.size(), 1U);
    EXPECT_NE(review.warnings[0].find("“token”"), std::string::npos) << review.warnings[0];
    EXPECT_EQ(review.warnings[0].find(value), std::string::npos);

    workflows.acceptPermissions("leaky", parameters, review.digest);
    WorkflowRunRequest run("leaky");
    run.parameters = parameters;
    run.mode = ExecutionMode::autonomous;
    const auto workflowRun = services.runs().wait(workflows.startRun(run));
    ASSERT_TRUE(workflowRun);
    EXPECT_EQ(workflowRun->status, RunStatus::failed);
    EXPECT_NE(workflowRun->errorSummary.value_or("").find(
                  "gave up on «redacted» after Authorization: «redacted»"),
              std::string::npos)
        << workflowRun->errorSummary.value_or("");

    // The secret reached the tool, by name, through the scoped resolver.
    ASSERT_EQ(m_echo.requests().size(), 1U);
    EXPECT_EQ(m_echo.requests()[0].header("Authorization"), value);
    const auto audited = services.audit().entries(1000);
    EXPECT_TRUE(std::ranges::any_of(audited, [](const AuditEntry& entry) {
        return entry.kind == AuditEntry::Kind::secretUsed &&
               entry.detail == "Secret reference api-token used";
    }));
    // What a resumed run would read: the secret's name, and the parameter
    // typed in the clear as the placeholder.
    const auto checkpoint = StoreWorkflowCheckpoints(services.store()).latest(workflowRun->id);
    ASSERT_TRUE(checkpoint);
    EXPECT_EQ(checkpoint->parameters.at("token"), JSONValue(Redactor::placeholder));
    EXPECT_NE(checkpoint->document.jsonValue().serialized().find("secret('api-token')"),
              std::string::npos);
    approver = {};

    // The file the user asked a tool to write lies outside the data folder.
    EXPECT_EQ(filesHolding(workspace, {value}), std::vector<std::string>{"key.txt holds " + value});
    const std::vector<std::string> needles{value, value.substr(0, 12),
                                           value.substr(value.size() - 12)};
    EXPECT_EQ(filesHolding(m_paths.root, needles), std::vector<std::string>{});
    m_services.reset();
    EXPECT_EQ(filesHolding(m_paths.root, needles), std::vector<std::string>{});
}

} // namespace
} // namespace tarq::services
