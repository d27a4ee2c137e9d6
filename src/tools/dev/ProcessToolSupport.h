#pragma once

#include "tools/ProcessOutput.h"
#include "tools/SandboxProfile.h"

#include "core/JSONSchema.h"
#include "core/JSONValue.h"
#include "core/ToolContracts.h"
#include "core/ToolResult.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::tools::dev {

// Files by absolute path, each with its signature "<size>:<seconds>.<nanoseconds>"
// of its last modification.
using FileSnapshot = std::map<std::string, std::string>;

// What the tools that run one child program share: their output schema, the
// finish step that turns a ProcessOutput into the call's answer, the snapshots
// that find files a child made or changed, and the limits and confinement read
// from a call. Stateless; callable from any thread.
struct ProcessToolSupport {
    ProcessToolSupport() = delete;

    static constexpr std::int64_t defaultMaxBytes = 100'000;
    static constexpr double defaultTimeoutSeconds = 120;
    static constexpr double killGraceSeconds = 2;
    // The most files one snapshot records, and the most artifacts reported.
    static constexpr std::size_t snapshotLimit = 5000;
    static constexpr std::size_t maxArtifacts = 100;

    // An object of "exitCode", "stdout", "stderr", "truncated" (required) and
    // "durationMs"; further members allowed.
    static const JSONSchema& outputSchema();

    // The regular files below the roots, at most `limit`, skipping hidden
    // entries, "__pycache__", the top "backups/" folder of a root, links and
    // protected locations. Unreadable roots and entries are skipped silently.
    static FileSnapshot snapshot(const std::vector<std::string>& roots, std::size_t limit);
    // The files of `after` that `before` lacks or signs differently, less
    // `excluding`: at most 100, by path, each read for its SHA-256.
    static std::vector<Artifact> newArtifacts(const FileSnapshot& before, const FileSnapshot& after,
                                              const std::set<std::string>& excluding,
                                              const std::string& note);

    // The child's time limit: the call's "timeoutSeconds" (default 120) held to
    // the context's limit.
    static double timeoutSeconds(const ToolInput& input, const ToolExecutionContext& context);
    // The call's "maxBytes" per stream, default 100000, at least 1.
    static std::int64_t maxBytes(const ToolInput& input);
    // The profile of a child of this call: writes only to the artifacts folder
    // and the run's write roots, network only with a granted host.
    static SandboxProfile confinement(const ToolExecutionContext& context);

    // The finish step: a plain end (any exit code) becomes processResult; a
    // time-out throws ToolError::timeout(timeoutSeconds), a cancellation or kill
    // ToolError::canceled.
    static ToolResult finish(const ProcessOutput& output, double timeoutSeconds,
                             std::string_view label, std::int64_t maxBytes,
                             const std::map<std::string, JSONValue>& extra = {},
                             std::vector<Artifact> artifacts = {});

    // Throws ToolError::canceled when the call was stopped before it started
    // anything, so that a stopped call launches no child.
    static void throwIfStopped(const ToolExecutionContext& context);
};

// A succeeded, untrusted result of a child that ran to its end: stdout bounded
// to maxBytes, stderr to a quarter of it but at least 4096 bytes, "signal" when
// one ended it, and the extra members set over the rest. Never fails.
ToolResult processResult(const ProcessOutput& output, std::string_view label, std::int64_t maxBytes,
                         const std::map<std::string, JSONValue>& extra,
                         std::vector<Artifact> artifacts);

// `text` with control characters written out (\n, \t, \r, \u{1B}, and the
// characters that reorder text such as U+202E), so that a summary shown for
// approval reads as what will run.
std::string escapedControls(std::string_view text);

// The non-empty lines of `text`, split at every line break (CR LF as one).
std::vector<std::string_view> nonEmptyLines(std::string_view text);

} // namespace tarq::tools::dev
