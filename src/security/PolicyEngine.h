#pragma once

#include "core/AccessRequest.h"
#include "core/AuditEntry.h"
#include "core/Date.h"
#include "core/JSONValue.h"
#include "core/PathResolver.h"
#include "core/PermissionGrant.h"
#include "core/SecurityContracts.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::security {

// Judges every tool call before it runs, turns the user's answers into grants,
// uses up one-call grants, derives a run's confinement and manages grants.
//
// Keeps no grants of its own: every operation reads the whole list from the
// store again, so a grant saved or revoked by anyone takes effect at the next
// decision. Audit entries go to the optional sink; without one every operation
// behaves the same and writes nothing. Protected locations are judged by the
// given resolver.
//
// Callable from any thread at the same time; the engine holds no state of its
// own, so two operations may interleave at their calls to the store, each
// acting on the list it read.
//
// Decisions, approvals, confinement and the listings never throw: a store
// that cannot be read counts as one without grants (logged under "security"
// as "grants could not be read, treating as none: <why>"), which asks or
// denies rather than allows. The revoking operations (revoke, revokeAll,
// revokeRun, purgeExpired) throw the store's error instead, so that a
// revocation that was not stored is never reported or audited as done.
class PolicyEngine final : public PolicyDeciding {
public:
    // The engine's only source of the current time; called from any thread.
    using Clock = std::function<Date()>;

    // Seconds a grant made from a one-call approval lives.
    static constexpr double onceGrantLifetime = 3600;

    // `store` (and `audit`, when given) must outlive the engine. Does no I/O.
    explicit PolicyEngine(GrantStoring& store, AuditSink* audit = nullptr, Clock now = &Date::now,
                          const PathResolver& paths = PathResolver::shared());

    // In this order, the first that applies decides:
    // 1. a file capability on a protected location: deny, naming the first
    //    one, with a policyViolation audit entry;
    // 2. a file capability whose path no grant could ever cover (relative,
    //    with a "." or ".." component, or a protected location spelled with
    //    "//"): deny rather than ask;
    // 3. review mode, unless a dry run: deny a call whose tier is not
    //    read-only or whose side effect is not read;
    // 4. no capabilities: allow a read-only call, ask for any other;
    // 5. allow when each capability is served by an active grant (the widest
    //    scope wins, then the store's order), naming each grant once; else ask
    //    for the uncovered ones. High-risk calls are served only by a `once`
    //    grant for this very call.
    PolicyDecision evaluate(const AccessRequest& request) override;

    // Approvals create one grant per missing capability (file paths no grant
    // could cover, protected ones included, skipped): once (expiring after onceGrantLifetime),
    // run or persistent; a high-risk answer is narrowed to once. Returns the
    // new ids in order; empty for deny and unanswered. Audits every grant,
    // then the answer.
    std::vector<std::string> recordApproval(const ApprovalResponse& response,
                                            const ApprovalRequest& request) override;
    // Revokes unrevoked `once` grants made for `callID` or listed in
    // `grantIDs`; other scopes are never consumed. Not audited. A store that
    // fails stops it, logged as "one-call grants of call <id> were not all
    // used up: <why>"; those grants still expire onceGrantLifetime after
    // their approval.
    void consume(const std::vector<std::string>& grantIDs, const std::string& callID) override;
    // Roots and hosts of the grants active now for this run: run grants of
    // `runID`, workflow grants of `workflowID` when given, persistent grants.
    // Paths no grant could cover (protected, relative) and host entries that name no host
    // ("*", "*.", empty) are left out; each list is sorted, each value once.
    Confinement confinement(const std::string& runID,
                            const std::optional<std::string>& workflowID) override;

    // Every stored grant, newest first (equal creation times keep the store's order).
    std::vector<PermissionGrant> grants();
    // The grants active now, newest first.
    std::vector<PermissionGrant> activeGrants();
    // Stores the grant as given and audits it; refuses (false, with a
    // policyViolation entry) a file grant on a protected location. False,
    // unaudited, when the store did not take it.
    bool add(const PermissionGrant& grant);
    // Revokes the grant and audits it; an unknown or already revoked id does
    // nothing. Throws the store's error, unaudited, when the store cannot be
    // read or the revocation was not stored.
    void revoke(const std::string& id);
    // Revokes every grant; audited as emergencyStop with the count, on an
    // empty store too. Throws the store's error, unaudited, when the store
    // failed (nothing was revoked then).
    void revokeAll();
    // Revokes the run's unrevoked run grants one at a time; returns how many
    // (audited when any). At the first revocation the store refuses it stops,
    // audits those revoked before, and throws the store's error.
    int revokeRun(const std::string& runID);
    // The workflow's grants in any state, newest first.
    std::vector<PermissionGrant> grantsForWorkflow(const std::string& workflowID);
    // Revokes, at the current time, unrevoked grants whose expiry has come.
    // Returns how many. Not audited. Throws the store's error at the first
    // revocation it refuses (or when it cannot be read).
    int purgeExpired();

private:
    struct AuditContext {
        std::optional<std::string> runID;
        std::optional<std::string> toolID;
        std::optional<ApprovalTier> tier;
    };

    // The store's grants, or none (logged) when it cannot read them: for the
    // operations that must not throw.
    std::vector<PermissionGrant> grantsOrNone();
    std::vector<PermissionGrant> activeAt(Date now);
    bool isProtectedFile(const Capability& capability) const;
    // Whether some grant could ever cover this file path.
    bool isCoverable(const std::string& path) const;
    void writeAudit(AuditEntry::Kind kind, const AuditContext& context, std::string_view detail,
                    JSONValue::Object data);

    GrantStoring& m_store;
    AuditSink* m_audit; // optional, borrowed
    Clock m_now;
    const PathResolver& m_paths;
};

} // namespace tarq::security
