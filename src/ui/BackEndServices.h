#pragma once

#include "ui/AppServices.h"

#include "platform/CrossProcessSignal.h"

#include <functional>
#include <memory>

namespace tarq::persistence {
class TARQStore;
}
namespace tarq::services {
class ApprovalCenter;
class InteractionCenter;
class ProviderHub;
class RunManager;
class TARQServices;
} // namespace tarq::services

namespace tarq::ui {

// The back-end objects the application state reaches: the members of the
// services container, or of a preview's own set. All outlive the
// BackEndServices made from them (`owner`, when given, keeps them alive).
struct BackEnd {
    persistence::TARQStore& store;
    services::RunManager& runs;
    services::ApprovalCenter& approvals;
    services::InteractionCenter& interaction;
    services::ProviderHub& providers;
    services::TARQPaths paths;
    // Starts a workflow run from its request document; without it workflow
    // runs are refused.
    std::function<std::string(const JSONValue&)> startWorkflowRun;
    std::shared_ptr<void> owner;

    // The container's members, workflow runs through its workflow service;
    // keeps the container alive.
    static BackEnd of(std::shared_ptr<services::TARQServices> container);
};

// AppServices over the real services: settings through the run manager, the
// active runs and the recovery note from the store, the providers from the
// provider hub, the lists and answers through the approval and interaction
// centres. Callable from any thread, as the services are.
class BackEndServices final : public AppServices {
public:
    explicit BackEndServices(BackEnd backEnd) : m_backEnd(std::move(backEnd)) {}

    const BackEnd& backEnd() const noexcept { return m_backEnd; }

    services::AppSettings settings() override;
    void saveSettings(const services::AppSettings& settings) override;
    std::vector<RunRecord> activeRuns() override;
    std::vector<std::string> runIDsExecutedHere() override;
    std::optional<RunRecord> run(const std::string& runID) override;
    std::vector<ProviderID> configuredProviders() override;
    std::vector<ProviderID> refusedProviders() override;
    std::vector<std::pair<ProviderID, services::KeyState>> keyStates() override;
    bool keyringAnswers() override;
    std::optional<std::string> recoveryNote() override;
    std::optional<services::StoreRecovery> storeRecovery() override;
    void storeRecoverySeen() override;
    services::TARQPaths paths() override { return m_backEnd.paths; }
    std::unique_ptr<Feed<Notice>> storeChanges() override;
    std::unique_ptr<Feed<Notice>> crossProcessChanges() override;
    services::Subscription<std::vector<ApprovalRequest>> approvalUpdates() override;
    services::Subscription<std::vector<InteractionItem>> interactionUpdates() override;
    void resolve(const std::string& requestID, const ApprovalResponse& response) override;
    void answer(const std::string& questionID, std::optional<std::string> answer) override;
    void review(const std::string& planID, const agent::PlanReview& review) override;
    std::string startAgentRun(const services::AgentRunRequest& request) override;
    // Throws RunError invalid when no workflow runs can be started here.
    std::string startWorkflowRun(const JSONValue& request) override;
    void cancel(const std::string& runID) override;
    void emergencyStop() override;

private:
    BackEnd m_backEnd;
};

} // namespace tarq::ui
