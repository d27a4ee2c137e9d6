#pragma once

#include "app/ShellServices.h"

#include "ui/AppModel.h"

#include "services/ApprovalCenter.h"

#include "persistence/TARQStore.h"

#include <atomic>
#include <mutex>

namespace tarq::app::fixtures {

// The shell's services over an in-memory store and a real approval centre,
// with settings the test sets. No application state: makeModel is not for it.
class TestShellServices final : public ShellServices {
public:
    std::unique_ptr<persistence::TARQStore> store = persistence::TARQStore::inMemory();
    services::ApprovalCenter approvals{true};
    std::atomic<int> settingsReads{0};

    void setSettings(services::AppSettings settings) {
        std::lock_guard lock(m_mutex);
        m_settings = std::move(settings);
    }

    std::unique_ptr<ui::AppModel> makeModel() override { return nullptr; }
    Date processStart() const override { return m_start; }
    services::AppSettings settings() override {
        std::lock_guard lock(m_mutex);
        ++settingsReads;
        return m_settings;
    }
    std::vector<RunRecord> recoverInterrupted(Date startedAt) override {
        return store->markInterruptedRuns(startedAt);
    }
    void startScheduler(const std::string&) override {}
    services::Subscription<std::vector<ApprovalRequest>> approvalUpdates() override {
        return approvals.updates();
    }
    void resolveApproval(const std::string& id, const ApprovalResponse& response) override {
        approvals.resolve(id, response);
    }
    persistence::ChangeStream storeChanges() override { return store->changes(); }
    std::optional<RunRecord> run(const std::string& id) override { return store->run(id); }
    std::vector<persistence::WorkflowRow> workflows() override { return store->workflows(); }
    std::vector<RunRecord> recentRuns(std::int64_t limit) override { return store->runs(limit, 0); }

private:
    Date m_start = Date::now();
    std::mutex m_mutex; // guards m_settings
    services::AppSettings m_settings;
};

inline RunRecord makeRun(const std::string& id, const std::string& title, RunStatus status) {
    RunRecord run;
    run.id = id;
    run.kind = "agent";
    run.title = title;
    run.trigger = "manual";
    run.status = status;
    run.queuedAt = Date::now();
    run.startedAt = run.queuedAt;
    return run;
}

} // namespace tarq::app::fixtures
