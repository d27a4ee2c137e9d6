#pragma once

#include "core/Coding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarq::tools {

// Which output stream of a child a piece of output came from; its raw values
// are "stdout" and "stderr".
enum class ProcessOutputStream { stdout, stderr };
TARQ_ENUM(ProcessOutputStream, stdout, stderr);

// The result of one child process run by ProcessRunner::run. Both byte fields
// are prefixes of what the child wrote, at most the ProcessSpec's cap each.
struct ProcessOutput {
    // How the run ended: `exited` when the runner never asked the child to stop
    // (it may still have died of an outside signal); otherwise the first stop
    // request the runner made, whatever the child did afterwards. Raw values are
    // the case names.
    enum class Termination { exited, timedOut, canceled, killed };

    std::int32_t pid = 0; // also the id of the child's process group
    // 0 to 255; 128 plus the signal number when a signal ended the child.
    std::int32_t exitCode = 0;
    std::optional<std::int32_t> signal; // absent when the child exited normally
    Termination termination = Termination::exited;
    std::string stdout;
    std::string stderr;
    bool stdoutTruncated = false; // some output was dropped by the cap
    bool stderrTruncated = false;
    // Whole milliseconds on the monotonic clock, from just before the start to
    // the moment the result was complete.
    std::int64_t durationMs = 0;

    bool truncated() const noexcept { return stdoutTruncated || stderrTruncated; }
    // The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
    std::string stdoutText() const;
    std::string stderrText() const;

    // Returns after a plain exit, whatever the exit code. Throws
    // ToolError::timeout(timeoutSeconds) for `timedOut` and ToolError::canceled
    // for `canceled` and `killed`.
    void throwIfInterrupted(double timeoutSeconds) const;
    // As throwIfInterrupted, and for an exit code other than 0 throws
    // ToolError::processFailed with the code and the error text, or the output
    // text when the error text is empty (blanks count as text).
    void requireSuccess(double timeoutSeconds) const;

    bool operator==(const ProcessOutput&) const = default;
};
TARQ_ENUM(ProcessOutput::Termination, exited, timedOut, canceled, killed);

// `bytes` as UTF-8 text with each maximal ill-formed subsequence replaced by
// U+FFFD; well-formed text comes back unchanged.
std::string textOfBytes(std::string_view bytes);

} // namespace tarq::tools
