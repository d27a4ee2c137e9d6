#include "features/agents/AgentEvaluation.h"

#include "features/agents/tests/EvaluationFixture.h"

#include "core/Unicode.h"

#include <gtest/gtest.h>

namespace tarq::features::agents {
namespace {

using test::EvaluationFixture;

VerificationResult verification(std::string assertion, bool passed, std::string evidence) {
    return {"V-" + assertion, std::move(assertion), "file_exists", passed, std::move(evidence), Date::now()};
}

AgentEvalCase caseWith(std::string id, std::string objective, std::size_t expectations) {
    AgentEvalCase made{std::move(id), std::move(objective), "", {}};
    for (std::size_t n = 0; n < expectations; ++n)
        made.expectations.push_back({"file_exists", "file" + std::to_string(n), std::nullopt});
    return made;
}

TEST(AgentEvaluationTest, ResultsCountTheReceiptsChecksAgainstTheExpectations) {
    const auto evalCase = caseWith("C", "Write the report", 3);
    RunRecord record;
    record.status = RunStatus::succeeded;
    record.usage.costUSD = 0.005;
    record.errorSummary = "noted, but it succeeded";
    RunReceipt receipt;
    receipt.verifications = {verification("notes exist", true, "found"), verification("report exists", false, "missing")};

    auto result = AgentEvaluation::preparedResult(evalCase);
    EXPECT_EQ(result.status, "FAILED");
    EXPECT_EQ(result.checksTotal, 3);
    AgentEvaluation::fillResult(result, evalCase, record, receipt);
    EXPECT_EQ(result.status, "SUCCEEDED");
    EXPECT_EQ(result.checksPassed, 1);
    EXPECT_EQ(result.checksTotal, 3);
    EXPECT_EQ(result.failedChecks, std::vector<std::string>{"report exists \u2014 missing"});
    EXPECT_FALSE(result.error);
    EXPECT_DOUBLE_EQ(result.costUSD, 0.005);
    EXPECT_FALSE(AgentEvaluation::isPassed(result));

    // More checks than expectations count them all; a failed run keeps its summary.
    record.status = RunStatus::budgetExceeded;
    AgentEvaluation::fillResult(result, caseWith("C", "x", 1), record, receipt);
    EXPECT_EQ(result.checksTotal, 2);
    EXPECT_EQ(result.status, "BUDGET_EXCEEDED");
    EXPECT_EQ(result.error, "noted, but it succeeded");

    // No record and no receipt: failed, nothing counted.
    AgentEvaluation::fillResult(result, evalCase, std::nullopt, std::nullopt);
    EXPECT_EQ(result.status, "FAILED");
    EXPECT_EQ(result.checksPassed, 0);
    EXPECT_EQ(result.checksTotal, 3);
    EXPECT_TRUE(result.failedChecks.empty());
    EXPECT_EQ(result.costUSD, 0);

    result = {.status = "SUCCEEDED", .checksPassed = 2, .checksTotal = 2};
    EXPECT_TRUE(AgentEvaluation::isPassed(result));
    result.error = "";
    EXPECT_FALSE(AgentEvaluation::isPassed(result));
}

TEST(AgentEvaluationTest, StoredRecordsLeaveAbsentOptionalsOut) {
    AgentEvalResult result{.id = "R", .caseID = "C", .objective = "o", .ranAt = Date::fromReferenceSeconds(10)};
    const AgentEvalProfile profile{"A", {{"C", "o", "", {{"file_contains", "a.txt", std::nullopt}}}}, {result}};
    const JSONValue json = encode(profile, DateForm::referenceSeconds);
    const auto keys = [](const JSONValue* object) {
        std::vector<std::string> names;
        for (const auto& [key, value] : *object->asObject())
            names.push_back(key);
        return names;
    };
    EXPECT_EQ(keys(&json), (std::vector<std::string>{"agentID", "cases", "results"}));
    EXPECT_EQ(keys(json.find("cases")->at(0)), (std::vector<std::string>{"expectations", "id", "objective", "workspace"}));
    EXPECT_EQ(keys(json.find("cases")->at(0)->find("expectations")->at(0)), (std::vector<std::string>{"kind", "path"}));
    EXPECT_EQ(keys(json.find("results")->at(0)),
              (std::vector<std::string>{"caseID", "checksPassed", "checksTotal", "costUSD", "failedChecks", "id",
                                        "objective", "ranAt", "status"}));
    EXPECT_EQ(json.find("results")->at(0)->find("ranAt")->doubleValue(), 10.0);
    EXPECT_EQ(decode<AgentEvalProfile>(json, DateForm::referenceSeconds), profile);
}

TEST(AgentEvaluationTest, RequestsAreReadOnlyReviewRunsWithAShortTitle) {
    const std::string objective = "\u00C9" + std::string(60, 'x'); // a cluster of two bytes first
    auto evalCase = caseWith("C", objective, 1);
    auto request = AgentEvaluation::runRequest("bot", evalCase, "/default");
    EXPECT_EQ(request.agent, "bot");
    EXPECT_EQ(request.mode, ExecutionMode::review);
    EXPECT_EQ(request.workspaceAccess, services::WorkspaceAccess::read);
    EXPECT_EQ(request.trigger, "evaluation");
    EXPECT_EQ(request.workingDirectory, "/default");
    EXPECT_EQ(request.expectations, evalCase.expectations);
    EXPECT_EQ(request.title, "Evaluation \u00B7 bot \u00B7 \u00C9" + std::string(49, 'x'));
    EXPECT_FALSE(request.model);
    EXPECT_FALSE(request.budget);
    evalCase.workspace = "/own";
    EXPECT_EQ(AgentEvaluation::runRequest("bot", evalCase, "/default").workingDirectory, "/own");
}

using AgentEvaluationRunTest = EvaluationFixture;

TEST_F(AgentEvaluationRunTest, RunsEachCaseAndStoresTheResults) {
    auto unstartable = caseWith("C1", "Look in a folder that is not there", 0);
    unstartable.workspace = (workspace / "missing").string();
    const auto runs = caseWith("C2", std::string(70, 'r'), 2);
    storeAgent("A", "eval-bot", {unstartable, runs});
    ASSERT_TRUE(reload());
    ASSERT_TRUE(select("A"));
    // Stale results of the last run are replaced.
    model->saveEvaluation({"A", {unstartable, runs}, {AgentEvalResult{.id = "OLD", .caseID = "C2"}}});

    std::vector<std::string> progress;
    QObject::connect(model.get(), &AgentsModel::evaluationProgressChanged, [&] {
        if (model->evaluationProgress())
            progress.push_back(*model->evaluationProgress());
    });
    ASSERT_TRUE(test::finished([&](auto done) { model->runEvaluation(workspace.string(), done); }));
    EXPECT_FALSE(model->isEvaluating());
    EXPECT_FALSE(model->evaluationProgress());
    EXPECT_EQ(progress, (std::vector<std::string>{"Case 1 of 2", "Case 2 of 2"}));

    const auto stored = storedRecord("A");
    ASSERT_TRUE(stored);
    EXPECT_EQ(model->evaluation(), stored);
    ASSERT_EQ(stored->results.size(), 2u);
    const auto& first = stored->results[0];
    EXPECT_EQ(first.caseID, "C1");
    EXPECT_EQ(first.status, "FAILED");
    EXPECT_FALSE(first.runID);
    ASSERT_TRUE(first.error);
    EXPECT_NE(first.error->find("missing"), std::string::npos) << *first.error;

    const auto& second = stored->results[1];
    ASSERT_TRUE(second.runID);
    const auto record = m_services->store().run(*second.runID);
    ASSERT_TRUE(record);
    EXPECT_EQ(second.status, enumName(record->status));
    EXPECT_EQ(second.checksTotal, 2);
    EXPECT_EQ(second.failedChecks.size(), 2u - static_cast<std::size_t>(second.checksPassed));
    EXPECT_EQ(record->mode, ExecutionMode::review);
    EXPECT_EQ(record->trigger, "evaluation");
    EXPECT_EQ(record->title, "Evaluation \u00B7 eval-bot \u00B7 " + std::string(50, 'r'));
}

TEST_F(AgentEvaluationRunTest, DoesNothingForADirtyOrUnsavedProfile) {
    storeAgent("A", "eval-bot", {caseWith("C1", "Look around", 0)});
    ASSERT_TRUE(reload());
    ASSERT_TRUE(select("A"));
    model->editDraft([](AgentProfile& draft) { draft.instructions = "Changed."; });
    ASSERT_TRUE(test::finished([&](auto done) { model->runEvaluation(workspace.string(), done); }));
    model->newProfile();
    ASSERT_TRUE(test::finished([&](auto done) { model->addCase(caseWith("N1", "Look", 0), [done](bool) { done(); }); }));
    ASSERT_TRUE(test::finished([&](auto done) { model->runEvaluation(workspace.string(), done); }));
    EXPECT_TRUE(vendor.requests().empty());
    EXPECT_FALSE(model->isEvaluating());
    EXPECT_TRUE(storedRecord("A")->results.empty());
}

TEST_F(AgentEvaluationRunTest, ResultsGoToTheAgentThatRanWhateverIsSelectedMeanwhile) {
    storeAgent("A", "eval-bot", {caseWith("C1", "Look around", 0)});
    ASSERT_TRUE(reload());
    ASSERT_TRUE(select("A"));
    hold();
    bool done = false;
    model->runEvaluation(workspace.string(), [&] { done = true; });
    ASSERT_TRUE(vendor.waitForRequests(1, std::chrono::seconds(30)));
    ASSERT_TRUE(select("builtin.general"));
    // A case added meanwhile is kept, without a result.
    AgentEvaluation::update(m_services->store(), "A",
                            [](AgentEvalProfile& p) { p.cases.push_back(caseWith("C2", "Later", 0)); });
    open();
    ASSERT_TRUE(test::eventually([&] { return done; }, 60000));

    EXPECT_EQ(model->evaluation()->agentID, "builtin.general");
    EXPECT_TRUE(model->evaluation()->results.empty());
    const auto stored = storedRecord("A");
    ASSERT_EQ(stored->cases.size(), 2u);
    ASSERT_EQ(stored->results.size(), 1u);
    EXPECT_EQ(stored->results[0].caseID, "C1");
    EXPECT_FALSE(storedRecord("builtin.general"));
}

TEST_F(AgentEvaluationRunTest, DeletingTheAgentDuringARunLeavesNoRecord) {
    storeAgent("A", "eval-bot", {caseWith("C1", "Look around", 0)});
    ASSERT_TRUE(reload());
    ASSERT_TRUE(select("A"));
    hold();
    bool done = false;
    model->runEvaluation(workspace.string(), [&] { done = true; });
    ASSERT_TRUE(vendor.waitForRequests(1, std::chrono::seconds(30)));
    ASSERT_TRUE(test::finished([&](auto finish) { model->remove("A", finish); }));
    EXPECT_FALSE(storedRecord("A"));
    open();
    ASSERT_TRUE(test::eventually([&] { return done; }, 60000));
    EXPECT_FALSE(storedRecord("A"));
    EXPECT_FALSE(model->isEvaluating());
}

} // namespace
} // namespace tarq::features::agents
