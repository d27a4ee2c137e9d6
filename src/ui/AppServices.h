#pragma once

#include "services/AgentRunRequest.h"
#include "services/AppSettings.h"
#include "services/InteractionCenter.h"
#include "services/KeyState.h"
#include "services/StoreRecovery.h"
#include "services/Subscription.h"
#include "services/TARQPaths.h"

#include "agent/AgentServices.h"

#include "core/AccessRequest.h"
#include "core/JSONValue.h"
#include "core/ProviderID.h"
#include "core/RunRecord.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tarq::ui {

// What waits for the user, in the interaction centre's own terms.
using services::PendingPlan;
using services::PendingQuestion;
using InteractionItem = services::InteractionCenter::Item;

// One subscriber's stream of values, read on a worker thread: next waits for
// the next value and gives nothing when the stream ended or `stop` was
// requested.
template <class T> class Feed {
public:
    virtual ~Feed() = default;
    virtual std::optional<T> next(std::stop_token stop) = 0;
};

// A payload-free notice (a store change, the cross-process change signal).
struct Notice {
    bool operator==(const Notice&) const = default;
};

// What the application state needs of the back end: BackEndServices over the
// real services, a recorded double in tests. Every call may block and is
// made off the main thread; implementations are callable from any thread.
// Calls documented as throwing carry the user-facing text in what().
class AppServices {
public:
    virtual ~AppServices() = default;

    // The stored settings, or the defaults; never throws.
    virtual services::AppSettings settings() = 0;
    // Stores the settings. Throws.
    virtual void saveSettings(const services::AppSettings& settings) = 0;
    // The runs whose status is not terminal. Throws on a storage error.
    virtual std::vector<RunRecord> activeRuns() = 0;
    // The ids of the runs this process carries out (its run manager's).
    virtual std::vector<std::string> runIDsExecutedHere() = 0;
    // One stored run; nothing when absent. Throws on a storage error.
    virtual std::optional<RunRecord> run(const std::string& runID) = 0;
    virtual std::vector<ProviderID> configuredProviders() = 0;
    // Those of configuredProviders() whose key the vendor last refused.
    virtual std::vector<ProviderID> refusedProviders() = 0;
    // One reading of every provider's key (ProviderHub::keyStates): what each
    // place that shows a key's state shows, a key that cannot be read now
    // included. By default the stored keys of configuredProviders().
    virtual std::vector<std::pair<ProviderID, services::KeyState>> keyStates() {
        const auto configured = configuredProviders();
        const auto refused = refusedProviders();
        std::vector<ProviderID> ids(ProviderID::all().begin(), ProviderID::all().end());
        for (const auto& id : configured)
            if (std::ranges::find(ids, id) == ids.end())
                ids.push_back(id);
        std::vector<std::pair<ProviderID, services::KeyState>> states;
        for (const auto& id : ids) {
            services::KeyState state;
            if (std::ranges::find(configured, id) != configured.end()) {
                state.presence = services::KeyPresence::stored;
                state.source = services::KeySource::keychain;
                state.refused = std::ranges::find(refused, id) != refused.end();
            }
            states.emplace_back(id, std::move(state));
        }
        return states;
    }
    // Whether the keyring answers now, asked without waiting out its silence.
    virtual bool keyringAnswers() { return true; }
    // Set when a damaged database was set aside at start.
    virtual std::optional<std::string> recoveryNote() = 0;
    // The same, with the files named and the newest backup at hand; also a
    // damaged database set aside at an earlier start and not yet told.
    virtual std::optional<services::StoreRecovery> storeRecovery() = 0;
    // The person has read of it: later starts do not tell it again.
    virtual void storeRecoverySeen() {}
    // The data folder's layout: a plain value that never blocks, so the main
    // thread may ask for it.
    virtual services::TARQPaths paths() = 0;

    // This process's store changes, and the cross-process change signal.
    virtual std::unique_ptr<Feed<Notice>> storeChanges() = 0;
    virtual std::unique_ptr<Feed<Notice>> crossProcessChanges() = 0;
    // Whole lists of what waits for the user: the list at once, then after
    // every change (the centres' own streams).
    virtual services::Subscription<std::vector<ApprovalRequest>> approvalUpdates() = 0;
    virtual services::Subscription<std::vector<InteractionItem>> interactionUpdates() = 0;

    virtual void resolve(const std::string& requestID, const ApprovalResponse& response) = 0;
    virtual void answer(const std::string& questionID, std::optional<std::string> answer) = 0;
    virtual void review(const std::string& planID, const agent::PlanReview& review) = 0;
    // Starts a run; the new run's id. Throws the refusal (RunError and the like).
    virtual std::string startAgentRun(const services::AgentRunRequest& request) = 0;
    // From the workflow run request document.
    virtual std::string startWorkflowRun(const JSONValue& request) = 0;
    virtual void cancel(const std::string& runID) = 0;
    // Returns when every run has stopped.
    virtual void emergencyStop() = 0;
};

} // namespace tarq::ui
