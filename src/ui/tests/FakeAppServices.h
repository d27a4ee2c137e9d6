#pragma once

#include "ui/AppServices.h"
#include "ui/PreviewServices.h"
#include "ui/RefreshCoalescer.h"

#include "services/TARQServices.h"

#include "platform/InMemorySecretStore.h"
#include "platform/InMemorySignal.h"

#include "core/Cancellation.h"
#include "core/Channel.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

namespace tarq::ui::test {

// The services container booted in a data folder, with a signal of its own and
// a keyring service of the tests.
inline std::shared_ptr<services::TARQServices> bootContainer(const std::filesystem::path& data) {
    services::ServiceOptions options;
    options.keychainService = "tarq-ui-test";
    options.changeSignal = std::make_shared<platform::InMemorySignal>();
    return services::TARQServices::bootstrap(services::TARQPaths{data}, options);
}

// The real services over a data folder, with a private keyring and signal.
inline std::shared_ptr<PreviewServices> realServices(const std::filesystem::path& data) {
    return std::make_shared<PreviewServices>(
        services::TARQPaths{data},
        security::KeyringStore(std::make_shared<platform::InMemorySecretStore>("tarq-ui-test")),
        std::make_shared<platform::InMemorySignal>());
}

// A feed over a channel the test sends into. `asked` counts the calls of
// next(): a reader asking for the (N+1)th item has handled the first N.
template <class T> class ChannelFeed : public Feed<T> {
public:
    explicit ChannelFeed(std::shared_ptr<Channel<T>> channel, std::shared_ptr<std::atomic<int>> asked = nullptr)
        : m_channel(std::move(channel)), m_asked(std::move(asked)) {}
    std::optional<T> next(std::stop_token stop) override {
        if (m_asked)
            ++*m_asked;
        try {
            return m_channel->next(stop);
        } catch (const CancellationError&) {
            return std::nullopt;
        }
    }

private:
    std::shared_ptr<Channel<T>> m_channel;
    std::shared_ptr<std::atomic<int>> m_asked;
};

// A gate a blocking call waits at until the test opens it.
class Gate {
public:
    void close() {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void pass() {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.wait(lock, [this] { return m_open; });
        --m_waiting;
    }
    int waiting() {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_waiting = 0;
};

// The services as the application state sees them, recorded in memory.
class FakeAppServices : public AppServices {
public:
    services::AppSettings settings() override { return storedSettings; }
    void saveSettings(const services::AppSettings& settings) override {
        saveGate.pass();
        std::lock_guard lock(mutex);
        if (failSave)
            throw std::runtime_error("could not save: token sk-ant-abcdefghijklmnopqrstuvwxyz0123");
        saved.push_back(settings);
    }
    std::vector<RunRecord> activeRuns() override {
        activeRunsGate.pass();
        ++activeRunReads;
        if (failActiveRuns)
            throw std::runtime_error("database is locked");
        return runs;
    }
    std::vector<std::string> runIDsExecutedHere() override { return here; }
    std::optional<RunRecord> run(const std::string& runID) override {
        std::lock_guard lock(mutex);
        const auto found = stored.find(runID);
        return found == stored.end() ? std::nullopt : std::optional(found->second);
    }
    std::vector<ProviderID> configuredProviders() override { return providers; }
    std::vector<ProviderID> refusedProviders() override { return refused; }
    std::optional<std::string> recoveryNote() override { return note; }
    std::optional<services::StoreRecovery> storeRecovery() override { return recovery; }
    services::TARQPaths paths() override { return {"/data/TARQ Automation"}; }
    std::unique_ptr<Feed<Notice>> storeChanges() override {
        return std::make_unique<ChannelFeed<Notice>>(storeFeed, storeAsked);
    }
    std::unique_ptr<Feed<Notice>> crossProcessChanges() override {
        return std::make_unique<ChannelFeed<Notice>>(crossFeed, crossAsked);
    }
    services::Subscription<std::vector<ApprovalRequest>> approvalUpdates() override {
        return {approvalFeed, nullptr};
    }
    services::Subscription<std::vector<InteractionItem>> interactionUpdates() override {
        return {interactionFeed, nullptr};
    }
    void resolve(const std::string& id, const ApprovalResponse& response) override {
        std::lock_guard lock(mutex);
        resolved.emplace_back(id, response);
    }
    void answer(const std::string& id, std::optional<std::string> text) override {
        std::lock_guard lock(mutex);
        answers.emplace_back(id, std::move(text));
    }
    void review(const std::string& id, const agent::PlanReview& decision) override {
        std::lock_guard lock(mutex);
        reviews.emplace_back(id, decision);
    }
    std::string startAgentRun(const services::AgentRunRequest&) override {
        throw std::runtime_error("Refused: key sk-ant-abcdefghijklmnopqrstuvwxyz0123 is over its limit");
    }
    std::string startWorkflowRun(const JSONValue&) override { return "run-42"; }
    void cancel(const std::string& runID) override {
        std::lock_guard lock(mutex);
        canceled.push_back(runID);
    }
    void emergencyStop() override {
        ++stops;
        stopGate.pass();
    }

    std::mutex mutex; // guards the records below that workers write
    std::vector<services::AppSettings> saved;
    std::vector<std::pair<std::string, ApprovalResponse>> resolved;
    std::vector<std::pair<std::string, std::optional<std::string>>> answers;
    std::vector<std::pair<std::string, agent::PlanReview>> reviews;
    std::vector<std::string> canceled;
    std::map<std::string, RunRecord> stored; // what run() reads

    services::AppSettings storedSettings;
    std::vector<RunRecord> runs;
    std::vector<std::string> here; // the ids of `runs` this process carries out
    std::vector<ProviderID> providers;
    std::vector<ProviderID> refused;
    std::optional<std::string> note;
    std::optional<services::StoreRecovery> recovery;
    std::atomic<bool> failActiveRuns = false, failSave = false;
    std::atomic<int> activeRunReads = 0, stops = 0;
    Gate saveGate, stopGate, activeRunsGate; // activeRunsGate holds the refresh's read
    std::shared_ptr<Channel<Notice>> storeFeed = std::make_shared<Channel<Notice>>();
    std::shared_ptr<Channel<Notice>> crossFeed = std::make_shared<Channel<Notice>>(KeepNewest{1});
    std::shared_ptr<std::atomic<int>> storeAsked = std::make_shared<std::atomic<int>>(0),
                                      crossAsked = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Channel<std::vector<ApprovalRequest>>> approvalFeed =
        std::make_shared<Channel<std::vector<ApprovalRequest>>>();
    std::shared_ptr<Channel<std::vector<InteractionItem>>> interactionFeed =
        std::make_shared<Channel<std::vector<InteractionItem>>>();
};

// A timer that fires only when the test says so; the clock of the coalescer.
class ManualTimer : public WaitTimer {
public:
    struct State {
        std::function<void()> pending;
        std::vector<std::chrono::milliseconds> delays;
    };
    explicit ManualTimer(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
        m_state->delays.push_back(delay);
        m_state->pending = std::move(fire);
    }
    // Lets the waiting period end; false when nothing waited.
    static bool elapse(State& state) {
        if (!state.pending)
            return false;
        auto fire = std::exchange(state.pending, nullptr);
        fire();
        return true;
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace tarq::ui::test
