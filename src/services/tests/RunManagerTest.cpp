#include "services/tests/RunManagerFixture.h"

#include "services/tests/ServicePrinters.h"

#include "core/UUID.h"

#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarq::services {
namespace {

using test::Invocation;
using test::ScriptedExecution;

struct RunManagerTest : test::RunManagerFixture {};

RunEvent approvalEvent(const std::string& runID, std::string text, JSONValue approved) {
    RunEvent event;
    event.id = randomUUIDString();
    event.runID = runID;
    event.timestamp = Date::fromUnixSeconds(1'700'000'000);
    event.kind = RunEvent::Kind::approvalResolved;
    event.text = std::move(text);
    event.data = approved.isNull() ? JSONValue::object() : JSONValue::object({{"approved", approved}});
    return event;
}

TEST_F(RunManagerTest, ARunGoesFromRequestToReceipt) {
    setSettings([](AppSettings& s) { s.verifierModel = ModelRef{ProviderID::openai(), "checker"}; });
    const std::string objective(100, 'x');
    auto request = AgentRunRequest::make(objective, workspace.string());
    request.sessionID = "session-1";
    store.put(SessionTranscript{{LLMMessage::user("earlier")}}, "session-messages", "session-1");

    std::optional<RunRecord> whileRunning;
    std::vector<PermissionGrant> grantsWhileRunning;
    execution.script = [&](Invocation& call) {
        whileRunning = store.run(call.request.runID);
        grantsWhileRunning = grantsOf(call.request.runID);
        // More events than one page of the store, then the answers.
        for (int i = 0; i < 5'001; ++i)
            store.emit(RunEvent{randomUUIDString(), call.request.runID, 0, Date::now(),
                                RunEvent::Kind::log, std::nullopt, "tick", JSONValue()});
        for (auto [text, approved] :
             {std::pair{"write notes.txt", JSONValue(true)}, {"run rm", JSONValue("true")},
              {"send mail", JSONValue(false)}, {"open page", JSONValue()}})
            store.emit(approvalEvent(call.request.runID, text, approved));
        auto result = ScriptedExecution::finished(RunStatus::succeeded, {}, "key sk-live-abcdefghijklmnop1234");
        result.outcome.usage.costUSD = 0.25;
        result.receipt.runID = call.request.runID;
        result.receipt.approvals = {"from the runtime"};
        result.messages = {LLMMessage::user("earlier"), LLMMessage::user(objective),
                           LLMMessage::assistant("done")};
        return result;
    };
    const std::string runID = manager.startAgentRun(request);
    const auto final = manager.wait(runID);
    ASSERT_TRUE(final);

    // The start: the record, the read grant, the task and the loop's options.
    ASSERT_TRUE(whileRunning);
    EXPECT_EQ(whileRunning->status, RunStatus::running);
    EXPECT_EQ(whileRunning->title, std::string(RunManager::kTitleCharacters, 'x'));
    EXPECT_EQ(whileRunning->trigger, "manual");
    EXPECT_EQ(whileRunning->kind, "agent");
    EXPECT_EQ(whileRunning->model, (ModelRef{ProviderID::openai(), "gpt-test"}));
    ASSERT_EQ(grantsWhileRunning.size(), 1u);
    EXPECT_EQ(grantsWhileRunning[0].capability, Capability(Capability::FileRead{workspace.string()}));
    EXPECT_EQ(grantsWhileRunning[0].note, "Workspace of this run");
    const auto started = execution.seenRequests().at(0);
    EXPECT_EQ(started.profile.id, "builtin.general");
    EXPECT_EQ(started.profile.model.model, "gpt-test");
    EXPECT_EQ(started.task.mode, ExecutionMode::guided);
    EXPECT_EQ(started.task.budget, Budget::standard());
    EXPECT_EQ(started.task.workingDirectory, workspace.string());
    EXPECT_NE(started.task.id, runID);
    EXPECT_EQ(started.history, std::vector<LLMMessage>{LLMMessage::user("earlier")});
    EXPECT_EQ(execution.seenOptions().at(0).verifier, (ModelRef{ProviderID::openai(), "checker"}));
    EXPECT_EQ(execution.artifactsRoots.at(0), paths.artifacts());

    // The finish: record, receipt, grants, handles, transcript.
    EXPECT_EQ(final->status, RunStatus::succeeded);
    EXPECT_TRUE(final->endedAt);
    EXPECT_EQ(final->usage.costUSD, 0.25);
    EXPECT_EQ(final->errorSummary->find("abcdefghijklmnop"), std::string::npos);
    EXPECT_EQ(store.run(runID), final);
    EXPECT_EQ(store.receipt(runID)->approvals,
              (std::vector<std::string>{"Approved (write notes.txt) at 2023-11-14T22:13:20Z",
                                        "Not approved (run rm) at 2023-11-14T22:13:20Z",
                                        "Not approved (send mail) at 2023-11-14T22:13:20Z",
                                        "Not approved (open page) at 2023-11-14T22:13:20Z"}));
    EXPECT_TRUE(grantsOf(runID).empty());
    EXPECT_FALSE(manager.isActive(runID));
    EXPECT_TRUE(manager.activeRunIDs().empty());
    EXPECT_EQ(browser.closed, std::vector<std::string>{runID});
    EXPECT_EQ(store.get<SessionTranscript>("session-messages", "session-1")->messages.size(), 3u);
    EXPECT_EQ(manager.wait(runID), final);
}

TEST_F(RunManagerTest, StartsAreRefusedBeforeAnythingIsStored) {
    setSettings([](AppSettings&) {});
    struct Case {
        const char* label;
        std::function<void(AgentRunRequest&)> change;
        std::string text;
    };
    const std::string missing = (workspace / "missing").string();
    // A protected location that exists here as a folder.
    std::string guarded;
    for (const auto& location : PathResolver::shared().protectedLocations()) {
        if (std::filesystem::is_directory(location)) {
            guarded = location;
            break;
        }
    }
    ASSERT_FALSE(guarded.empty());
    const Case cases[] = {
        {"unknown agent", [](AgentRunRequest& r) { r.agent = "ghost"; },
         "There is no agent named “ghost”."},
        {"missing folder", [&](AgentRunRequest& r) { r.workingDirectory = missing; },
         "The workspace folder " + PathResolver::shared().display(missing) + " does not exist."},
        {"protected folder", [&](AgentRunRequest& r) { r.workingDirectory = guarded; },
         PathResolver::shared().display(guarded) +
             " is a protected location and cannot be a workspace."},
    };
    for (const auto& c : cases) {
        auto request = AgentRunRequest::make("task", workspace.string());
        c.change(request);
        try {
            manager.startAgentRun(request);
            ADD_FAILURE() << c.label << ": started";
        } catch (const RunError& error) {
            EXPECT_EQ(error.what(), c.text) << c.label;
        }
    }
    EXPECT_TRUE(store.runs(10, 0).empty());
    EXPECT_TRUE(policy.activeGrants().empty());

    setSettings([](AppSettings& s) { s.defaultModel.reset(); });
    auto request = AgentRunRequest::make("task", workspace.string());
    request.model = ModelRef{ProviderID::openai(), ""}; // an empty name is passed over
    try {
        manager.startAgentRun(request);
        ADD_FAILURE() << "started without a model";
    } catch (const RunError& error) {
        EXPECT_EQ(error.errorCase(), RunError::Case::noModel);
        EXPECT_EQ(std::string(error.what()), "No model is selected. Add a provider key and choose "
                                              "a default model in Settings › Providers.");
    }
}

TEST_F(RunManagerTest, AccessModeAndBudgetFollowTheRequest) {
    setSettings([](AppSettings&) {});
    spend(4.2);
    struct Case {
        const char* label;
        WorkspaceAccess access;
        ExecutionMode mode;
        std::size_t grants;
    };
    for (const auto& c : {Case{"read write", WorkspaceAccess::readWrite, ExecutionMode::guided, 2},
                          Case{"review reads only", WorkspaceAccess::readWrite, ExecutionMode::review, 1},
                          Case{"none", WorkspaceAccess::none, ExecutionMode::autonomous, 0}}) {
        std::size_t granted = 99;
        execution.script = [&](Invocation& call) {
            granted = grantsOf(call.request.runID).size();
            return ScriptedExecution::finished(RunStatus::succeeded, {});
        };
        auto request = AgentRunRequest::make("task", workspace.string());
        request.workspaceAccess = c.access;
        request.mode = c.mode;
        manager.wait(manager.startAgentRun(request));
        EXPECT_EQ(granted, c.grants) << c.label;
    }
    execution.script = nullptr;
    auto quick = AgentRunRequest::make("task", workspace.string());
    quick.mode = ExecutionMode::quick;
    manager.wait(manager.startAgentRun(quick));
    Budget expected = Budget::quick();
    expected.maxCostUSD = 0.5; // the preset's own is below what is left (0.8)
    EXPECT_EQ(execution.seenRequests().back().task.budget, expected);

    auto wide = AgentRunRequest::make("task", workspace.string());
    wide.budget = Budget::standard();
    manager.wait(manager.startAgentRun(wide));
    EXPECT_NEAR(execution.seenRequests().back().task.budget.maxCostUSD, 0.8, 1e-9);
}

TEST_F(RunManagerTest, TheDailyLimitHoldsAcrossConcurrentRuns) {
    setSettings([](AppSettings&) {});
    spend(4.2);
    std::atomic<bool> release = false;
    execution.script = [&](Invocation& call) {
        EXPECT_TRUE(tarq::test::eventually([&] { return release.load(); }));
        RunUsage usage;
        usage.costUSD = 0.3;
        (void)call;
        return ScriptedExecution::finished(RunStatus::succeeded, usage);
    };
    const auto first = manager.startAgentRun(AgentRunRequest::make("one", workspace.string()));
    ASSERT_TRUE(tarq::test::eventually([&] { return !execution.seenRequests().empty(); }));
    EXPECT_NEAR(execution.seenRequests()[0].task.budget.maxCostUSD, 0.8, 1e-9);
    try {
        manager.startAgentRun(AgentRunRequest::make("two", workspace.string()));
        ADD_FAILURE() << "the second run spent the first run's reservation";
    } catch (const RunError& error) {
        EXPECT_EQ(error.errorCase(), RunError::Case::dailyLimit);
        EXPECT_EQ(std::string(error.what()), "Today's spending limit of $5.00 is reached. Raise it "
                                              "in Settings › Providers or wait until tomorrow.");
    }
    release = true;
    manager.wait(first);
    execution.script = nullptr;
    manager.wait(manager.startAgentRun(AgentRunRequest::make("two", workspace.string())));
    EXPECT_NEAR(execution.seenRequests().back().task.budget.maxCostUSD, 0.5, 1e-9);

    spend(0.5, "more");
    EXPECT_THROW(manager.startAgentRun(AgentRunRequest::make("three", workspace.string())), RunError);
}

TEST_F(RunManagerTest, SettingsKeepTheirGoodFieldsWhenOneIsBad) {
    EXPECT_EQ(manager.settings(), AppSettings{});
    store.put(JSONValue::parse(R"({"dailySpendLimitUSD":0.5,"retentionDays":"soon"})"), "settings",
              "app");
    const auto settings = manager.settings();
    EXPECT_EQ(settings.dailySpendLimitUSD, 0.5);
    EXPECT_EQ(settings.retentionDays, 90);
    store.put(JSONValue("not a record"), "settings", "app");
    EXPECT_EQ(manager.settings(), AppSettings{});
}

LLMMessage toolUse(std::string id) {
    LLMMessage message;
    message.role = LLMRole::assistant;
    message.content = {LLMContent::ToolUse{{std::move(id), "t", JSONValue::object()}}};
    return message;
}

LLMMessage toolResult(std::string id, std::string text = "") {
    LLMMessage message;
    message.content = {LLMContent::ToolResult{std::move(id), "ok", false}};
    if (!text.empty())
        message.content.push_back(LLMContent::Text{std::move(text)});
    return message;
}

TEST(TranscriptTrimmingTest, KeepsAWellFormedTail) {
    std::vector<LLMMessage> eighty;
    for (int i = 0; i < 40; ++i) {
        eighty.push_back(toolUse("c" + std::to_string(i)));
        eighty.push_back(toolResult("c" + std::to_string(i)));
    }
    EXPECT_EQ(RunManager::trimmed(eighty), eighty);

    // 81 messages: from the first plain user text among the last 60.
    auto withText = eighty;
    withText[40] = LLMMessage::user("new request");
    withText[41] = LLMMessage::assistant("on it");
    withText.push_back(LLMMessage::assistant("end"));
    const auto kept = RunManager::trimmed(withText);
    ASSERT_EQ(kept.size(), 41u);
    EXPECT_EQ(kept.front(), LLMMessage::user("new request"));

    // A user message that has text but answers a tool call does not start it.
    auto answered = eighty;
    answered[40] = toolResult("c20", "and a remark");
    answered.push_back(LLMMessage::assistant("end"));
    answered.push_back(LLMMessage::assistant("end"));
    const auto tail = RunManager::trimmed(answered);
    EXPECT_EQ(tail, (std::vector<LLMMessage>{LLMMessage::assistant("end"), LLMMessage::assistant("end")}));

    // All tool traffic: the last two, never a result without its call.
    auto traffic = eighty;
    traffic.push_back(toolUse("x"));
    EXPECT_EQ(RunManager::trimmed(traffic).size(), 0u);
    traffic.push_back(toolResult("x"));
    EXPECT_EQ(RunManager::trimmed(traffic), (std::vector<LLMMessage>{toolUse("x"), toolResult("x")}));
    traffic.push_back(toolUse("y"));
    traffic.push_back(LLMMessage::assistant("stopped"));
    EXPECT_EQ(RunManager::trimmed(traffic), std::vector<LLMMessage>{LLMMessage::assistant("stopped")});
}

} // namespace
} // namespace tarq::services
