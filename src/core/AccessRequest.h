#pragma once

// The values that carry one tool call through the permission check: the call
// as the executor describes it, the policy's decision, the approval it may ask
// for and the user's answer, and the confinement a run's grants allow. All are
// plain values, any thread; equality compares every field in order.

#include "core/Capability.h"
#include "core/CaseUnion.h"
#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"
#include "core/Permissions.h"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarq {

// One tool call as the policy sees it.
struct AccessRequest {
    std::string runID;
    std::string callID;                    // unique per call
    std::optional<std::string> workflowID; // absent for agent runs outside a workflow
    std::string toolID;                    // "family.action"
    // What this call needs for its particular input, as the tool states it; may be empty.
    std::vector<Capability> capabilities;
    ApprovalTier tier = ApprovalTier::readOnly; // as the tool states it for this input
    SideEffect sideEffect = SideEffect::read;   // from the tool's manifest
    ExecutionMode mode = ExecutionMode::quick;  // the run's
    std::string summary;                        // one line, already redacted
    JSONValue argumentsPreview;                 // the arguments as shown, already redacted
    bool dryRun = false;                        // simulates only, changes nothing

    bool operator==(const AccessRequest&) const = default;
};

TARQ_CODABLE(AccessRequest, runID, callID, workflowID, toolID, capabilities, tier, sideEffect, mode,
             summary, argumentsPreview, dryRun);

// What the policy asks the user about one waiting call; the answer is routed
// back by `id`.
struct ApprovalRequest {
    std::string id; // randomUUIDString()
    AccessRequest access;
    std::vector<Capability> missing; // needed capabilities no active grant covers
    std::string reason;              // why the policy asks
    Date createdAt;

    bool operator==(const ApprovalRequest&) const = default;
};

TARQ_CODABLE(ApprovalRequest, id, access, missing, reason, createdAt);

// The user's answer to an ApprovalRequest. JSON form: one member named after
// the case ({"approveOnce": {}}, {"deny": {"reason": "…"}}).
class ApprovalResponse {
public:
    // This call only.
    struct ApproveOnce {
        static constexpr std::string_view caseName = "approveOnce";
        bool operator==(const ApproveOnce&) const = default;
    };
    // This call and later calls of the run that need the same capabilities.
    struct ApproveForRun {
        static constexpr std::string_view caseName = "approveForRun";
        bool operator==(const ApproveForRun&) const = default;
    };
    // From now on, until revoked.
    struct ApprovePersistent {
        static constexpr std::string_view caseName = "approvePersistent";
        bool operator==(const ApprovePersistent&) const = default;
    };
    struct Deny {
        static constexpr std::string_view caseName = "deny";
        std::string reason; // may be empty
        bool operator==(const Deny&) const = default;
    };
    // Nobody could answer (no window), or the wait was cancelled.
    struct Unanswered {
        static constexpr std::string_view caseName = "unanswered";
        bool operator==(const Unanswered&) const = default;
    };

    using Case = std::variant<ApproveOnce, ApproveForRun, ApprovePersistent, Deny, Unanswered>;

    // Unanswered: an answer nobody gave never approves.
    ApprovalResponse() : m_case(Unanswered{}) {}
    template <CaseOf<Case> C>
    ApprovalResponse(C&& responseCase) : m_case(std::forward<C>(responseCase)) {}
    explicit ApprovalResponse(Case responseCase) : m_case(std::move(responseCase)) {}

    const Case& value() const noexcept { return m_case; }
    template <class T> const T* as() const noexcept { return std::get_if<T>(&m_case); }
    template <class T> bool is() const noexcept { return std::holds_alternative<T>(m_case); }

    // True for the three approve cases; false for deny and unanswered.
    bool isApproval() const noexcept {
        return is<ApproveOnce>() || is<ApproveForRun>() || is<ApprovePersistent>();
    }

    bool operator==(const ApprovalResponse&) const = default;

private:
    Case m_case;
};

TARQ_CODABLE(ApprovalResponse::Deny, reason);

// The policy's answer for one call. Never stored or sent, so it has no JSON form.
class PolicyDecision {
public:
    // The call may run; the grants the decision relied on (to be consumed after the call).
    struct Allow {
        std::vector<std::string> grantIDs;
        bool operator==(const Allow&) const = default;
    };
    // The call may run only if the user approves this request.
    struct NeedsApproval {
        ApprovalRequest request;
        bool operator==(const NeedsApproval&) const = default;
    };
    // The call must not run.
    struct Deny {
        std::string reason;
        bool operator==(const Deny&) const = default;
    };

    using Case = std::variant<Allow, NeedsApproval, Deny>;

    static constexpr std::string_view kUndecided = "no policy decision was made for this call.";

    // Deny, with kUndecided as the reason: a decision nobody made never allows.
    PolicyDecision() : m_case(Deny{std::string(kUndecided)}) {}
    template <CaseOf<Case> C>
    PolicyDecision(C&& decisionCase) : m_case(std::forward<C>(decisionCase)) {}
    explicit PolicyDecision(Case decisionCase) : m_case(std::move(decisionCase)) {}

    const Case& value() const noexcept { return m_case; }
    template <class T> const T* as() const noexcept { return std::get_if<T>(&m_case); }
    template <class T> bool is() const noexcept { return std::holds_alternative<T>(m_case); }

    bool operator==(const PolicyDecision&) const = default;

private:
    Case m_case;
};

// The file roots and hosts a run's active standing grants allow: child
// processes are confined to them and the private browser opens only the
// browser hosts. Order matters for equality.
struct Confinement {
    std::vector<std::string> readRoots;
    std::vector<std::string> writeRoots;
    std::vector<std::string> networkHosts;
    std::vector<std::string> browserHosts; // never open the network for child processes

    // Child processes get the network exactly when some network host is granted.
    bool allowsNetwork() const noexcept { return !networkHosts.empty(); }

    bool operator==(const Confinement&) const = default;
};

TARQ_CODABLE(Confinement, readRoots, writeRoots, networkHosts, browserHosts);

} // namespace tarq
