#pragma once

#include "core/Capability.h"
#include "core/CaseUnion.h"
#include "core/Coding.h"
#include "core/Date.h"
#include "core/Permissions.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarq {

// Which tool calls a grant may serve. Whether it applies to a given call is
// the policy's decision, which also narrows it: a high-risk call is served only
// by a `Once` grant for that very call, and a request without a workflow id is
// never served by a `Workflow` grant. JSON form: one member named after the
// case holding its payload ({"once": {"callID": "…"}}, {"persistent": {}}).
class GrantScope {
public:
    // The single call with this id.
    struct Once {
        static constexpr std::string_view caseName = "once";
        std::string callID;
        bool operator==(const Once&) const = default;
    };
    // Every call of this run.
    struct Run {
        static constexpr std::string_view caseName = "run";
        std::string runID;
        bool operator==(const Run&) const = default;
    };
    // Every call whose request carries this workflow id.
    struct Workflow {
        static constexpr std::string_view caseName = "workflow";
        std::string workflowID;
        bool operator==(const Workflow&) const = default;
    };
    // Every call, until revoked.
    struct Persistent {
        static constexpr std::string_view caseName = "persistent";
        bool operator==(const Persistent&) const = default;
    };

    using Case = std::variant<Once, Run, Workflow, Persistent>;

    GrantScope() = default; // once, for the empty call id
    template <CaseOf<Case> C> GrantScope(C&& scopeCase) : m_case(std::forward<C>(scopeCase)) {}
    explicit GrantScope(Case scopeCase) : m_case(std::move(scopeCase)) {}

    const Case& value() const noexcept { return m_case; }
    template <class T> const T* as() const noexcept { return std::get_if<T>(&m_case); }
    template <class T> bool is() const noexcept { return std::holds_alternative<T>(m_case); }

    bool operator==(const GrantScope&) const = default;
    std::size_t hash() const noexcept;

private:
    Case m_case;
};

TARQ_CODABLE(GrantScope::Once, callID);
TARQ_CODABLE(GrantScope::Run, runID);
TARQ_CODABLE(GrantScope::Workflow, workflowID);

// One standing permission: one capability, for the calls its scope names, up
// to a highest tier, from its creation until it expires or is revoked.
// Revoking stamps `revokedAt` and keeps the grant, so history stays visible;
// stores replace a grant by saving a changed copy under the same id. A plain
// value identified by `id`; equality covers every field.
struct PermissionGrant {
    std::string id; // grants the system makes get randomUUIDString()
    Capability capability;
    GrantScope scope;
    // Calls of a higher tier are not served by this grant.
    ApprovalTier maxTier = ApprovalTier::readOnly;
    Date createdAt;
    std::optional<Date> expiresAt; // absent: never expires
    std::optional<Date> revokedAt; // present: revoked, whatever the date
    // "user", or "workflow:" followed by the workflow id.
    std::string source;
    // Shown with the grant ("Declared by " and the workflow's name for a
    // workflow's proposed grants).
    std::string note;

    // In force at `date`: not revoked (a revocation dated in the future counts
    // at once) and not expired (at the instant of expiry it no longer is).
    // `createdAt` plays no part.
    bool isActive(Date date) const noexcept;

    bool operator==(const PermissionGrant&) const = default;
};

TARQ_CODABLE(PermissionGrant, id, capability, scope, maxTier, createdAt, expiresAt, revokedAt,
             source, note);

} // namespace tarq

template <> struct std::hash<tarq::GrantScope> {
    std::size_t operator()(const tarq::GrantScope& scope) const noexcept { return scope.hash(); }
};
