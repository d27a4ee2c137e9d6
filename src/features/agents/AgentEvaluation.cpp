#include "features/agents/AgentEvaluation.h"

#include "ui/manage/ManageText.h"

#include "services/TARQServices.h"

#include "core/UUID.h"
#include "core/Unicode.h"

#include <algorithm>
#include <mutex>
#include <ranges>

namespace tarq::features::agents::AgentEvaluation {

namespace {

std::mutex& writeLock() {
    static std::mutex lock;
    return lock;
}

bool profileExists(services::TARQServices& services, const std::string& agentID) {
    const auto all = services.agents().all();
    return std::ranges::any_of(all, [&](const AgentProfile& p) { return p.id == agentID; });
}

} // namespace

bool isPassed(const AgentEvalResult& result) {
    return result.status == "SUCCEEDED" && result.checksPassed == result.checksTotal &&
           !result.error.has_value();
}

const AgentEvalResult* latestResult(const AgentEvalProfile& profile, const std::string& caseID) {
    for (const auto& result : std::views::reverse(profile.results))
        if (result.caseID == caseID)
            return &result;
    return nullptr;
}

std::string runTitle(const std::string& agentName, const std::string& objective) {
    return "Evaluation \u00B7 " + agentName + " \u00B7 " + unicode::truncatedToGraphemes(objective, 50);
}

services::AgentRunRequest runRequest(const std::string& agentName, const AgentEvalCase& evalCase,
                                     const std::string& defaultWorkspace) {
    auto request = services::AgentRunRequest::make(
        evalCase.objective, evalCase.workspace.empty() ? defaultWorkspace : evalCase.workspace);
    request.agent = agentName;
    request.mode = ExecutionMode::review;
    request.workspaceAccess = services::WorkspaceAccess::read;
    request.expectations = evalCase.expectations;
    request.title = runTitle(agentName, evalCase.objective);
    request.trigger = "evaluation";
    return request;
}

AgentEvalResult preparedResult(const AgentEvalCase& evalCase) {
    AgentEvalResult result;
    result.id = randomUUIDString();
    result.caseID = evalCase.id;
    result.objective = evalCase.objective;
    result.checksTotal = static_cast<std::int64_t>(evalCase.expectations.size());
    result.ranAt = Date::now();
    return result;
}

void fillResult(AgentEvalResult& result, const AgentEvalCase& evalCase,
                const std::optional<RunRecord>& record, const std::optional<RunReceipt>& receipt) {
    result.status = record ? std::string(enumName(record->status)) : "FAILED";
    const std::vector<VerificationResult> none;
    const auto& verifications = receipt ? receipt->verifications : none;
    result.checksTotal = static_cast<std::int64_t>(
        std::max(verifications.size(), evalCase.expectations.size()));
    result.checksPassed = std::ranges::count_if(verifications, &VerificationResult::passed);
    result.failedChecks.clear();
    for (const auto& check : verifications)
        if (!check.passed)
            result.failedChecks.push_back(check.assertion + " \u2014 " + check.evidence);
    result.costUSD = record ? record->usage.costUSD : 0;
    result.error.reset();
    if (record && record->status != RunStatus::succeeded && record->errorSummary)
        result.error = record->errorSummary;
}

std::optional<AgentEvalProfile> load(persistence::TARQStore& store, const std::string& agentID) {
    try {
        return store.get<AgentEvalProfile>(kCollection, agentID);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

AgentEvalProfile update(persistence::TARQStore& store, const std::string& agentID,
                        const std::function<void(AgentEvalProfile&)>& change) {
    std::lock_guard lock(writeLock());
    auto profile = load(store, agentID).value_or(AgentEvalProfile{agentID, {}, {}});
    change(profile);
    store.put(profile, kCollection, agentID);
    return profile;
}

void put(persistence::TARQStore& store, const AgentEvalProfile& profile) {
    std::lock_guard lock(writeLock());
    store.put(profile, kCollection, profile.agentID);
}

bool remove(persistence::TARQStore& store, const std::string& agentID) {
    std::lock_guard lock(writeLock());
    return store.remove(kCollection, agentID);
}

std::optional<AgentEvalProfile> run(services::TARQServices& services, const std::string& agentID,
                                    const std::string& agentName,
                                    const std::vector<AgentEvalCase>& cases,
                                    const std::string& defaultWorkspace,
                                    const std::function<void(int, int)>& progress,
                                    std::stop_token stop) {
    std::vector<AgentEvalResult> results;
    const int total = static_cast<int>(cases.size());
    for (int index = 0; index < total; ++index) {
        if (stop.stop_requested())
            return std::nullopt;
        const auto& evalCase = cases[static_cast<std::size_t>(index)];
        if (progress)
            progress(index + 1, total);
        auto result = preparedResult(evalCase);
        try {
            result.runID = services.runs().startAgentRun(runRequest(agentName, evalCase, defaultWorkspace));
        } catch (const std::exception& error) {
            result.error = ui::ManageText::describe(error).toStdString();
            results.push_back(std::move(result));
            continue;
        }
        std::optional<RunRecord> record;
        {
            std::stop_callback cancel(stop, [&services, id = *result.runID] { services.runs().cancel(id); });
            record = services.runs().wait(*result.runID);
        }
        if (stop.stop_requested())
            return std::nullopt;
        std::optional<RunReceipt> receipt;
        try {
            receipt = services.store().receipt(*result.runID);
        } catch (const std::exception&) {
        }
        fillResult(result, evalCase, record, receipt);
        results.push_back(std::move(result));
    }

    std::lock_guard lock(writeLock());
    if (!profileExists(services, agentID))
        return std::nullopt;
    auto stored = load(services.store(), agentID).value_or(AgentEvalProfile{agentID, cases, {}});
    std::erase_if(results, [&](const AgentEvalResult& result) {
        return std::ranges::none_of(stored.cases, [&](const AgentEvalCase& c) { return c.id == result.caseID; });
    });
    stored.results = std::move(results);
    services.store().put(stored, kCollection, agentID);
    if (!profileExists(services, agentID)) {
        // Deleted while this was written: leave no document behind.
        services.store().remove(kCollection, agentID);
        return std::nullopt;
    }
    return stored;
}

} // namespace tarq::features::agents::AgentEvaluation
