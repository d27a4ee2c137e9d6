// An agent run whose process is killed while its one non-idempotent tool call
// runs, recovered by the next process through the run manager with the real
// runtime, executor, policy engine and store file: the operator first asks
// for a review, then lets it go on; the call's effect happens once.
#include "services/ProviderHub.h"
#include "services/RunManager.h"

#include "security/AuditLog.h"
#include "security/PolicyEngine.h"

#include "tools/ToolExecutor.h"
#include "tools/ToolRegistry.h"

#include "platform/InMemorySignal.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScriptedProvider.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tarq::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarq::test::callTools;
using tarq::test::ScriptedReply;
using tarq::test::use;

constexpr const char* kFolderVariable = "TARQ_AGENT_CRASH_FOLDER";
const ModelRef kModel{ProviderID::openai(), "gpt-test"};

// Appends a synced line to "ledger" in the working folder. While the file
// "hold" exists beside it, it then says so in "holding" and waits to be killed.
class LedgerTool final : public TARQTool {
public:
    LedgerTool() {
        m_manifest = {.identifier = "crash.record",
                      .name = "Record a line",
                      .version = "1.0.0",
                      .summary = "Appends one line to the ledger of the working folder.",
                      .family = "crash",
                      .inputSchema =
                          JSONSchema::object({{"line", JSONSchema::string()}}, {"line"}, false),
                      .sideEffect = SideEffect::write,
                      .defaultTier = ApprovalTier::reversibleWrite,
                      .idempotent = false};
    }
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override {
        return {{Capability::FileWrite{ledger(context).string()}},
                ApprovalTier::reversibleWrite,
                "Record " + input.string("line")};
    }
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override {
        const std::string line = input.string("line") + "\n";
        const int file =
            ::open(ledger(context).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (file < 0 || ::write(file, line.data(), line.size()) != ssize_t(line.size()) ||
            ::fsync(file) != 0)
            throw std::runtime_error("the ledger could not be written");
        ::close(file);
        const fs::path folder = context.workingDirectory;
        if (fs::exists(folder / "hold")) {
            std::ofstream(folder / "holding") << "after";
            tarq::test::eventually([] { return false; }, 10min);
        }
        return ToolResult::success(JSONValue::object(), "Recorded.");
    }

private:
    static fs::path ledger(const ToolExecutionContext& context) {
        return fs::path(context.workingDirectory) / "ledger";
    }
    ToolManifest m_manifest;
};

// One process's run manager over the data folder, with the model scripted.
struct AgentProcess {
    explicit AgentProcess(const fs::path& folder) : paths{folder / "data"} {
        paths.prepare();
        registry.registerTool(std::make_shared<LedgerTool>());
        resolver.providers[ProviderID::openai()] = provider;
        AppSettings settings;
        settings.defaultModel = kModel;
        manager.save(settings);
    }

    TARQPaths paths;
    persistence::TARQStore store{paths.database(), std::make_shared<platform::InMemorySignal>()};
    security::AuditLog audit{paths.auditLog()};
    security::PolicyEngine policy{store, &audit};
    ApprovalCenter approvals{false};
    InteractionCenter interaction{false};
    tools::ToolRegistry registry;
    tools::ToolExecutor executor{{.registry = registry,
                                  .policy = policy,
                                  .approvals = approvals,
                                  .audit = &audit,
                                  .events = &store}};
    tools::ProcessRunner runner;
    std::shared_ptr<tarq::test::ScriptedProvider> provider =
        std::make_shared<tarq::test::ScriptedProvider>(ProviderID::openai());
    tarq::test::ScriptedResolver resolver;
    NoBrowserSessions browser;
    RunManager manager{
        {store, policy, executor, resolver, approvals, interaction, browser, runner, audit, paths}};
};

// Starts the run whose tool call holds until the process is killed.
TARQ_CHILD_BODY(agentCrashWorker) {
    const fs::path folder = std::getenv(kFolderVariable);
    AgentProcess process(folder);
    process.provider->script({callTools(
        {use("c1", "crash.record", JSONValue::object({{"line", "once"}}))}, "Recording.")});
    auto request = AgentRunRequest::make("Record one line", (folder / "work").string());
    request.mode = ExecutionMode::autonomous;
    request.workspaceAccess = WorkspaceAccess::readWrite;
    const auto runID = process.manager.startAgentRun(request);
    process.manager.wait(runID);
    return 1; // the call holds until the process is killed
}

int ledgerLines(const fs::path& ledger) {
    std::ifstream lines(ledger);
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line == "once";
    return count;
}

TEST(AgentRunCrashTest, AReviewedRunGoesOnAfterTheSecondDecisionWithItsEffectOnce) {
    tarq::test::TempDir temp;
    const fs::path folder = fs::canonical(temp.path());
    fs::create_directories(folder / "work");
    std::ofstream(folder / "work" / "hold") << "after";
    {
        tarq::test::ChildProcess worker("agentCrashWorker", {{kFolderVariable, folder.string()}});
        ASSERT_TRUE(
            tarq::test::eventually([&] { return fs::exists(folder / "work" / "holding"); }, 120s))
            << worker.output();
        ::kill(worker.pid(), SIGKILL);
        ASSERT_EQ(worker.waitForExit(60s), 128 + SIGKILL);
    }
    fs::remove(folder / "work" / "hold");
    ASSERT_EQ(ledgerLines(folder / "work" / "ledger"), 1);

    AgentProcess next(folder);
    const auto marked = next.manager.recoverInterrupted(Date::now());
    ASSERT_EQ(marked.size(), 1u);
    const std::string runID = marked[0].id;
    ASSERT_TRUE(next.manager.checkpoints().load(runID)->inFlightCall);

    // The first decision: review. The call is not safe to repeat, so the run
    // stops again, waiting for the next decision, and nothing runs.
    next.manager.resumeAgentRun(runID, agent::InFlightResolution::requireReview);
    const auto reviewed = next.manager.wait(runID);
    ASSERT_EQ(reviewed->status, RunStatus::recoveryRequired);
    EXPECT_EQ(reviewed->endedAt, std::nullopt);
    EXPECT_TRUE(next.provider->requests().empty());

    // The second: its outcome is unknown and the agent goes on.
    next.provider->script({callTools(
        {use("c2", "task.complete", JSONValue::object({{"summary", "Recorded the line."}}))})});
    next.manager.resumeAgentRun(runID, agent::InFlightResolution::treatAsUnknown);
    const auto final = next.manager.wait(runID);
    EXPECT_EQ(final->status, RunStatus::succeeded) << final->errorSummary.value_or("");
    EXPECT_TRUE(final->endedAt);
    EXPECT_EQ(ledgerLines(folder / "work" / "ledger"), 1);
    EXPECT_FALSE(next.manager.checkpoints().load(runID));
}

} // namespace
} // namespace tarq::services
