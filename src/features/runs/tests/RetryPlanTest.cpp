#include "features/runs/RetryPlan.h"

#include "features/runs/tests/RunsFixture.h"

#include "services/StoreCheckpoints.h"
#include "services/StoreWorkflowCheckpoints.h"
#include "services/WorkflowService.h"

#include "agent/AgentCheckpoint.h"
#include "workflow/engine/WorkflowCheckpoint.h"

namespace tarq::features::runs::test {
namespace {

constexpr const char* kPlainWorkflow = R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: two, name: Two}
spec:
  steps:
    - {id: one, set: {a: 1}}
)";

constexpr const char* kParameterised = R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: sized, name: Sized}
spec:
  parameters:
    - {name: count, type: integer, required: true}
  steps:
    - {id: one, set: {a: 1}}
)";

class RetryPlanTest : public RunsFixture {
protected:
    RunRecord workflowRun(std::string id, std::string workflowID, std::int64_t version) {
        auto run = sampleRun(std::move(id), "Two", RunStatus::failed, kT0, "workflow");
        run.workflowID = std::move(workflowID);
        run.workflowVersion = version;
        store().writeRun(run, kT0);
        return run;
    }
    void saveWorkflowCheckpoint(const RunRecord& run, bool dryRun, JSONValue::Object parameters) {
        workflow::WorkflowCheckpoint checkpoint;
        checkpoint.runID = run.id;
        checkpoint.workflowID = *run.workflowID;
        checkpoint.sequence = 1;
        checkpoint.dryRun = dryRun;
        checkpoint.parameters = std::move(parameters);
        services::StoreWorkflowCheckpoints(store()).save(checkpoint);
    }
    void userMessage(const std::string& runID, const std::string& text, int before) {
        for (int i = 0; i < before; ++i) {
            RunEvent log;
            log.id = fmt::format("{}-log-{}", runID, i);
            log.runID = runID;
            log.kind = RunEvent::Kind::log;
            log.text = "noise";
            store().emit(log);
        }
        RunEvent message;
        message.id = runID + "-message";
        message.runID = runID;
        message.kind = RunEvent::Kind::userMessage;
        message.text = text;
        store().emit(message);
    }
    std::optional<RetryPlan> recover(const RunRecord& run) {
        return RetryPlan::recover(run, *services, home() + "/Projects/site");
    }
    static std::string home() { return std::getenv("HOME") ? std::getenv("HOME") : "/root"; }
};

TEST_F(RetryPlanTest, WorkflowRunsKeepTheirVersionModeAndCheckpointedParameters) {
    const auto plain = services->workflows().save(kPlainWorkflow, workflow::WorkflowFormat::yaml);
    const auto sized = services->workflows().save(kParameterised, workflow::WorkflowFormat::yaml);

    auto dryByTitle = workflowRun("dry", "two", plain.version);
    dryByTitle.title = "Two (dry run)";
    dryByTitle.mode = ExecutionMode::scheduled;
    dryByTitle.trigger = "cron";
    auto plan = recover(dryByTitle);
    ASSERT_TRUE(plan);
    const auto& request = std::get<RetryPlan::Workflow>(plan->value).request;
    EXPECT_TRUE(request.dryRun);
    EXPECT_EQ(request.mode, ExecutionMode::guided);
    EXPECT_EQ(request.trigger, "manual");
    EXPECT_EQ(request.version, plain.version);
    EXPECT_EQ(plan->note(), fmt::format("Runs version {} of the workflow again. It takes no "
                                        "parameters. Steps that already changed something will "
                                        "run again.",
                                        plain.version));

    auto checkpointWins = workflowRun("checkpointed", "sized", sized.version);
    checkpointWins.title = "Sized (dry run)";
    EXPECT_FALSE(recover(checkpointWins)) << "parameters and no checkpoint";
    saveWorkflowCheckpoint(checkpointWins, false, {{"count", JSONValue(std::int64_t{3})}});
    plan = recover(checkpointWins);
    ASSERT_TRUE(plan);
    const auto& checkpointed = std::get<RetryPlan::Workflow>(plan->value).request;
    EXPECT_FALSE(checkpointed.dryRun) << "the checkpoint's flag wins over the title";
    EXPECT_EQ(checkpointed.parameters.at("count"), JSONValue(std::int64_t{3}));
    EXPECT_EQ(plan->note(), fmt::format("Runs version {} of the workflow again with the same "
                                        "parameters. Steps that already changed something will "
                                        "run again.",
                                        sized.version));

    EXPECT_FALSE(recover(workflowRun("gone", "two", plain.version + 7))) << "deleted version";
    auto needsRecovery = workflowRun("interrupted", "two", plain.version);
    needsRecovery.status = RunStatus::recoveryRequired;
    EXPECT_FALSE(recover(needsRecovery));
    auto script = sampleRun("script", "Script", RunStatus::succeeded, kT0, "script");
    EXPECT_FALSE(recover(script));
}

TEST_F(RetryPlanTest, AgentRunsKeepModelAndTitleWithReadAccessToTheirFolder) {
    auto run = sampleRun("agent-1", "Tidy Downloads", RunStatus::succeeded, kT0);
    run.model = ModelRef{ProviderID::openai(), "gpt-6.2-sol"};
    run.mode = ExecutionMode::scheduled;
    store().writeRun(run, kT0);
    EXPECT_FALSE(recover(run)) << "neither checkpoint nor user message";

    userMessage(run.id, "Tidy my downloads folder", 3);
    auto plan = recover(run);
    ASSERT_TRUE(plan);
    const auto& request = std::get<RetryPlan::Agent>(plan->value).request;
    EXPECT_EQ(request.objective, "Tidy my downloads folder");
    EXPECT_EQ(request.agent, "general");
    EXPECT_EQ(request.model, run.model);
    EXPECT_EQ(request.mode, ExecutionMode::guided);
    EXPECT_EQ(request.title, "Tidy Downloads");
    EXPECT_EQ(request.workspaceAccess, services::WorkspaceAccess::read);
    EXPECT_EQ(request.budget, std::nullopt);
    EXPECT_EQ(request.workingDirectory, home() + "/Projects/site");
    EXPECT_EQ(plan->note(), "Sends the same objective to the agent as a new run, with read access "
                            "to ~/Projects/site. Anything else will be asked for again.");

    auto late = sampleRun("agent-2", "Late", RunStatus::failed, kT0);
    store().writeRun(late, kT0);
    userMessage(late.id, "Too late to be seen", 40);
    EXPECT_FALSE(recover(late)) << "the 41st event is not read";

    agent::AgentCheckpoint checkpoint;
    checkpoint.runID = late.id;
    checkpoint.task.objective = "From the checkpoint";
    checkpoint.task.workingDirectory = "/srv/work";
    services::StoreCheckpoints(store()).save(checkpoint);
    plan = recover(late);
    ASSERT_TRUE(plan);
    EXPECT_EQ(std::get<RetryPlan::Agent>(plan->value).request.objective, "From the checkpoint");
    EXPECT_NE(plan->note().find("read access to /srv/work."), std::string::npos);
}

} // namespace
} // namespace tarq::features::runs::test
