#pragma once

// The agent runtime's own judge at the end of a run: it looks at the file
// system and the recorded tool calls, never at what the model says, and turns
// what it finds into verification results and a status.
//
// Stateless; any thread. Nothing throws: unresolvable paths, missing files,
// unreadable folders and protected locations become failed results with a
// sentence of evidence. Paths are resolved with PathResolver::shared()
// against the working directory; a path at or below a protected location is
// never read, listed or hashed.

#include "core/AgentOutcome.h"
#include "core/AgentTypes.h"
#include "core/Permissions.h"
#include "core/RunStatus.h"
#include "core/ToolResult.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::agent::Verifier {

// Text checks read files of at most this many bytes.
inline constexpr std::uintmax_t kMaxTextBytes = 20'000'000;
// Claimed files are hashed up to this size.
inline constexpr std::uintmax_t kMaxDigestBytes = 200'000'000;

// Evidence of a check refused because the path is a protected location.
inline constexpr std::string_view kProtectedEvidence = "protected location; not inspected";

// One declared postcondition: "file_exists", "file_nonempty", "file_contains",
// "dir_nonempty"; any other kind fails with "unknown expectation kind".
VerificationResult check(const Expectation& expectation,
                         const std::filesystem::path& workingDirectory);

struct ClaimedArtifactCheck {
    VerificationResult result;
    // Present for every existing, inspected path, passed or not.
    std::optional<Artifact> artifact;
};

// One path the model claims to have produced. It is inspected only when its
// canonical form equals, or lies below, the canonical form of one of
// `allowedRoots` (a sibling sharing a name prefix does not count). A file is
// hashed with SHA-256 up to kMaxDigestBytes.
ClaimedArtifactCheck checkClaimedArtifact(std::string_view path,
                                          const std::filesystem::path& workingDirectory,
                                          const std::vector<std::string>& allowedRoots);

// The folders holding the "path" and "destination" arguments of succeeded
// calls at a writing tier, in order of first appearance, without "/" and
// without protected paths.
std::vector<std::string> writtenFolders(const std::vector<ToolCallRecord>& calls,
                                        const std::filesystem::path& workingDirectory);

struct StatusDecision {
    RunStatus status = RunStatus::failed;
    std::vector<std::string> notes; // sentences explaining it, in order
};

// The status the checks and calls support, and the notes: unrecovered calls,
// a missing completion, failed checks, or the absence of any check.
StatusDecision status(bool claimedDone, const std::vector<VerificationResult>& verifications,
                      const std::vector<ToolCallRecord>& calls, ExecutionMode mode);

} // namespace tarq::agent::Verifier
