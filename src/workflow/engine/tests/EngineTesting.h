#pragma once

// Fakes and a fixture for the engine's tests: tools with scripted results,
// tools that hold their calls until released or stopped, a count of calls in
// progress, the capturing event sink, and documents written as YAML.

#include "workflow/document/DocumentDecoder.h"
#include "workflow/engine/InMemoryCheckpointStore.h"
#include "workflow/engine/WorkflowEngine.h"
#include "workflow/document/YAMLParser.h"

#include "core/InMemoryRunEventSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow::testing {

using namespace std::chrono_literals;

inline WorkflowDocument document(std::string_view yaml)
{
    YAMLParser parser(yaml);
    DocumentDecoder decoder;
    auto decoded = decoder.decode(parser.parseDocument());
    EXPECT_TRUE(decoded) << (decoder.diagnostics().empty() ? std::string("?")
                                                            : decoder.diagnostics().front().message);
    return decoded.value_or(WorkflowDocument{});
}

inline ToolResult failed(std::string code, std::string message = "it broke", bool retryable = true)
{
    return ToolResult::fromFailure(ToolStatus::failed,
                                   ToolFailure{std::move(code), std::move(message), {}, retryable});
}

// A tool layer whose tools do what each test says. Calls of a held tool wait
// until release() (or their stop, answering canceled).
class FakeTools final : public ToolInvoking {
public:
    using Behaviour = std::function<ToolResult(const ToolCall&, std::stop_token)>;

    // A tool succeeding with {"tool": id} unless given a behaviour. A call of
    // a tool never added fails with "not_found", as the executor answers.
    void add(const std::string& id, bool idempotent = true, bool supportsDryRun = false,
             Behaviour behaviour = {})
    {
        std::lock_guard lock(m_mutex);
        ToolManifest manifest;
        manifest.identifier = id;
        manifest.idempotent = idempotent;
        manifest.supportsDryRun = supportsDryRun;
        m_manifests[id] = manifest;
        m_behaviours[id] = std::move(behaviour);
    }
    // Results handed out in order; the last one repeats.
    static Behaviour scripted(std::vector<ToolResult> results)
    {
        auto next = std::make_shared<std::atomic<std::size_t>>(0);
        return [results = std::move(results), next](const ToolCall&, std::stop_token) {
            const auto index = std::min(next->fetch_add(1), results.size() - 1);
            return results[index];
        };
    }
    Behaviour held()
    {
        return [this](const ToolCall&, std::stop_token stop) {
            std::unique_lock lock(m_mutex);
            if (!m_released.wait(lock, stop, [this] { return m_open; }))
                return ToolResult::fromFailure(ToolStatus::canceled, {"canceled", "canceled", {}, false});
            return ToolResult::success(JSONValue::object({{"held", true}}), "released");
        };
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_released.notify_all();
    }

    std::vector<ToolManifest> manifests() override
    {
        std::lock_guard lock(m_mutex);
        ++m_manifestReads;
        std::vector<ToolManifest> all;
        for (const auto& [id, manifest] : m_manifests)
            all.push_back(manifest);
        return all;
    }
    ToolResult invoke(const ToolCall& call, const InvocationContext&, std::stop_token stop) override
    {
        Behaviour behaviour;
        bool known = false;
        {
            std::lock_guard lock(m_mutex);
            known = m_manifests.contains(call.toolID);
            m_calls.push_back(call);
            m_maxInProgress = std::max(++m_inProgress, m_maxInProgress);
            if (const auto found = m_behaviours.find(call.toolID); found != m_behaviours.end())
                behaviour = found->second;
        }
        ToolResult result;
        if (behaviour)
            result = behaviour(call, stop);
        else if (known)
            result = ToolResult::success(JSONValue::object({{"tool", call.toolID}}), "");
        else
            result = failed("not_found", "no tool '" + call.toolID + "'");
        std::lock_guard lock(m_mutex);
        --m_inProgress;
        return result;
    }

    std::vector<ToolCall> calls(std::string_view toolID = {}) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<ToolCall> matching;
        for (const auto& call : m_calls) {
            if (toolID.empty() || call.toolID == toolID)
                matching.push_back(call);
        }
        return matching;
    }
    int inProgress() const
    {
        std::lock_guard lock(m_mutex);
        return m_inProgress;
    }
    int maxInProgress() const
    {
        std::lock_guard lock(m_mutex);
        return m_maxInProgress;
    }
    int manifestReads() const
    {
        std::lock_guard lock(m_mutex);
        return m_manifestReads;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_released;
    bool m_open = false;
    std::map<std::string, ToolManifest> m_manifests;
    std::map<std::string, Behaviour> m_behaviours;
    std::vector<ToolCall> m_calls;
    int m_inProgress = 0;
    int m_maxInProgress = 0;
    int m_manifestReads = 0;
};

// An agent runtime whose runs answer the scripted outcomes in turn (the last
// repeats; a plain success when none), remembering what each run was given.
// With hold(), runs wait for their stop and answer canceled.
class FakeAgents final : public AgentRunning {
public:
    struct Call {
        AgentTask task;
        AgentProfile profile;
        std::string runID;
        std::optional<std::string> workflowID;
        std::optional<std::string> stepID;
    };

    void script(std::vector<AgentOutcome> outcomes)
    {
        std::lock_guard lock(m_mutex);
        m_outcomes = std::move(outcomes);
        m_next = 0;
    }
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }

    AgentOutcome run(const AgentTask& task, const AgentProfile& profile, const std::string& runID,
                     const std::optional<std::string>& workflowID,
                     const std::optional<std::string>& stepID, std::stop_token stop) override
    {
        std::unique_lock lock(m_mutex);
        m_calls.push_back(Call{task, profile, runID, workflowID, stepID});
        if (m_held) {
            m_stopped.wait(lock, stop, [] { return false; });
            AgentOutcome canceled;
            canceled.status = RunStatus::canceled;
            return canceled;
        }
        if (m_outcomes.empty())
            return AgentOutcome{};
        const auto index = std::min(m_next++, m_outcomes.size() - 1);
        return m_outcomes[index];
    }

    std::vector<Call> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex; // guards the members below
    std::condition_variable_any m_stopped;
    std::vector<AgentOutcome> m_outcomes;
    std::size_t m_next = 0;
    bool m_held = false;
    std::vector<Call> m_calls;
};

// A validator that declares the given folders readable for every document and
// finds the given structural problem in documents of the given ids.
class FakeValidator final : public WorkflowValidating {
public:
    std::vector<std::string> readable;
    std::map<std::string, std::string> problems; // document id → message

    std::vector<WorkflowDiagnostic> structuralErrors(const WorkflowDocument& document) const override
    {
        const auto found = problems.find(document.metadata.id);
        if (found == problems.end())
            return {};
        return {WorkflowDiagnostic{WorkflowDiagnostic::Severity::error, "duplicate-id",
                                   found->second, 0, 0, std::nullopt, ""}};
    }
    std::vector<Capability> declaredCapabilities(const WorkflowDocument&, const std::string&,
                                                 const JSONValue::Object&) const override
    {
        std::vector<Capability> capabilities;
        for (const auto& path : readable)
            capabilities.emplace_back(Capability::FileRead{path});
        return capabilities;
    }
};

// A store that never takes a change, so every checkpoint arrives whole.
class WholeCheckpointStore final : public WorkflowCheckpointStoring {
public:
    void save(const WorkflowCheckpoint& checkpoint) override { m_store.save(checkpoint); }
    bool saveChange(const WorkflowCheckpointChange&) override { return false; }
    std::optional<WorkflowCheckpoint> latest(const std::string& runID) override
    {
        return m_store.latest(runID);
    }
    void remove(const std::string& runID) override { m_store.remove(runID); }
    std::vector<WorkflowCheckpoint> history() const { return m_store.history(); }

private:
    InMemoryCheckpointStore m_store{true};
};

class EngineTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeTools> tools = std::make_shared<FakeTools>();
    std::shared_ptr<InMemoryRunEventSink> sink = std::make_shared<InMemoryRunEventSink>();
    std::shared_ptr<InMemoryCheckpointStore> store = std::make_shared<InMemoryCheckpointStore>(true);
    std::shared_ptr<VirtualWorkflowClock> clock = std::make_shared<VirtualWorkflowClock>();
    WorkflowEngineConfiguration configuration;
    // Absent unless a test sets them.
    std::shared_ptr<AgentRunning> agents;
    std::shared_ptr<SubworkflowLoading> loader;
    std::shared_ptr<const WorkflowValidating> validator;
    WorkflowApprovalHandler approval;
    AgentProfileLookup agentProfiles;

    EngineDependencies dependencies() const
    {
        EngineDependencies deps;
        deps.tools = tools;
        deps.events = sink;
        deps.checkpoints = store;
        deps.clock = clock;
        deps.configuration = configuration;
        deps.agents = agents;
        deps.loader = loader;
        deps.validator = validator;
        deps.approval = approval;
        deps.agentProfiles = agentProfiles;
        return deps;
    }
    static WorkflowRunOptions options(std::string runID = "run-1")
    {
        WorkflowRunOptions options;
        options.runID = std::move(runID);
        return options;
    }
    static WorkflowOutcome finished(WorkflowRun& run)
    {
        auto outcome = run.outcome(std::chrono::steady_clock::now() + 60s);
        if (!outcome) {
            ADD_FAILURE() << "the run did not finish";
            return {};
        }
        // No thread of the run may outlive the test.
        run.join();
        return *outcome;
    }
    WorkflowOutcome runToEnd(std::string_view yaml, WorkflowRunOptions runOptions = options())
    {
        WorkflowEngine engine(dependencies());
        return finished(*engine.start(document(yaml), runOptions));
    }
    std::vector<RunEvent> events(RunEvent::Kind kind, const std::string& runID = "run-1") const
    {
        std::vector<RunEvent> matching;
        for (const auto& event : sink->events(runID)) {
            if (event.kind == kind)
                matching.push_back(event);
        }
        return matching;
    }
    std::vector<std::string> texts(RunEvent::Kind kind, const std::string& runID = "run-1") const
    {
        std::vector<std::string> all;
        for (const auto& event : events(kind, runID))
            all.push_back(event.text);
        return all;
    }
    static std::optional<StepResult> atKey(const WorkflowOutcome& outcome, std::string_view key)
    {
        const auto found = std::ranges::find(outcome.steps, key, &StepResult::key);
        if (found == outcome.steps.end())
            return std::nullopt;
        return *found;
    }
    static std::vector<std::string> keys(const WorkflowOutcome& outcome)
    {
        std::vector<std::string> all;
        for (const auto& step : outcome.steps)
            all.push_back(step.key);
        return all;
    }
};

} // namespace tarq::workflow::testing
