#pragma once

// Small tools and stand-ins for the policy, the approval centre and the sinks,
// for tests of the registry and the executor.

#include "tools/ToolExecutor.h"

#include "core/Cancellation.h"
#include "core/SecurityContracts.h"
#include "core/ToolContracts.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace tarq::tools::support {

inline ToolManifest manifestFor(std::string identifier) {
    const auto family = identifier.substr(0, identifier.find('.'));
    return {
        .identifier = identifier,
        .name = "Test tool",
        .version = "1.0.0",
        .summary = "A tool of the test suite.",
        .family = family,
        .inputSchema = JSONSchema::object({}, {}, true),
        .outputSchema = JSONSchema::any(),
        .sideEffect = SideEffect::read,
        .defaultTier = ApprovalTier::readOnly,
        .defaultTimeoutSeconds = 600,
        .maxOutputBytes = 65'536,
    };
}

// A tool whose requirements and work are given as functions; by default it
// needs nothing and answers "done".
class TestTool : public TARQTool {
public:
    using Requirements = std::function<ToolRequirements(const ToolInput&, const ToolExecutionContext&)>;
    using Work = std::function<ToolResult(const ToolInput&, const ToolExecutionContext&)>;

    explicit TestTool(ToolManifest manifest, Work work = nullptr, Requirements requirements = nullptr)
        : m_manifest(std::move(manifest)), m_work(std::move(work)),
          m_requirements(std::move(requirements)) {}

    const ToolManifest& manifest() const override { return m_manifest; }
    std::string identifier() const override {
        return m_identifier.empty() ? m_manifest.identifier : m_identifier;
    }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override {
        if (m_requirements)
            return m_requirements(input, context);
        return {{}, m_manifest.defaultTier, "Run " + m_manifest.identifier};
    }
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override {
        {
            std::lock_guard lock(m_mutex);
            ++m_runs;
        }
        if (m_work)
            return m_work(input, context);
        return ToolResult::success(JSONValue("done"), "done");
    }

    void setIdentifier(std::string identifier) { m_identifier = std::move(identifier); }
    int runs() const {
        std::lock_guard lock(m_mutex);
        return m_runs;
    }

private:
    ToolManifest m_manifest;
    Work m_work;
    Requirements m_requirements;
    std::string m_identifier;
    mutable std::mutex m_mutex;
    mutable int m_runs = 0;
};

// A door that tools wait at until the test opens it; a stop ends the wait.
class Gate {
public:
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // True when opened, false when stopped first.
    bool wait(std::stop_token stop = {}) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait(lock, stop, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_open = false;
};

// Events and audit entries in the order they were recorded, in one list.
class Journal : public AuditSink, public RunEventSink {
public:
    using Entry = std::variant<RunEvent, AuditEntry>;

    void record(const AuditEntry& entry) override { add(entry); }
    void emit(const RunEvent& event) override { add(event); }

    std::vector<Entry> entries() const {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    // "event:toolRequested", "audit:toolExecuted", … in order.
    std::vector<std::string> kinds() const {
        std::vector<std::string> names;
        for (const auto& entry : entries()) {
            if (const auto* event = std::get_if<RunEvent>(&entry))
                names.push_back("event:" + std::string(enumName(event->kind)));
            else
                names.push_back("audit:" + std::string(enumName(std::get<AuditEntry>(entry).kind)));
        }
        return names;
    }
    std::vector<AuditEntry> audits() const { return only<AuditEntry>(); }
    std::vector<RunEvent> events() const { return only<RunEvent>(); }

private:
    template <class T> std::vector<T> only() const {
        std::vector<T> found;
        for (const auto& entry : entries()) {
            if (const auto* each = std::get_if<T>(&entry))
                found.push_back(*each);
        }
        return found;
    }
    void add(Entry entry) {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// A policy whose decision the test sets; it records what it was asked.
class FakePolicy : public PolicyDeciding {
public:
    std::function<PolicyDecision(const AccessRequest&)> decide = [](const AccessRequest&) {
        return PolicyDecision(PolicyDecision::Allow{});
    };
    std::vector<std::string> grantsOnApproval = {"g-approved"};
    Confinement runConfinement;

    PolicyDecision evaluate(const AccessRequest& request) override {
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        return decide(request);
    }
    std::vector<std::string> recordApproval(const ApprovalResponse& response,
                                            const ApprovalRequest&) override {
        std::lock_guard lock(m_mutex);
        m_approvals.push_back(response);
        return response.isApproval() ? grantsOnApproval : std::vector<std::string>{};
    }
    void consume(const std::vector<std::string>& grantIDs, const std::string& callID) override {
        std::lock_guard lock(m_mutex);
        m_consumed.emplace_back(callID, grantIDs);
    }
    Confinement confinement(const std::string&, const std::optional<std::string>&) override {
        std::lock_guard lock(m_mutex);
        return runConfinement;
    }

    std::vector<AccessRequest> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> consumed() const {
        std::lock_guard lock(m_mutex);
        return m_consumed;
    }
    std::vector<ApprovalResponse> approvals() const {
        std::lock_guard lock(m_mutex);
        return m_approvals;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<AccessRequest> m_requests;
    std::vector<std::pair<std::string, std::vector<std::string>>> m_consumed;
    std::vector<ApprovalResponse> m_approvals;
};

// Answers approval requests as told; with no answer set it waits until the
// asking call is stopped and then answers unanswered, as the approval centre does.
class FakeApprovals : public ApprovalBroker {
public:
    std::optional<ApprovalResponse> answer;

    ApprovalResponse requestApproval(const ApprovalRequest& request, std::stop_token stop) override {
        {
            std::lock_guard lock(m_mutex);
            m_asked.push_back(request);
        }
        if (answer)
            return *answer;
        Gate never;
        never.wait(stop);
        return ApprovalResponse::Unanswered{};
    }
    std::size_t askedCount() const {
        std::lock_guard lock(m_mutex);
        return m_asked.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<ApprovalRequest> m_asked;
};

// Secrets from a map; anything else is refused with a plain error.
class MapSecrets : public SecretResolving {
public:
    std::map<std::string, std::string> values;
    std::string secret(const std::string& reference, std::stop_token) override {
        const auto found = values.find(reference);
        if (found == values.end())
            throw std::runtime_error("no secret " + reference);
        return found->second;
    }
};

inline InvocationContext contextFor(std::string runID, std::string folder = "/tmp") {
    InvocationContext context;
    context.runID = std::move(runID);
    context.workingDirectory = folder;
    context.artifactsDirectory = folder + "/artifacts";
    context.maxToolSeconds = 600;
    return context;
}

inline ToolCall callOf(std::string id, std::string toolID, JSONValue arguments = JSONValue::object()) {
    return ToolCall{std::move(id), std::move(toolID), std::move(arguments), false, std::nullopt};
}

} // namespace tarq::tools::support
