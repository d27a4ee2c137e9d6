#pragma once

// The five interfaces between the parts of the permission system, so that each
// service can be built, replaced and tried on its own. Implementations are
// shared by concurrent callers (agent runs, workflow runs, screens) and keep
// their own state consistent; a caller must not assume that two calls on the
// same service see no change in between. Only SecretResolving::secret and the
// reads and revocations of GrantStoring throw.
//
// For one tool call the executor asks PolicyDeciding::evaluate; on
// NeedsApproval it passes the request to ApprovalBroker::requestApproval and
// the answer, with the same request, to PolicyDeciding::recordApproval, going
// on only when the answer isApproval(). Before the tool runs it asks
// confinement() for the run and puts it into the call's context; after the
// call it hands a non-empty list of the grants the decision relied on to
// consume().

#include "core/AccessRequest.h"
#include "core/AuditEntry.h"
#include "core/Date.h"
#include "core/PermissionGrant.h"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq {

// Keeps permission grants (the database store; an in-memory store).
//
// A revocation the store could not make is thrown, never passed over: a
// grant the user believes revoked must not stay active unnoticed. Reads throw
// too, so that an operation that reads before it revokes cannot mistake an
// unreadable store for one without grants. The error is the store's own
// (derived from std::exception), its what() a text a user can read.
class GrantStoring {
public:
    virtual ~GrantStoring() = default;

    // Every stored grant, revoked and expired ones included (callers filter
    // with isActive). The database store orders them by creation date, then
    // id; the in-memory store by first save. Throws when the grants cannot be
    // read; a caller that must go on treats that as no grants itself.
    virtual std::vector<PermissionGrant> allGrants() = 0;
    // Stores the grant, replacing a stored grant with the same id as a whole.
    // A failure is logged by the store and answers false: a lost grant only
    // makes the next call ask again, but it must not be reported as made.
    // Never throws.
    virtual bool saveGrant(const PermissionGrant& grant) = 0;
    // Sets revokedAt of the grant with this id, only when it is not revoked
    // yet: a first revocation date is never overwritten. An unknown id changes
    // nothing. Throws when the revocation could not be stored; then nothing
    // was revoked.
    virtual void revokeGrant(const std::string& id, Date at) = 0;
    // Sets revokedAt on every grant not revoked yet, all or none. Throws when
    // that could not be stored; then nothing was revoked.
    virtual void revokeAllGrants(Date at) = 0;
};

// Decides tool calls and turns approvals into grants (the policy engine). It
// keeps no copy of the grants: it reads its store whenever it needs them.
class PolicyDeciding {
public:
    virtual ~PolicyDeciding() = default;

    // Allow (with the grants relied on), ask (with an approval request) or
    // deny (with a reason). May record audit entries. Never throws.
    virtual PolicyDecision evaluate(const AccessRequest& request) = 0;
    // Takes the user's answer to a request this policy made. For an approval,
    // creates the grants it implies and returns the ids of those stored; for
    // deny and unanswered, returns nothing. Records the answer in the audit
    // trail. Never throws.
    virtual std::vector<std::string> recordApproval(const ApprovalResponse& response,
                                                    const ApprovalRequest& request) = 0;
    // After a call has run: uses up (revokes) the once-scoped grants among
    // `grantIDs` and any once-scoped grant made for `callID`. Never throws.
    virtual void consume(const std::vector<std::string>& grantIDs, const std::string& callID) = 0;
    // The roots and hosts the active standing grants of this run allow: its run
    // grants, its workflow's grants when a workflow id is given, and
    // persistent grants. Never throws.
    virtual Confinement confinement(const std::string& runID,
                                    const std::optional<std::string>& workflowID) = 0;
};

// Obtains the user's answer to an approval request (the approval centre).
class ApprovalBroker {
public:
    virtual ~ApprovalBroker() = default;

    // Waits, without a time limit, until the user answers. Answers
    // Unanswered at once when no user can answer (a process without a
    // window), and when `stop` is requested while waiting. Never throws.
    virtual ApprovalResponse requestApproval(const ApprovalRequest& request,
                                             std::stop_token stop) = 0;
};

// Records audit entries (the audit log). Callers go on whether or not the
// entry was written; the sink counts and logs its own failures.
class AuditSink {
public:
    virtual ~AuditSink() = default;

    // Never throws.
    virtual void record(const AuditEntry& entry) = 0;
};

// Gives a tool the value of a named secret (the keyring resolver, or a
// resolver scoped to one call that wraps another).
class SecretResolving {
public:
    virtual ~SecretResolving() = default;

    // The text of the named secret. Throws the implementation's error, whose
    // what() a user can read, when the secret does not exist or cannot be
    // read (a scoped resolver also for a reference the call did not declare).
    // Reading may wait on the keyring service; a requested `stop` ends the
    // wait with a failure.
    virtual std::string secret(const std::string& reference, std::stop_token stop) = 0;
};

} // namespace tarq
