#pragma once

// A run manager over real parts (store file, audit log, policy engine, tool
// executor, process runner, both centres) with the agent loop replaced by a
// script, for tests whose point is the manager's own logic.

#include "services/ProviderHub.h"
#include "services/RunManager.h"

#include "security/AuditLog.h"
#include "security/PolicyEngine.h"

#include "tools/ToolExecutor.h"
#include "tools/ToolRegistry.h"

#include "platform/InMemorySecretStore.h"
#include "platform/InMemorySignal.h"

#include "core/OneShot.h"
#include "core/PathResolver.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

namespace tarq::services::test {

// One call of the scripted loop, as the manager made it.
struct Invocation {
    const agent::AgentDependencies& deps;
    const agent::AgentRunOptions& options;
    const agent::AgentRunRequest& request;
    agent::RunControl& control;
    const agent::AgentObserver& observer;
};

// The agent loop, played by the test. Without a script a run ends at once,
// succeeded, with the usage set in `usage`.
class ScriptedExecution final : public AgentExecution {
public:
    using Script = std::function<agent::AgentRunResult(Invocation&)>;

    agent::AgentRunResult execute(const agent::AgentDependencies& deps,
                                  const agent::AgentRunOptions& options,
                                  agent::AgentRunRequest request, agent::RunControl& control,
                                  const agent::AgentObserver& observer,
                                  std::stop_token) override {
        Script script;
        {
            std::lock_guard lock(m_mutex);
            requests.push_back(request);
            optionsSeen.push_back(options);
            artifactsRoots.push_back(deps.artifactsRoot);
            script = this->script;
        }
        Invocation call{deps, options, request, control, observer};
        if (script)
            return script(call);
        return finished(RunStatus::succeeded, usage);
    }

    static agent::AgentRunResult finished(RunStatus status, RunUsage usage,
                                          std::optional<std::string> error = std::nullopt) {
        agent::AgentRunResult result;
        result.outcome.status = status;
        result.outcome.usage = std::move(usage);
        result.outcome.errorSummary = std::move(error);
        return result;
    }

    // Waits until the run is stopped through its control; ends it canceled.
    static agent::AgentRunResult untilStopped(Invocation& call) {
        std::stop_source own;
        call.control.attach(own);
        OneShot<bool> never;
        try {
            never.wait(own.get_token());
        } catch (const CancellationError&) {
        }
        return finished(RunStatus::canceled, {});
    }

    std::vector<agent::AgentRunRequest> seenRequests() {
        std::lock_guard lock(m_mutex);
        return requests;
    }
    std::vector<agent::AgentRunOptions> seenOptions() {
        std::lock_guard lock(m_mutex);
        return optionsSeen;
    }

    std::mutex m_mutex; // guards the members below
    Script script;
    RunUsage usage;
    std::vector<agent::AgentRunRequest> requests;
    std::vector<agent::AgentRunOptions> optionsSeen;
    std::vector<std::filesystem::path> artifactsRoots;
};

class RecordingBrowser final : public BrowserSessions {
public:
    bool close(const std::string& runID) override {
        std::lock_guard lock(mutex);
        closed.push_back(runID);
        return false;
    }
    void closeAll() override {
        if (onCloseAll)
            onCloseAll();
        ++closedAll;
    }
    std::mutex mutex;
    std::vector<std::string> closed;
    std::atomic<int> closedAll = 0;
    std::function<void()> onCloseAll;
};

// Passes entries on to the audit log, after a hook sees each.
class WatchedAudit final : public AuditSink {
public:
    explicit WatchedAudit(AuditSink& inner) : m_inner(inner) {}
    void record(const AuditEntry& entry) override {
        m_inner.record(entry);
        if (onRecord)
            onRecord(entry);
    }
    std::function<void(const AuditEntry&)> onRecord;

private:
    AuditSink& m_inner;
};

struct RunManagerFixture : ::testing::Test {
    RunManagerFixture() {
        std::filesystem::create_directories(workspace);
        paths.prepare();
    }

    // A finished run queued now that cost `usd`, so that today's spend is known.
    void spend(double usd, const std::string& id = "spent") {
        RunRecord record;
        record.id = id;
        record.kind = "agent";
        record.status = RunStatus::succeeded;
        record.queuedAt = Date::now();
        record.endedAt = Date::now();
        record.usage.costUSD = usd;
        store.saveRun(record);
    }

    void setSettings(const std::function<void(AppSettings&)>& change) {
        AppSettings settings;
        settings.defaultModel = ModelRef{ProviderID::openai(), "gpt-test"};
        change(settings);
        manager.save(settings);
    }

    std::vector<PermissionGrant> grantsOf(const std::string& runID) {
        std::vector<PermissionGrant> found;
        for (const auto& grant : policy.activeGrants()) {
            if (const auto* run = grant.scope.as<GrantScope::Run>(); run && run->runID == runID)
                found.push_back(grant);
        }
        return found;
    }

    tarq::test::TempDir temp;
    TARQPaths paths{temp / "data"};
    std::filesystem::path workspace = std::filesystem::canonical(temp.path()) / "work";
    persistence::TARQStore store{paths.database(), std::make_shared<platform::InMemorySignal>()};
    security::AuditLog auditLog{paths.auditLog()};
    WatchedAudit audit{auditLog};
    security::PolicyEngine policy{store, &auditLog};
    ApprovalCenter approvals{true};
    InteractionCenter interaction{true};
    tools::ToolRegistry registry;
    tools::ToolExecutor executor{{.registry = registry,
                                  .policy = policy,
                                  .approvals = approvals,
                                  .audit = &auditLog,
                                  .events = &store}};
    tools::ProcessRunner runner;
    ProviderHub providers{
        security::KeyringStore(std::make_shared<platform::InMemorySecretStore>("tarq-test"))};
    RecordingBrowser browser;
    ScriptedExecution execution;
    RunManager manager{{store, policy, executor, providers, approvals, interaction, browser,
                        runner, audit, paths, &execution}};
};

} // namespace tarq::services::test
