#pragma once

#include "tools/ProcessOutput.h"
#include "tools/SandboxProfile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarq::tools {

// Receives each chunk of a child's output as text, as it arrives: one call per
// read (1 to 65,536 bytes), so a character split between two reads arrives as
// U+FFFD in both. Chunks of one stream come in order on one thread; the two
// streams' calls may overlap. Called with no lock held, also after the cap is
// reached; every call has returned before ProcessRunner::run returns. A slow
// callback slows reading, and the child blocks once its pipe is full.
using ProcessOutputHandler = std::function<void(ProcessOutputStream, const std::string&)>;

// One child process to run. A field left unset takes the runner's default: a
// time limit of 60 s, 1 MiB kept per stream, a kill grace of 2 s, no input, no
// confinement, no output handler.
struct ProcessSpec {
    // An absolute path, or a bare name looked up along ProcessRunner::safePath.
    std::string executable;
    std::vector<std::string> arguments;
    // Set over the child's base environment (PATH, HOME, LANG, TMPDIR). Entries
    // with an empty name, a name holding "=" or NUL, or a value holding NUL are
    // dropped; so are the desktop session's addresses for a confined child.
    std::map<std::string, std::string> environment;
    // Must exist and be a folder.
    std::string workingDirectory;
    // Seconds on the monotonic clock from just after the start; below 0.01 (and
    // NaN) count as 0.01.
    double timeoutSeconds = 60;
    // Per stream, the bytes kept in the result; 0 or less keeps nothing.
    std::int64_t maxOutputBytes = 1 << 20;
    // Written to the child's standard input, which is then closed; without it
    // the child reads /dev/null.
    std::optional<std::string> stdin;
    // Runs the child confined by this profile.
    std::optional<SandboxProfile> confinement;
    // Seconds between SIGTERM and SIGKILL when the runner stops the child;
    // negative and NaN count as 0.
    double killGraceSeconds = 2;
    ProcessOutputHandler onOutput;
    // For a confined child: the most processes and threads its sandbox holds at
    // once (platform::ProcessLimit); below 1 counts as 1.
    std::int64_t maxProcesses = 1024;
};

} // namespace tarq::tools
