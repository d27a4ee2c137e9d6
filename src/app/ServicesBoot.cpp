// The services of a process as the shell boots them: the services container,
// and the views of it that the application state and the shell use.

#include "app/ShellServices.h"

#include "ui/AppModel.h"
#include "ui/BackEndServices.h"

#include "services/TARQServices.h"

#include "persistence/TARQStore.h"

namespace tarq::app {

namespace {

struct Container {
    std::shared_ptr<services::TARQServices> services;

    Container(const services::TARQPaths& paths, const BootOptions& options) {
        services::ServiceOptions serviceOptions;
        serviceOptions.interactive = options.interactive;
        serviceOptions.allowDevelopmentCredentials = options.allowDevelopmentCredentials;
        if (!options.keychainService.empty())
            serviceOptions.keychainService = options.keychainService;
        serviceOptions.pasteboard = options.pasteboard;
        services = services::TARQServices::bootstrap(paths, std::move(serviceOptions));
    }
    explicit Container(std::shared_ptr<services::TARQServices> booted) : services(std::move(booted)) {}
    persistence::TARQStore& store() { return services->store(); }
    services::AppSettings settings() { return services->runs().settings(); }
};

class BootedServices final : public ShellServices {
public:
    BootedServices(const services::TARQPaths& paths, const BootOptions& options)
        : m_container(paths, options) {}
    explicit BootedServices(std::shared_ptr<services::TARQServices> booted)
        : m_container(std::move(booted)) {}

    std::unique_ptr<ui::AppModel> makeModel() override {
        return std::make_unique<ui::AppModel>(
            std::make_shared<ui::BackEndServices>(ui::BackEnd::of(m_container.services)));
    }
    Date processStart() const override { return m_container.services->processStart(); }
    services::AppSettings settings() override { return m_container.settings(); }
    std::vector<RunRecord> recoverInterrupted(Date startedAt) override {
        // The workflow service's: a workflow run whose checkpoint went with its
        // end stored is settled from its timeline.
        return m_container.services->workflows().recoverInterrupted(startedAt);
    }
    void startScheduler(const std::string& owner) override {
        m_container.services->scheduling().startScheduler(owner);
    }
    services::TARQServices* container() override { return m_container.services.get(); }
    services::Subscription<std::vector<ApprovalRequest>> approvalUpdates() override {
        return m_container.services->approvals().updates();
    }
    void resolveApproval(const std::string& id, const ApprovalResponse& response) override {
        m_container.services->approvals().resolve(id, response);
    }
    persistence::ChangeStream storeChanges() override { return m_container.store().changes(); }
    std::optional<RunRecord> run(const std::string& id) override { return m_container.store().run(id); }
    std::vector<persistence::WorkflowRow> workflows() override {
        return m_container.services->workflows().list();
    }
    std::vector<RunRecord> recentRuns(std::int64_t limit) override {
        return m_container.store().runs(limit, 0);
    }

private:
    Container m_container;
};

} // namespace

std::unique_ptr<ShellServices> bootServices(const services::TARQPaths& paths,
                                            const BootOptions& options) {
    return std::make_unique<BootedServices>(paths, options);
}

std::unique_ptr<ShellServices> shellServicesOver(std::shared_ptr<services::TARQServices> container) {
    return std::make_unique<BootedServices>(std::move(container));
}

} // namespace tarq::app
