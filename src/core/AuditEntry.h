#pragma once

#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"
#include "core/Permissions.h"

#include <optional>
#include <string>

namespace tarq {

// One event kept in the audit trail. Producers build it whole and hand it to
// an AuditSink; the audit log redacts a copy of `detail` and `data` before
// writing. A plain value identified by `id`; equality covers every field.
//
// JSON form: members named as the fields, `kind` by its case name, `tier` as
// 0 to 3, `runID`, `toolID` and `tier` left out when absent. The timestamp
// follows the date form coded with: milliseconds since 1970 in the audit file
// (DateForm::unixMilliseconds), seconds since 2001 elsewhere.
struct AuditEntry {
    // What happened. Stored as the case name, case-sensitively.
    enum class Kind {
        toolAllowed,       // written by no producer; readers accept it
        toolDenied,        // a call ended refused
        approvalRequested, // a call waits for the user
        approvalGranted,
        approvalDenied, // refused, or nobody answered
        grantCreated,
        grantRevoked, // a grant, or a run's grants
        toolExecuted, // a call finished
        toolFailed,
        secretUsed,    // a named secret was handed to a call
        emergencyStop, // everything stopped, or every grant revoked at once
        skillInstalled,
        skillRemoved,
        policyViolation, // a request or new grant targeted a protected location
    };

    std::string id; // randomUUIDString()
    Date timestamp; // by the producer's clock
    Kind kind = Kind::toolAllowed;
    std::optional<std::string> runID;
    std::optional<std::string> toolID;
    std::optional<ApprovalTier> tier;
    std::string detail; // one human-readable sentence
    JSONValue data;     // producer's details, as a rule an object

    bool operator==(const AuditEntry&) const = default;
};

TARQ_ENUM(AuditEntry::Kind, toolAllowed, toolDenied, approvalRequested, approvalGranted,
          approvalDenied, grantCreated, grantRevoked, toolExecuted, toolFailed, secretUsed,
          emergencyStop, skillInstalled, skillRemoved, policyViolation);

TARQ_CODABLE(AuditEntry, id, timestamp, kind, runID, toolID, tier, detail, data);

} // namespace tarq
