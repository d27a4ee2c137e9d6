#include "services/tests/RunManagerFixture.h"

#include "services/tests/ServicePrinters.h"

#include "core/ToolError.h"
#include "core/UUID.h"

#include "tests/support/Eventually.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

namespace tarq::services {
namespace {

using test::Invocation;
using test::ScriptedExecution;
using tarq::test::eventually;

struct RunControlTest : test::RunManagerFixture {
    RunControlTest() { setSettings([](AppSettings&) {}); }

    std::string startWaiting() {
        execution.script = ScriptedExecution::untilStopped;
        const auto before = execution.seenRequests().size();
        auto id = manager.startAgentRun(AgentRunRequest::make("wait", workspace.string()));
        EXPECT_TRUE(eventually([&] { return execution.seenRequests().size() > before; }));
        return id;
    }

    static RunRecord agentRun(std::string id, RunStatus status) {
        RunRecord record;
        record.id = std::move(id);
        record.kind = "agent";
        record.status = status;
        record.queuedAt = Date::now();
        return record;
    }

    void saveCheckpoint(const std::string& runID) {
        agent::AgentCheckpoint checkpoint;
        checkpoint.runID = runID;
        checkpoint.task.workingDirectory = workspace.string();
        checkpoint.turn = 1;
        manager.checkpoints().save(checkpoint);
    }

    // What resumeAgentRun answers.
    std::string resumed(const std::string& runID) {
        try {
            manager.resumeAgentRun(runID, agent::InFlightResolution::treatAsUnknown);
        } catch (const RunError& error) {
            return error.what();
        }
        return "resumed";
    }

    std::future<ApprovalResponse> waitingApproval(const std::string& runID) {
        ApprovalRequest request;
        request.id = randomUUIDString();
        request.access.runID = runID;
        const auto before = approvals.pending().size();
        auto answer = std::async(std::launch::async,
                                 [this, request] { return approvals.requestApproval(request, {}); });
        EXPECT_TRUE(eventually([&] { return approvals.pending().size() > before; }));
        return answer;
    }
};

TEST_F(RunControlTest, PauseSteerAndCancelReachTheRunAndItsApprovals) {
    agent::RunControl* control = nullptr;
    std::vector<agent::RunControl::Instruction> steering;
    std::promise<void> paused;
    execution.script = [&](Invocation& call) {
        control = &call.control;
        call.observer.onStatus(RunStatus::paused);
        call.observer.onStatus(RunStatus::succeeded); // final statuses wait for finalize
        call.observer.onTextDelta("hello");
        auto result = ScriptedExecution::untilStopped(call);
        steering = call.control.drainSteering();
        return result;
    };
    const std::string runID = manager.startAgentRun(AgentRunRequest::make("go", workspace.string()));
    auto live = manager.live().subscribe(runID);
    ASSERT_TRUE(eventually([&] { return store.run(runID)->status == RunStatus::paused; }));
    ASSERT_TRUE(eventually([&] { return control != nullptr; }));

    manager.pause(runID);
    EXPECT_TRUE(control->isPaused());
    manager.resume(runID);
    EXPECT_FALSE(control->isPaused());
    manager.steer(runID, "use the other folder", "instruction-7");
    manager.pause("not-a-run"); // nothing happens

    auto mine = waitingApproval(runID);
    auto other = waitingApproval("another-run");
    manager.cancel(runID);
    EXPECT_EQ(mine.get(), ApprovalResponse(ApprovalResponse::Deny{"The run was canceled."}));
    const auto final = manager.wait(runID);
    EXPECT_EQ(final->status, RunStatus::canceled);
    EXPECT_EQ(steering, (std::vector<agent::RunControl::Instruction>{
                            {"use the other folder", "instruction-7"}}));
    ASSERT_EQ(approvals.pending().size(), 1u);
    EXPECT_EQ(approvals.pending()[0].access.runID, "another-run");
    approvals.denyAll("done");
    other.get();

    // The stream ends with the final status.
    std::optional<LiveUpdate> last;
    while (auto update = live.next())
        last = update;
    EXPECT_EQ(last, LiveUpdate(LiveUpdateCases::Finished{RunStatus::canceled}));

    // A status note for a finished run is not written.
    manager.noteStatus(runID, RunStatus::running);
    EXPECT_EQ(store.run(runID)->status, RunStatus::canceled);
}

TEST_F(RunControlTest, WorkflowRunsAreCancelledThroughTheirAction) {
    std::promise<RunRecord> finished;
    std::atomic<int> cancels = 0;
    manager.registerRun("flow-run", finished.get_future().share(), [&](const std::string&) { ++cancels; });
    EXPECT_TRUE(manager.isActive("flow-run"));
    manager.pause("flow-run");
    manager.cancel("flow-run");
    EXPECT_EQ(cancels, 1);

    RunRecord record;
    record.id = "flow-run";
    record.kind = "workflow";
    record.queuedAt = Date::now();
    auto waiter = std::async(std::launch::async, [&] { return manager.wait("flow-run"); });
    finished.set_value(manager.finalize(record, RunStatus::canceled, {}, std::nullopt, std::nullopt));
    EXPECT_EQ(waiter.get()->status, RunStatus::canceled);
    EXPECT_FALSE(manager.isActive("flow-run"));
}

// A tool that waits until its call is stopped, telling the test when it is.
class BlockingTool final : public TARQTool {
public:
    explicit BlockingTool(std::function<void()> onStop) : m_onStop(std::move(onStop)) {
        m_manifest = {.identifier = "test.block",
                      .name = "Block",
                      .version = "1.0.0",
                      .summary = "Waits until stopped.",
                      .family = "test",
                      .inputSchema = JSONSchema::object({}, {}, true),
                      .sideEffect = SideEffect::read,
                      .defaultTier = ApprovalTier::readOnly};
    }
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput&, const ToolExecutionContext&) const override {
        return {{}, ApprovalTier::readOnly, "Wait"};
    }
    ToolResult execute(const ToolInput&, const ToolExecutionContext& context) const override {
        started = true;
        std::stop_callback told(context.stop, m_onStop);
        OneShot<bool> never;
        try {
            never.wait(context.stop);
        } catch (const CancellationError&) {
        }
        throw ToolError::canceled();
    }
    mutable std::atomic<bool> started = false;

private:
    ToolManifest m_manifest;
    std::function<void()> m_onStop;
};

TEST_F(RunControlTest, TheEmergencyStopActsInItsOrder) {
    std::mutex mutex;
    std::vector<std::string> journal;
    const auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        journal.push_back(std::move(what));
    };
    std::atomic<bool> childDone = false;
    std::atomic<bool> agentRunListens = false;

    // An agent run and a workflow run.
    execution.script = [&](Invocation& call) {
        std::stop_source own;
        call.control.attach(own);
        std::stop_callback told(own.get_token(), [&] { note("agent run"); });
        agentRunListens = true;
        OneShot<bool> never;
        try {
            never.wait(own.get_token());
        } catch (const CancellationError&) {
        }
        return ScriptedExecution::finished(RunStatus::canceled, {});
    };
    const auto agentRun = manager.startAgentRun(AgentRunRequest::make("wait", workspace.string()));
    std::promise<RunRecord> flowDone;
    manager.registerRun("flow-run", flowDone.get_future().share(), [&](const std::string&) { note("workflow run"); });

    // A tool call in flight, a child process, a waiting approval and question.
    auto tool = std::make_shared<BlockingTool>([&] {
        EXPECT_EQ(approvals.pending().size(), 1u) << "tool calls before approvals";
        EXPECT_FALSE(childDone.load()) << "tool calls before child processes";
        note("tool call");
    });
    registry.registerTool(tool);
    auto call = std::async(std::launch::async, [&] {
        return executor.invoke({"call-1", "test.block", JSONValue::object()},
                               {.runID = "tool-run", .workingDirectory = workspace.string()}, {});
    });
    std::atomic<bool> childStarted = false;
    auto child = std::async(std::launch::async, [&] {
        auto output = runner.run({.executable = "/bin/sh",
                                  .arguments = {"-c", "echo started; exec sleep 60"},
                                  .workingDirectory = workspace.string(),
                                  .timeoutSeconds = 120,
                                  .maxOutputBytes = 1000,
                                  .onOutput = [&](tools::ProcessOutputStream, const std::string&) {
                                      childStarted = true;
                                  }},
                                 {});
        childDone = true;
        return output;
    });
    auto approval = waitingApproval(agentRun);
    auto question = std::async(std::launch::async, [&] { return interaction.ask("q", agentRun, {}); });
    ASSERT_TRUE(eventually([&] {
        return agentRunListens && tool->started && childStarted && interaction.pending().size() == 1;
    }));
    audit.onRecord = [&](const AuditEntry& entry) {
        if (entry.kind == AuditEntry::Kind::emergencyStop)
            note("audit");
    };
    browser.onCloseAll = [&] {
        EXPECT_TRUE(approvals.pending().empty());
        EXPECT_TRUE(interaction.pending().empty());
        EXPECT_TRUE(eventually([&] { return childDone.load(); })) << "the child was killed";
        note("browser");
    };

    manager.emergencyStop();

    std::vector<AuditEntry> stops;
    for (const auto& entry : auditLog.entries(100))
        if (entry.kind == AuditEntry::Kind::emergencyStop)
            stops.push_back(entry);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].detail, "Emergency stop: 2 runs stopped");
    const auto* runs = stops[0].data.find("runs");
    ASSERT_TRUE(runs && runs->asArray());
    EXPECT_EQ(runs->asArray()->size(), 2u);
    EXPECT_EQ(approval.get(), ApprovalResponse(ApprovalResponse::Deny{"Emergency stop"}));
    EXPECT_EQ(question.get(), std::nullopt);
    EXPECT_EQ(call.get().status, ToolStatus::canceled);
    EXPECT_NE(child.get().termination, tools::ProcessOutput::Termination::exited);
    {
        std::lock_guard lock(mutex);
        // The two runs in the map's order, then the rest in the stop's order.
        ASSERT_EQ(journal.size(), 5u);
        EXPECT_EQ(journal[0], "audit");
        EXPECT_EQ(std::set<std::string>(journal.begin() + 1, journal.begin() + 3),
                  (std::set<std::string>{"agent run", "workflow run"}));
        EXPECT_EQ(journal[3], "tool call");
        EXPECT_EQ(journal[4], "browser");
    }
    EXPECT_EQ(manager.wait(agentRun)->status, RunStatus::canceled);
    RunRecord flow;
    flow.id = "flow-run";
    flow.kind = "workflow";
    flowDone.set_value(manager.finalize(flow, RunStatus::canceled, {}, std::nullopt, std::nullopt));
    EXPECT_TRUE(manager.activeRunIDs().empty());
}

TEST_F(RunControlTest, RecoveryMarksOnlyRunsWhoseProcessIsGone) {
    const auto saveRunning = [](persistence::TARQStore& owner, const std::string& id) {
        RunRecord record;
        record.id = id;
        record.kind = "agent";
        record.status = RunStatus::running;
        record.queuedAt = Date::now();
        owner.saveRun(record);
    };
    auto signal = std::make_shared<platform::InMemorySignal>();
    {
        persistence::TARQStore crashed(paths.database(), signal);
        saveRunning(crashed, "dead");
    }
    saveCheckpoint("dead"); // else nothing could resume it, and it is settled
    persistence::TARQStore alive(paths.database(), signal);
    saveRunning(alive, "alive");

    const auto marked = manager.recoverInterrupted(Date::now().addingSeconds(1));
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked[0].id, "dead");
    EXPECT_EQ(store.run("dead")->status, RunStatus::recoveryRequired);
    EXPECT_EQ(store.run("dead")->errorSummary,
              "Interrupted while RUNNING: the process running it stopped before it finished.");
    EXPECT_EQ(store.run("alive")->status, RunStatus::running);
}

TEST_F(RunControlTest, AResumedRunKeepsItsAccessAndContinuesItsCheckpoint) {
    setSettings([](AppSettings& s) { s.verifierModel = ModelRef{ProviderID::openai(), "checker"}; });
    const auto refusedText = [&](const std::string& runID) {
        try {
            manager.resumeAgentRun(runID, agent::InFlightResolution::treatAsUnknown);
        } catch (const RunError& error) {
            return std::string(error.what());
        }
        return std::string("resumed");
    };
    EXPECT_EQ(refusedText("nothing"), "A checkpoint for this run was not found.");

    // A run of a process that stopped, started without access to its folder.
    auto request = AgentRunRequest::make("work", workspace.string());
    request.workspaceAccess = WorkspaceAccess::none;
    execution.script = [&](Invocation& call) {
        agent::AgentCheckpoint checkpoint;
        checkpoint.runID = call.request.runID;
        checkpoint.task = call.request.task;
        checkpoint.profile = call.request.profile;
        checkpoint.turn = 3;
        call.deps.checkpoints->save(checkpoint);
        return ScriptedExecution::untilStopped(call);
    };
    const auto runID = manager.startAgentRun(request);
    ASSERT_TRUE(eventually([&] { return manager.checkpoints().load(runID).has_value(); }));
    EXPECT_EQ(refusedText(runID), "This run is still executing and cannot be resumed.");
    manager.cancel(runID);
    manager.wait(runID);
    auto record = *store.run(runID);
    record.status = RunStatus::recoveryRequired;
    record.endedAt.reset();
    store.saveRun(record);

    std::optional<RunRecord> whileResumed;
    std::size_t grants = 99;
    execution.script = [&](Invocation& call) {
        whileResumed = store.run(call.request.runID);
        grants = grantsOf(call.request.runID).size();
        return ScriptedExecution::finished(RunStatus::succeeded, {});
    };
    manager.resumeAgentRun(runID, agent::InFlightResolution::treatAsUnknown);
    EXPECT_EQ(manager.wait(runID)->status, RunStatus::succeeded);
    EXPECT_EQ(whileResumed->status, RunStatus::recovering);
    EXPECT_EQ(grants, 0u) << "no read grant the run did not have";
    const auto resumed = execution.seenRequests().back();
    EXPECT_EQ(resumed.resumeFrom->turn, 3);
    EXPECT_EQ(resumed.inFlight, agent::InFlightResolution::treatAsUnknown);
    EXPECT_TRUE(resumed.history.empty());
    EXPECT_EQ(execution.seenOptions().back().verifier, std::nullopt);

    // Over the limit: refused before anything changes.
    record = *store.run(runID);
    record.status = RunStatus::recoveryRequired;
    store.saveRun(record);
    spend(5.0);
    EXPECT_EQ(refusedText(runID), "Today's spending limit of $5.00 is reached. Raise it in "
                                  "Settings › Providers or wait until tomorrow.");
    EXPECT_EQ(store.run(runID)->status, RunStatus::recoveryRequired);
}

// A run killed before its first checkpoint, or after the runtime cleared its
// checkpoint and before its record was saved, can never be resumed: recovery
// and a resume settle it from its timeline instead of leaving it waiting.
TEST_F(RunControlTest, AnAgentRunWithoutACheckpointIsSettledFromItsTimeline) {
    const auto event = [](const std::string& runID, RunEvent::Kind kind, const char* status) {
        return RunEvent{.id = randomUUIDString(),
                        .runID = runID,
                        .timestamp = Date::now(),
                        .kind = kind,
                        .text = status,
                        .data = JSONValue::object({{"status", status}})};
    };
    struct Row {
        const char* label;
        std::vector<std::pair<RunEvent::Kind, const char*>> timeline;
        RunStatus settled;
        std::optional<std::string> error;
    };
    const std::string interrupted =
        "Interrupted: the process running it stopped before its progress was saved, so it cannot "
        "be resumed. Check what it did and run it again.";
    const std::vector<Row> rows{
        {"before its first checkpoint",
         {{RunEvent::Kind::statusChanged, "RUNNING"}},
         RunStatus::failed,
         interrupted},
        {"after its checkpoint was cleared",
         {{RunEvent::Kind::statusChanged, "RUNNING"}, {RunEvent::Kind::receipt, "SUCCEEDED"}},
         RunStatus::succeeded,
         std::nullopt},
        {"after an earlier review",
         {{RunEvent::Kind::statusChanged, "RECOVERY_REQUIRED"},
          {RunEvent::Kind::statusChanged, "RECOVERING"},
          {RunEvent::Kind::receipt, "PARTIALLY_SUCCEEDED"},
          {RunEvent::Kind::statusChanged, "PARTIALLY_SUCCEEDED"}},
         RunStatus::partiallySucceeded,
         "Interrupted while RUNNING: the process running it stopped before it finished."},
    };
    const std::string marked =
        "Interrupted while RUNNING: the process running it stopped before it finished.";
    auto signal = std::make_shared<platform::InMemorySignal>();
    for (const auto& row : rows) {
        // Found at the next start, or marked by an earlier one and resumed.
        for (const bool throughResume : {false, true}) {
            const std::string runID = fmt::format("{} {}", row.label, throughResume);
            {
                persistence::TARQStore crashed(paths.database(), signal);
                auto record = agentRun(runID, throughResume ? RunStatus::recoveryRequired
                                                            : RunStatus::running);
                if (throughResume)
                    record.errorSummary = marked;
                crashed.saveRun(record);
                for (const auto& [kind, status] : row.timeline)
                    crashed.append(event(runID, kind, status));
            }
            if (throughResume)
                EXPECT_EQ(resumed(runID), "A checkpoint for this run was not found.") << runID;
            else
                EXPECT_TRUE(manager.recoverInterrupted(Date::now().addingSeconds(1)).empty())
                    << runID;
            const auto settled = *store.run(runID);
            EXPECT_EQ(settled.status, row.settled) << runID;
            EXPECT_EQ(settled.errorSummary, row.error) << runID;
            EXPECT_TRUE(settled.endedAt) << runID;
        }
    }
}

TEST_F(RunControlTest, AResumeOfAnExecutingRunIsRefusedAsExecuting) {
    const std::string executing = "This run is still executing and cannot be resumed.";
    // Here, before its first checkpoint.
    const auto here = startWaiting();
    EXPECT_EQ(resumed(here), executing);
    manager.cancel(here);
    manager.wait(here);

    // In another process, also before its first checkpoint: left as it is.
    persistence::TARQStore other(paths.database(), std::make_shared<platform::InMemorySignal>());
    other.saveRun(agentRun("elsewhere", RunStatus::running));
    EXPECT_EQ(resumed("elsewhere"), executing);
    EXPECT_EQ(store.run("elsewhere")->status, RunStatus::running);
    EXPECT_EQ(manager.recoverInterrupted(Date::now().addingSeconds(1)).size(), 0u);
    EXPECT_EQ(store.run("elsewhere")->status, RunStatus::running);
}

// Both callers may pass the check that the run is not active here before
// either has claimed it: the check and the claim must be one step.
TEST_F(RunControlTest, OfTwoConcurrentResumesOneStartsTheRun) {
    // Resumed runs hold while the gate is shut, then end waiting for review
    // again, ready for the next round.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = true;
        void set(bool value) {
            {
                std::lock_guard lock(mutex);
                open = value;
            }
            changed.notify_all();
        }
        void pass() {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return open; });
        }
    };
    auto gate = std::make_shared<Gate>();
    // Opened before the manager goes, whatever failed.
    const std::unique_ptr<Gate, void (*)(Gate*)> openAtEnd(gate.get(),
                                                           [](Gate* g) { g->set(true); });
    execution.script = [gate](Invocation&) {
        gate->pass();
        return ScriptedExecution::finished(RunStatus::recoveryRequired, {});
    };
    store.saveRun(agentRun("twice", RunStatus::recoveryRequired));
    saveCheckpoint("twice");

    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto before = execution.seenRequests().size();
        gate->set(false);
        std::latch start(2);
        std::vector<std::string> answers(2);
        {
            std::vector<std::jthread> callers;
            for (auto& answer : answers)
                callers.emplace_back([&] {
                    start.arrive_and_wait();
                    answer = resumed("twice");
                });
        }
        std::ranges::sort(answers);
        EXPECT_EQ(answers, (std::vector<std::string>{
                               "This run is still executing and cannot be resumed.", "resumed"}))
            << "attempt " << attempt;
        gate->set(true);
        ASSERT_TRUE(eventually([&] { return manager.activeRunIDs().empty(); }));
        EXPECT_EQ(store.run("twice")->status, RunStatus::recoveryRequired);
        EXPECT_EQ(execution.seenRequests().size(), before + 1) << "attempt " << attempt;
    }
}

} // namespace
} // namespace tarq::services
