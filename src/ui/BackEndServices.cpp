#include "ui/BackEndServices.h"

#include "ui/StoreFeeds.h"

#include "services/ApprovalCenter.h"
#include "services/InteractionCenter.h"
#include "services/ProviderHub.h"
#include "services/RunManager.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "persistence/TARQStore.h"

namespace tarq::ui {

BackEnd BackEnd::of(std::shared_ptr<services::TARQServices> container) {
    services::TARQServices& held = *container;
    return BackEnd{.store = held.store(),
                   .runs = held.runs(),
                   .approvals = held.approvals(),
                   .interaction = held.interaction(),
                   .providers = held.providers(),
                   .paths = held.paths(),
                   .startWorkflowRun =
                       [&held](const JSONValue& request) {
                           return held.workflows().startRun(
                               services::WorkflowRunRequest::fromJSON(request));
                       },
                   .owner = std::move(container)};
}

services::AppSettings BackEndServices::settings() { return m_backEnd.runs.settings(); }

void BackEndServices::saveSettings(const services::AppSettings& settings) {
    m_backEnd.runs.save(settings);
}

std::vector<RunRecord> BackEndServices::activeRuns() { return m_backEnd.store.activeRuns(); }
std::vector<std::string> BackEndServices::runIDsExecutedHere() { return m_backEnd.runs.activeRunIDs(); }
std::optional<RunRecord> BackEndServices::run(const std::string& runID) {
    return m_backEnd.store.run(runID);
}

std::vector<ProviderID> BackEndServices::configuredProviders() {
    return m_backEnd.providers.configuredProviders();
}

std::vector<ProviderID> BackEndServices::refusedProviders() {
    return m_backEnd.providers.refusedProviders();
}

std::vector<std::pair<ProviderID, services::KeyState>> BackEndServices::keyStates() {
    return m_backEnd.providers.keyStates();
}

bool BackEndServices::keyringAnswers() {
    return m_backEnd.providers.keyringAnswers();
}

std::optional<std::string> BackEndServices::recoveryNote() { return m_backEnd.store.recoveryNote(); }

std::optional<services::StoreRecovery> BackEndServices::storeRecovery() {
    return services::storeRecovery(m_backEnd.store, m_backEnd.paths);
}

void BackEndServices::storeRecoverySeen() {
    services::markStoreRecoverySeen(m_backEnd.store, m_backEnd.paths);
}

std::unique_ptr<Feed<Notice>> BackEndServices::storeChanges() {
    return std::make_unique<ChangeStreamFeed>(m_backEnd.store.changes());
}

std::unique_ptr<Feed<Notice>> BackEndServices::crossProcessChanges() {
    // The store's own signal: the data folder's, or the one its container was given.
    return std::make_unique<SignalStreamFeed>(m_backEnd.store.crossProcessChanges());
}

services::Subscription<std::vector<ApprovalRequest>> BackEndServices::approvalUpdates() {
    return m_backEnd.approvals.updates();
}

services::Subscription<std::vector<InteractionItem>> BackEndServices::interactionUpdates() {
    return m_backEnd.interaction.updates();
}

void BackEndServices::resolve(const std::string& requestID, const ApprovalResponse& response) {
    m_backEnd.approvals.resolve(requestID, response);
}

void BackEndServices::answer(const std::string& questionID, std::optional<std::string> answer) {
    m_backEnd.interaction.answer(questionID, std::move(answer));
}

void BackEndServices::review(const std::string& planID, const agent::PlanReview& review) {
    m_backEnd.interaction.decide(planID, review);
}

std::string BackEndServices::startAgentRun(const services::AgentRunRequest& request) {
    return m_backEnd.runs.startAgentRun(request);
}

std::string BackEndServices::startWorkflowRun(const JSONValue& request) {
    if (!m_backEnd.startWorkflowRun)
        throw services::RunError::invalid("Workflow runs cannot be started here.");
    return m_backEnd.startWorkflowRun(request);
}

void BackEndServices::cancel(const std::string& runID) {
    // Every screen's Stop is the person's.
    m_backEnd.runs.cancel(runID, services::RunManager::kStoppedByUserReason);
}

void BackEndServices::emergencyStop() { m_backEnd.runs.emergencyStop(); }

} // namespace tarq::ui
