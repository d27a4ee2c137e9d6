#pragma once

// The chat over real services: a run manager on a store file with both
// centres (the agent loop played by a script unless a test runs the real
// one), the application state over them, and the chat model.

#include "features/chat/ChatModel.h"

#include "ui/AppModel.h"
#include "ui/AppServices.h"
#include "ui/StoreFeeds.h"

#include "services/Collections.h"
#include "services/tests/RunManagerFixture.h"

#include "core/Cancellation.h"
#include "core/Channel.h"
#include "core/OneShot.h"
#include "core/UUID.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarq::features::chat::test {

// What the application state needs, answered by the real services.
class ServicesAppServices final : public ui::AppServices {
public:
    ServicesAppServices(services::RunManager& runs, services::ApprovalCenter& approvals,
                        services::InteractionCenter& interaction, persistence::TARQStore& store,
                        std::filesystem::path dataRoot)
        : m_runs(runs), m_approvals(approvals), m_interaction(interaction), m_store(store),
          m_dataRoot(std::move(dataRoot)) {}

    services::AppSettings settings() override { return m_runs.settings(); }
    void saveSettings(const services::AppSettings& settings) override { m_runs.save(settings); }
    std::vector<RunRecord> activeRuns() override { return {}; }
    std::vector<std::string> runIDsExecutedHere() override { return {}; }
    std::optional<RunRecord> run(const std::string& runID) override { return m_store.run(runID); }
    std::vector<ProviderID> configuredProviders() override { return providers; }
    std::vector<ProviderID> refusedProviders() override { return {}; }
    std::optional<std::string> recoveryNote() override { return std::nullopt; }
    std::optional<services::StoreRecovery> storeRecovery() override { return std::nullopt; }
    services::TARQPaths paths() override { return {m_dataRoot}; }
    std::unique_ptr<ui::Feed<ui::Notice>> storeChanges() override {
        return std::make_unique<ui::ChangeStreamFeed>(m_store.changes());
    }
    // No other process here: a feed that stays quiet until it is stopped.
    std::unique_ptr<ui::Feed<ui::Notice>> crossProcessChanges() override {
        struct Quiet final : ui::Feed<ui::Notice> {
            std::optional<ui::Notice> next(std::stop_token stop) override {
                try {
                    Channel<ui::Notice>().next(stop);
                } catch (const CancellationError&) {
                }
                return std::nullopt;
            }
        };
        return std::make_unique<Quiet>();
    }
    services::Subscription<std::vector<ApprovalRequest>> approvalUpdates() override {
        return m_approvals.updates();
    }
    services::Subscription<std::vector<ui::InteractionItem>> interactionUpdates() override {
        return m_interaction.updates();
    }
    void resolve(const std::string& id, const ApprovalResponse& response) override {
        m_approvals.resolve(id, response);
    }
    void answer(const std::string& id, std::optional<std::string> text) override {
        m_interaction.answer(id, std::move(text));
    }
    void review(const std::string& id, const agent::PlanReview& decision) override {
        m_interaction.decide(id, decision);
    }
    std::string startAgentRun(const services::AgentRunRequest&) override {
        throw std::logic_error("the chat starts runs through the run manager");
    }
    std::string startWorkflowRun(const JSONValue&) override {
        throw std::logic_error("no workflow runs here");
    }
    void cancel(const std::string& runID) override { m_runs.cancel(runID); }
    void emergencyStop() override { m_runs.emergencyStop(); }

    std::vector<ProviderID> providers;

private:
    services::RunManager& m_runs;
    services::ApprovalCenter& m_approvals;
    services::InteractionCenter& m_interaction;
    persistence::TARQStore& m_store;
    std::filesystem::path m_dataRoot;
};

// A script step the test releases: the loop waits until `go` is answered or
// the run is stopped. Shared with the script, so it outlives the test body.
struct Gate {
    OneShot<bool> go;
    void release() { go.fulfil(true); }
    void wait(services::test::Invocation& call) {
        std::stop_source own;
        call.control.attach(own);
        try {
            go.wait(own.get_token());
        } catch (const CancellationError&) {
        }
    }
};
using Hold = std::shared_ptr<Gate>;
inline Hold hold() { return std::make_shared<Gate>(); }

// Waits, running the main thread's events, until `condition` holds.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 30000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// Runs one asynchronous model operation to its end.
inline void await(const std::function<void(ChatModel::Done)>& operation) {
    bool done = false;
    operation([&done] { done = true; });
    ASSERT_TRUE(eventually([&] { return done; })) << "the operation never finished";
}

struct ChatFixture : services::test::RunManagerFixture {
    // The settings are stored and handed to the application state before
    // the chat is made, as the application does at its start.
    bool saveSettings() {
        setSettings([&](services::AppSettings& settings) { settings.defaultWorkspace = workspace.string(); });
        return true;
    }
    bool primeApp() {
        appServices->providers = {ProviderID::openai()};
        app.setSettings(appServices->settings());
        return true;
    }

    // Stores an event of the run as the agent loop would.
    void event(const std::string& runID, RunEvent::Kind kind, std::string text,
               JSONValue data = JSONValue::object()) {
        RunEvent stored;
        stored.id = randomUUIDString();
        stored.runID = runID;
        stored.timestamp = Date::now();
        stored.kind = kind;
        stored.text = std::move(text);
        stored.data = std::move(data);
        store.emit(stored);
    }

    // Sends `text` as the user would and waits for the send to finish.
    void sendMessage(const std::string& text) {
        chat.setDraft(text);
        await([&](ChatModel::Done done) { chat.send(std::move(done)); });
    }

    std::vector<ChatSessionRecord> storedSessions() {
        return store.all<ChatSessionRecord>(services::Collections::sessions);
    }

    bool m_settingsSaved = saveSettings();
    std::shared_ptr<ServicesAppServices> appServices = std::make_shared<ServicesAppServices>(
        manager, approvals, interaction, store, paths.root);
    ui::AppModel app{appServices};
    bool m_appPrimed = primeApp();
    ChatModel chat{{app, store, manager}};
};

} // namespace tarq::features::chat::test
