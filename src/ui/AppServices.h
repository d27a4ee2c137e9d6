#pragma once

#include "agent/AgentServices.h"

#include "core/AccessRequest.h"
#include "core/AgentTypes.h"
#include "core/JSONValue.h"
#include "core/ProviderID.h"
#include "core/RunRecord.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace tarq::ui {

// A question an agent waits on.
struct PendingQuestion {
    std::string id;
    std::string runID;
    std::string question;
    bool operator==(const PendingQuestion&) const = default;
};

// A plan an agent waits to have reviewed.
struct PendingPlan {
    std::string id;
    std::string runID;
    AgentPlan plan;
    bool operator==(const PendingPlan&) const = default;
};

using InteractionItem = std::variant<PendingQuestion, PendingPlan>;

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

// What the application state needs of the services container. Every call
// may block and is made off the main thread; implementations are callable
// from any thread. Calls documented as throwing carry the user-facing text
// in what().
class AppServices {
public:
    virtual ~AppServices() = default;

    // The stored settings document, or the defaults; never throws.
    virtual JSONValue settings() = 0;
    // Stores the settings document. Throws.
    virtual void saveSettings(const JSONValue& settings) = 0;
    // The runs whose status is not terminal. Throws on a storage error.
    virtual std::vector<RunRecord> activeRuns() = 0;
    virtual std::vector<ProviderID> configuredProviders() = 0;
    // Set when a damaged database was set aside at start.
    virtual std::optional<std::string> recoveryNote() = 0;
    // The data folder.
    virtual std::filesystem::path dataRoot() = 0;

    // This process's store changes, and the cross-process change signal.
    virtual std::unique_ptr<Feed<Notice>> storeChanges() = 0;
    virtual std::unique_ptr<Feed<Notice>> crossProcessChanges() = 0;
    // Whole lists of what waits for the user: the list at once, then after every change.
    virtual std::unique_ptr<Feed<std::vector<ApprovalRequest>>> approvalUpdates() = 0;
    virtual std::unique_ptr<Feed<std::vector<InteractionItem>>> interactionUpdates() = 0;

    virtual void resolve(const std::string& requestID, const ApprovalResponse& response) = 0;
    virtual void answer(const std::string& questionID, std::optional<std::string> answer) = 0;
    virtual void review(const std::string& planID, const agent::PlanReview& review) = 0;
    // Start a run from its request document; the new run's id. Throws.
    virtual std::string startAgentRun(const JSONValue& request) = 0;
    virtual std::string startWorkflowRun(const JSONValue& request) = 0;
    virtual void cancel(const std::string& runID) = 0;
    // Returns when every run has stopped.
    virtual void emergencyStop() = 0;
};

} // namespace tarq::ui
