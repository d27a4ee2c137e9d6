#pragma once

#include "services/AgentRunRequest.h"

#include "core/AgentTypes.h"
#include "core/Coding.h"
#include "core/Date.h"
#include "core/RunReceipt.h"
#include "core/RunRecord.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::services {
class TARQServices;
}
namespace tarq::persistence {
class TARQStore;
}

namespace tarq::features::agents {

// One test case of an agent: an objective, the folder it works in ("" means
// the default workspace at run time) and the file checks that must hold.
struct AgentEvalCase {
    std::string id;
    std::string objective;
    std::string workspace;
    std::vector<Expectation> expectations;

    bool operator==(const AgentEvalCase&) const = default;
};
TARQ_CODABLE(AgentEvalCase, id, objective, workspace, expectations);

// The outcome of one case in one evaluation run.
struct AgentEvalResult {
    std::string id;
    std::string caseID;
    std::string objective;             // as it was when the case ran
    std::optional<std::string> runID;  // absent when the run could not start
    std::string status = "FAILED";     // the run's stored status name
    std::int64_t checksPassed = 0;
    std::int64_t checksTotal = 0;      // max(verifications, expectations)
    std::vector<std::string> failedChecks; // "assertion — evidence", receipt order
    std::optional<std::string> error;
    double costUSD = 0;
    Date ranAt;

    bool operator==(const AgentEvalResult&) const = default;
};
TARQ_CODABLE(AgentEvalResult, id, caseID, objective, runID, status, checksPassed, checksTotal,
             failedChecks, error, costUSD, ranAt);

// The stored evaluation document of one agent, in "agent-evals" under `agentID`.
struct AgentEvalProfile {
    std::string agentID;
    std::vector<AgentEvalCase> cases;     // in the order they were added
    std::vector<AgentEvalResult> results; // of the last evaluation run, in case order

    bool operator==(const AgentEvalProfile&) const = default;
};
TARQ_CODABLE(AgentEvalProfile, agentID, cases, results);

// How evaluation records are built, read and written. Callable from any
// thread; the store calls block and throw the store's errors.
namespace AgentEvaluation {

inline constexpr const char* kCollection = "agent-evals";

// A case passed: "SUCCEEDED", every check passed and no error at all (an
// empty error text counts as one).
bool isPassed(const AgentEvalResult& result);
// The last result of the case in list order; null when it has none.
const AgentEvalResult* latestResult(const AgentEvalProfile& profile, const std::string& caseID);
// "Evaluation · <agent> · " and the objective's first 50 grapheme clusters.
std::string runTitle(const std::string& agentName, const std::string& objective);
// The read-only review run of a case by the agent named `agentName`.
services::AgentRunRequest runRequest(const std::string& agentName, const AgentEvalCase& evalCase,
                                     const std::string& defaultWorkspace);
// The result of a case before its run: FAILED, no run, the expectations as total.
AgentEvalResult preparedResult(const AgentEvalCase& evalCase);
// Fills status, checks, cost and error from the run's final record and receipt
// (either may be missing).
void fillResult(AgentEvalResult& result, const AgentEvalCase& evalCase,
                const std::optional<RunRecord>& record, const std::optional<RunReceipt>& receipt);

// The stored record, or none (also when it cannot be read).
std::optional<AgentEvalProfile> load(persistence::TARQStore& store, const std::string& agentID);
// Reads the stored record (an empty one when none), lets `change` edit it and
// stores it, all under one lock shared by every writer of this process, so an
// evaluation ending while a case is added loses neither. Returns what it stored.
AgentEvalProfile update(persistence::TARQStore& store, const std::string& agentID,
                        const std::function<void(AgentEvalProfile&)>& change);
// Stores `profile` as it is, under the same lock.
void put(persistence::TARQStore& store, const AgentEvalProfile& profile);
// Removes the agent's record, under the same lock; false when none was stored.
bool remove(persistence::TARQStore& store, const std::string& agentID);

// Runs every case, one after the other, as real agent runs and stores the
// results under `agentID`: the stored record is read again at the end, its
// results replaced by the new ones of the cases it still holds, and written
// only while a profile with that id exists. `progress(n, total)` is called
// before case n starts. Returns the record stored, or none when the profile
// was gone. Blocks until the last run has ended (a run stopped elsewhere
// ends and the next starts). A stop request cancels the case's run, starts
// no other and stores nothing: none is returned. Throws the store's error of
// the final write.
std::optional<AgentEvalProfile> run(services::TARQServices& services, const std::string& agentID,
                                    const std::string& agentName,
                                    const std::vector<AgentEvalCase>& cases,
                                    const std::string& defaultWorkspace,
                                    const std::function<void(int, int)>& progress,
                                    std::stop_token stop = {});

} // namespace AgentEvaluation

} // namespace tarq::features::agents
