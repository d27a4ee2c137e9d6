// The services of a process as the shell boots them: the services container,
// and the views of it that the application state and the shell use.

#include "app/ShellServices.h"

#include "ui/AppModel.h"
#include "ui/AppServices.h"

#include "services/ApprovalCenter.h"
#include "services/Collections.h"
#include "services/InteractionCenter.h"
#include "services/TARQServices.h"

#include "persistence/TARQStore.h"

#include "core/Cancellation.h"
#include "core/Coding.h"
#include "core/RunStatus.h"

#include <fmt/format.h>

#include <stdexcept>

namespace tarq::app {

namespace {

// An agent run request from the object form the screens send: "objective"
// required, the other members (named as the fields) optional.
services::AgentRunRequest agentRunRequest(const JSONValue& json) {
    const JSONValue* objective = json.isObject() ? json.find("objective") : nullptr;
    if (!objective || !objective->isString())
        throw std::invalid_argument("The run needs an objective.");
    services::AgentRunRequest request;
    request.objective = *objective->asString();
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const JSONValue* value = json.find(key);
        return value && value->isString() ? std::optional(*value->asString()) : std::nullopt;
    };
    if (auto agent = text("agent"))
        request.agent = *agent;
    if (auto folder = text("workingDirectory"))
        request.workingDirectory = *folder;
    if (auto mode = text("mode"))
        request.mode = enumFromName<ExecutionMode>(*mode).value_or(request.mode);
    if (auto access = text("workspaceAccess"))
        request.workspaceAccess = enumFromName<services::WorkspaceAccess>(*access).value_or(request.workspaceAccess);
    request.sessionID = text("sessionID");
    request.title = text("title");
    if (auto trigger = text("trigger"))
        request.trigger = *trigger;
    if (const JSONValue* model = json.find("model"); model && !model->isNull())
        request.model = tarq::decode<ModelRef>(*model);
    if (const JSONValue* budget = json.find("budget"); budget && !budget->isNull())
        request.budget = tarq::decode<Budget>(*budget);
    return request;
}

template <class T, class Source> class SubscriptionFeed final : public ui::Feed<T> {
public:
    explicit SubscriptionFeed(Source source) : m_source(std::move(source)) {}
    std::optional<T> next(std::stop_token stop) override {
        try {
            return m_source.next(stop);
        } catch (const CancellationError&) {
            return std::nullopt;
        }
    }

private:
    Source m_source;
};

// A feed of payload-free notices over a stream whose next() says whether one came.
template <class Stream> class NoticeFeed final : public ui::Feed<ui::Notice> {
public:
    explicit NoticeFeed(Stream stream) : m_stream(std::move(stream)) {}
    std::optional<ui::Notice> next(std::stop_token stop) override {
        if (!m_stream.next(stop))
            return std::nullopt;
        return ui::Notice{};
    }

private:
    Stream m_stream;
};

class InteractionFeed final : public ui::Feed<std::vector<ui::InteractionItem>> {
public:
    explicit InteractionFeed(services::Subscription<std::vector<services::InteractionCenter::Item>> items)
        : m_items(std::move(items)) {}
    std::optional<std::vector<ui::InteractionItem>> next(std::stop_token stop) override {
        std::optional<std::vector<services::InteractionCenter::Item>> list;
        try {
            list = m_items.next(stop);
        } catch (const CancellationError&) {
            return std::nullopt;
        }
        if (!list)
            return std::nullopt;
        std::vector<ui::InteractionItem> converted;
        for (const auto& item : *list) {
            if (const auto* question = std::get_if<services::PendingQuestion>(&item))
                converted.emplace_back(ui::PendingQuestion{question->id, question->runID, question->question});
            else if (const auto* plan = std::get_if<services::PendingPlan>(&item))
                converted.emplace_back(ui::PendingPlan{plan->id, plan->runID, plan->plan});
        }
        return converted;
    }

private:
    services::Subscription<std::vector<services::InteractionCenter::Item>> m_items;
};

struct Container {
    std::unique_ptr<services::TARQServices> services;

    Container(const services::TARQPaths& paths, const BootOptions& options) {
        services::ServiceOptions serviceOptions;
        serviceOptions.interactive = options.interactive;
        serviceOptions.allowDevelopmentCredentials = options.allowDevelopmentCredentials;
        if (!options.keychainService.empty())
            serviceOptions.keychainService = options.keychainService;
        services = services::TARQServices::bootstrap(paths, std::move(serviceOptions));
    }
    persistence::TARQStore& store() { return services->store(); }
    services::AppSettings settings() { return services->runs().settings(); }
};

// The application state's view of the container.
class ContainerAppServices final : public ui::AppServices {
public:
    explicit ContainerAppServices(Container& container) : m_container(container) {}

    JSONValue settings() override { return tarq::encode(m_container.settings()); }
    void saveSettings(const JSONValue& settings) override {
        m_container.services->runs().save(tarq::decode<services::AppSettings>(settings));
    }
    std::vector<RunRecord> activeRuns() override { return m_container.store().activeRuns(); }
    std::vector<ProviderID> configuredProviders() override {
        return m_container.services->providers().configuredProviders();
    }
    std::optional<std::string> recoveryNote() override { return m_container.services->recoveryNote(); }
    std::filesystem::path dataRoot() override { return m_container.services->paths().root; }

    std::unique_ptr<ui::Feed<ui::Notice>> storeChanges() override {
        return std::make_unique<NoticeFeed<persistence::ChangeStream>>(m_container.store().changes());
    }
    std::unique_ptr<ui::Feed<ui::Notice>> crossProcessChanges() override {
        return std::make_unique<NoticeFeed<persistence::SignalStream>>(
            persistence::TARQStore::crossProcessChanges());
    }
    std::unique_ptr<ui::Feed<std::vector<ApprovalRequest>>> approvalUpdates() override {
        using Source = services::Subscription<std::vector<ApprovalRequest>>;
        return std::make_unique<SubscriptionFeed<std::vector<ApprovalRequest>, Source>>(
            m_container.services->approvals().updates());
    }
    std::unique_ptr<ui::Feed<std::vector<ui::InteractionItem>>> interactionUpdates() override {
        return std::make_unique<InteractionFeed>(m_container.services->interaction().updates());
    }

    void resolve(const std::string& requestID, const ApprovalResponse& response) override {
        m_container.services->approvals().resolve(requestID, response);
    }
    void answer(const std::string& questionID, std::optional<std::string> answer) override {
        m_container.services->interaction().answer(questionID, std::move(answer));
    }
    void review(const std::string& planID, const agent::PlanReview& review) override {
        m_container.services->interaction().decide(planID, review);
    }
    std::string startAgentRun(const JSONValue& request) override {
        return m_container.services->runs().startAgentRun(agentRunRequest(request));
    }
    std::string startWorkflowRun(const JSONValue& request) override {
        return m_container.services->workflows().startRun(services::WorkflowRunRequest::fromJSON(request));
    }
    void cancel(const std::string& runID) override { m_container.services->runs().cancel(runID); }
    void emergencyStop() override { m_container.services->runs().emergencyStop(); }

private:
    Container& m_container;
};

class BootedServices final : public ShellServices {
public:
    BootedServices(const services::TARQPaths& paths, const BootOptions& options)
        : m_container(paths, options) {}

    std::unique_ptr<ui::AppModel> makeModel() override {
        return std::make_unique<ui::AppModel>(std::make_shared<ContainerAppServices>(m_container));
    }
    Date processStart() const override { return m_container.services->processStart(); }
    services::AppSettings settings() override { return m_container.settings(); }
    std::vector<RunRecord> recoverInterrupted(Date startedAt) override {
        return m_container.services->runs().recoverInterrupted(startedAt);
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

} // namespace tarq::app
