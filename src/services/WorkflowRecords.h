#pragma once

// The workflow service's records: what a save gives back, a permission review
// and the stored acceptance, the request to run a saved workflow and the
// result of drafting one.

#include "workflow/document/WorkflowDiagnostic.h"
#include "workflow/document/WorkflowDocument.h"

#include "core/Capability.h"
#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"
#include "core/Permissions.h"
#include "core/PermissionGrant.h"
#include "core/TokenUsage.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarq::services {

struct SavedWorkflow {
    std::string id;           // the document's metadata.id
    std::int64_t version = 0; // the version now current for this text
    workflow::WorkflowDocument document;
    std::vector<workflow::WorkflowDiagnostic> diagnostics; // warnings and notes only
    // The save changed the declared permissions, so the acceptance was revoked.
    bool permissionsReset = false;
};

// One acceptance of a workflow's declared permissions, for the values it was
// given: it stands on its own beside the workflow's other acceptances.
struct PermissionAcceptance {
    std::string digest; // WorkflowService::digest of the accepted capabilities
    Date acceptedAt;
    JSONValue::Object parameters; // resolved, defaults filled
    // The grants it stored; the acceptance stands only while each is active.
    // Absent in a record of an earlier build, whose one acceptance held every
    // grant of the workflow and stands by its digest alone.
    std::optional<std::vector<std::string>> grantIDs;
    bool operator==(const PermissionAcceptance&) const = default;
};
TARQ_CODABLE(PermissionAcceptance, digest, acceptedAt, parameters, grantIDs);

struct PermissionReview {
    std::vector<PermissionGrant> proposed; // what accepting would store, each with a new id
    bool accepted = false; // an acceptance of these capabilities stands
    std::int64_t version = 0; // the workflow version reviewed
    // WorkflowService::digest of the reviewed capabilities; acceptance is
    // refused once the current ones differ.
    std::string digest;
    // What the user should know before the run starts, one sentence each:
    // parameters whose value is stored redacted, named but never quoted.
    std::vector<std::string> warnings;
    // The acceptance of these same capabilities that accepting would replace
    // (its grants revoked, fresh ones stored): one that stands, or one that
    // no longer does since a grant of it is no longer active (`brokenBy`).
    std::optional<PermissionAcceptance> replaces;
    struct Broken {
        std::optional<Capability> capability; // none: the grant is no longer stored
        bool operator==(const Broken&) const = default;
    };
    std::optional<Broken> brokenBy;
    // The workflow's acceptances for other values, newest first, which
    // accepting leaves standing.
    std::vector<PermissionAcceptance> alsoAccepted;

    // Whether a run nobody can answer (a scheduled one) would be refused: the
    // workflow declares something and that is not what was accepted. One
    // that declares nothing never needs an acceptance, though `accepted`
    // stays false until one is stored.
    bool needsAcceptance() const noexcept { return !accepted && !proposed.empty(); }
};

// One workflow's acceptances, in "workflow-permissions" under its id: the
// newest in the first keys (as earlier builds stored their only one, and read
// it still), the others, newest first, under "others".
struct AcceptedPermissions {
    static constexpr const char* collection = "workflow-permissions";

    std::string digest; // WorkflowService::digest of the accepted capabilities
    Date acceptedAt;
    JSONValue::Object parameters; // resolved, defaults filled
    std::optional<std::vector<std::string>> grantIDs;
    std::optional<std::vector<PermissionAcceptance>> others;
    bool operator==(const AcceptedPermissions&) const = default;

    // Every acceptance, newest first.
    std::vector<PermissionAcceptance> all() const;
    // The record of `newestFirst`, which must not be empty.
    static AcceptedPermissions of(std::vector<PermissionAcceptance> newestFirst);
};
TARQ_CODABLE(AcceptedPermissions, digest, acceptedAt, parameters, grantIDs, others);

// The request to run a saved workflow.
struct WorkflowRunRequest {
    std::string workflowID;
    std::optional<std::int64_t> version; // none: the current version
    JSONValue::Object parameters;        // checked and completed against the document
    ExecutionMode mode = ExecutionMode::guided;
    bool dryRun = false;
    std::string trigger = "manual";
    std::set<std::string> breakpoints; // step ids
    bool startPaused = false;
    // A person is there to answer (a start from the screens): the run needs
    // no acceptance of its declared permissions, and each tool call no grant
    // covers asks through the approval centre. Ignored for a scheduled run and
    // in a process where nobody can answer (the background agent).
    bool canAsk = false;

    explicit WorkflowRunRequest(std::string workflowID) : workflowID(std::move(workflowID)) {}
    // From the object form the screens send: "workflowID" required, every
    // other member (named as the fields) optional. Throws CodingError.
    static WorkflowRunRequest fromJSON(const JSONValue& json);
    bool operator==(const WorkflowRunRequest&) const = default;
};

struct DraftResult {
    std::string source; // ends with one line feed
    std::vector<workflow::WorkflowDiagnostic> diagnostics;
    TokenUsage usage; // of every model call
};

} // namespace tarq::services
