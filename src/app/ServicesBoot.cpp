// The services of a process as the shell boots them: the data folder, the
// store, the approval and interaction centres and the settings. Runs are not
// started from here: until the run services join the container, starting one
// says so.

#include "app/ShellServices.h"

#include "ui/AppModel.h"
#include "ui/AppServices.h"

#include "services/ApprovalCenter.h"
#include "services/Collections.h"
#include "services/InteractionCenter.h"

#include "persistence/TARQStore.h"

#include "core/Cancellation.h"
#include "core/Coding.h"
#include "core/Log.h"
#include "core/RunStatus.h"

#include <fmt/format.h>

#include <stdexcept>

namespace tarq::app {

namespace {

const Logger& logger() {
    static const Logger log{"app"};
    return log;
}

constexpr const char* kRunsUnavailable =
    "Runs cannot be started from this build yet: the run services are not part of it.";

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
    services::TARQPaths paths;
    BootOptions options;
    Date processStart = Date::now();
    std::unique_ptr<persistence::TARQStore> store;
    services::ApprovalCenter approvals;
    services::InteractionCenter interaction;

    Container(services::TARQPaths dataFolder, BootOptions bootOptions)
        : paths(std::move(dataFolder)), options(std::move(bootOptions)),
          approvals(options.interactive), interaction(options.interactive) {
        paths.prepare();
        store = std::make_unique<persistence::TARQStore>(paths.database());
    }

    services::AppSettings settings() {
        try {
            const auto stored = store->get<JSONValue>(services::Collections::settings,
                                                      services::AppSettings::documentID);
            if (!stored)
                return {};
            std::vector<std::string> bad;
            auto settings = services::AppSettings::decodeKeepingGoodFields(*stored, bad);
            if (!bad.empty())
                logger().error("settings fields could not be read: {}", fmt::join(bad, ", "));
            return settings;
        } catch (const std::exception& error) {
            logger().error("settings could not be read, using the defaults: {}", error.what());
            return {};
        }
    }
};

// The application state's view of the container.
class ContainerAppServices final : public ui::AppServices {
public:
    explicit ContainerAppServices(Container& container) : m_container(container) {}

    JSONValue settings() override { return tarq::encode(m_container.settings()); }
    void saveSettings(const JSONValue& settings) override {
        m_container.store->put(tarq::decode<services::AppSettings>(settings),
                               services::Collections::settings, services::AppSettings::documentID);
    }
    std::vector<RunRecord> activeRuns() override { return m_container.store->activeRuns(); }
    std::vector<ProviderID> configuredProviders() override { return {}; }
    std::optional<std::string> recoveryNote() override { return m_container.store->recoveryNote(); }
    std::filesystem::path dataRoot() override { return m_container.paths.root; }

    std::unique_ptr<ui::Feed<ui::Notice>> storeChanges() override {
        return std::make_unique<NoticeFeed<persistence::ChangeStream>>(m_container.store->changes());
    }
    std::unique_ptr<ui::Feed<ui::Notice>> crossProcessChanges() override {
        return std::make_unique<NoticeFeed<persistence::SignalStream>>(
            persistence::TARQStore::crossProcessChanges());
    }
    std::unique_ptr<ui::Feed<std::vector<ApprovalRequest>>> approvalUpdates() override {
        using Source = services::Subscription<std::vector<ApprovalRequest>>;
        return std::make_unique<SubscriptionFeed<std::vector<ApprovalRequest>, Source>>(
            m_container.approvals.updates());
    }
    std::unique_ptr<ui::Feed<std::vector<ui::InteractionItem>>> interactionUpdates() override {
        return std::make_unique<InteractionFeed>(m_container.interaction.updates());
    }

    void resolve(const std::string& requestID, const ApprovalResponse& response) override {
        m_container.approvals.resolve(requestID, response);
    }
    void answer(const std::string& questionID, std::optional<std::string> answer) override {
        m_container.interaction.answer(questionID, std::move(answer));
    }
    void review(const std::string& planID, const agent::PlanReview& review) override {
        m_container.interaction.decide(planID, review);
    }
    std::string startAgentRun(const JSONValue&) override { throw std::runtime_error(kRunsUnavailable); }
    std::string startWorkflowRun(const JSONValue&) override {
        throw std::runtime_error(kRunsUnavailable);
    }
    void cancel(const std::string&) override {}
    void emergencyStop() override {
        m_container.approvals.denyAll("Emergency stop");
        m_container.interaction.cancelAll();
    }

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
    Date processStart() const override { return m_container.processStart; }
    services::AppSettings settings() override { return m_container.settings(); }
    std::vector<RunRecord> recoverInterrupted(Date startedAt) override {
        try {
            return m_container.store->markInterruptedRuns(startedAt);
        } catch (const std::exception& error) {
            logger().error("interrupted runs could not be marked: {}", error.what());
            return {};
        }
    }
    void startScheduler(const std::string& owner) override {
        logger().info("no workflow scheduler in this build; owner {} hosts none", owner);
    }
    services::Subscription<std::vector<ApprovalRequest>> approvalUpdates() override {
        return m_container.approvals.updates();
    }
    void resolveApproval(const std::string& id, const ApprovalResponse& response) override {
        m_container.approvals.resolve(id, response);
    }
    persistence::ChangeStream storeChanges() override { return m_container.store->changes(); }
    std::optional<RunRecord> run(const std::string& id) override { return m_container.store->run(id); }
    std::vector<persistence::WorkflowRow> workflows() override {
        try {
            return m_container.store->workflows();
        } catch (const std::exception& error) {
            logger().error("workflows could not be listed: {}", error.what());
            return {};
        }
    }
    std::vector<RunRecord> recentRuns(std::int64_t limit) override {
        return m_container.store->runs(limit, 0);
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
