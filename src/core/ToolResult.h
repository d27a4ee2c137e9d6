#pragma once

// The outcome of one tool call as it goes back to whoever asked: its status,
// the failure a program can test and a model can read, the files produced.

#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarq {

enum class ToolStatus {
    succeeded,
    failed,            // ran, or tried to, and did not do its work
    denied,            // the policy refused the call
    notApproved,       // the approval it needed was refused or not given
    blockedPermission, // a desktop permission the call needs is not granted
    timedOut,
    canceled,
    invalidInput,
    unsupported, // the tool cannot do what was asked (a dry run without support)
    simulated,   // a dry run described what the call would do
};
TARQ_ENUM(ToolStatus, succeeded, failed, denied, notApproved, blockedPermission, timedOut, canceled,
          invalidInput, unsupported, simulated);

// Why a call failed.
struct ToolFailure {
    std::string code;                    // lower snake case: "invalid_input", "not_found", ...
    std::string message;                 // for a person or a model
    std::optional<std::string> recovery; // what to do next
    bool retryable = false;              // the same call may succeed again

    bool operator==(const ToolFailure&) const = default;
};
TARQ_CODABLE(ToolFailure, code, message, recovery, retryable);

// A file a call or a run produced, identified by `id`.
struct Artifact {
    std::string id;
    std::string path;
    std::string kind; // a short label the producer chooses
    std::int64_t bytes = 0;
    std::optional<std::string> sha256; // hexadecimal; absent when not computed
    Date createdAt;
    std::string note;

    bool operator==(const Artifact&) const = default;
};
TARQ_CODABLE(Artifact, id, path, kind, bytes, sha256, createdAt, note);

// One piece of live output of a running call; passed to progress callbacks only.
struct ToolProgress {
    enum class Stream {
        stdout,
        stderr,
        status, // a status line of the tool itself
    };
    Stream stream = Stream::status;
    std::string text;

    bool operator==(const ToolProgress&) const = default;
};
TARQ_ENUM(ToolProgress::Stream, stdout, stderr, status);

struct ToolResult {
    ToolStatus status = ToolStatus::succeeded;
    // For a success, follows the manifest's output schema; null for a failure.
    JSONValue output;
    std::string summary;                // one line, for the model and the run's records
    std::vector<Artifact> artifacts;    // in the order produced
    std::optional<ToolFailure> failure; // present for failures only
    std::int64_t durationMs = 0;        // filled in by the tool executor
    bool truncated = false;             // cut to the manifest's output limit
    bool untrusted = false;             // material from outside the user's control

    static ToolResult success(JSONValue output, std::string summary,
                              std::vector<Artifact> artifacts = {});
    // What a dry run would have done.
    static ToolResult simulated(JSONValue output, std::string summary);
    // Output null, the failure's message as summary.
    static ToolResult fromFailure(ToolStatus status, ToolFailure failure);

    bool isSuccess() const noexcept {
        return status == ToolStatus::succeeded || status == ToolStatus::simulated;
    }

    bool operator==(const ToolResult&) const = default;
};
TARQ_CODABLE(ToolResult, status, output, summary, artifacts, failure, durationMs, truncated,
             untrusted);

} // namespace tarq
