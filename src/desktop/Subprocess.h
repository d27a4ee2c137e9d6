#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::tools {
class ProcessRunner;
}

namespace tarq::desktop {

// The result of one child run by Subprocess::run.
struct SubprocessOutput {
    // The exit status; 128 plus the signal number when a signal ended the child.
    std::int32_t exitCode = 0;
    std::string stdout; // at most the caller's cap
    std::string stderr; // at most stderrCap bytes
    bool timedOut = false;  // the time limit fired and the child was told to stop
    bool truncated = false; // standard output was cut at the cap (never for stderr)
    bool operator==(const SubprocessOutput&) const = default;
};

// Runs one helper program of the desktop tools and blocks until it has ended:
// no shell, no confinement, a fixed environment of its own, the temporary
// folder as working folder. Built on the tool core's process runner, so the
// child leads its own process group and the whole group is stopped (SIGTERM,
// SIGKILL 1.5 s later). Callable from any thread.
class Subprocess {
public:
    static constexpr std::int64_t stderrCap = 65536;
    static constexpr double killGraceSeconds = 1.5;

    // The whole environment of every child: PATH "/usr/bin:/bin:/usr/sbin:/sbin",
    // HOME, LANG and LC_ALL "en_US.UTF-8", TMPDIR (the user's temporary folder),
    // and the desktop session's addresses that are set here (DISPLAY,
    // WAYLAND_DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS), which
    // the desktop helpers need to reach the session. Built once.
    static const std::map<std::string, std::string>& environment();

    // Runs `executable` with `arguments`; `stdinBytes` is written to its input,
    // which is then closed (no input: end of file at once). A time-out is no
    // error: the result says timedOut. Throws ToolError: canceled when `stop` is
    // requested (before the start: nothing is started; during the run: the child
    // is stopped and its output dropped); unsupported "<path> is not available on
    // this computer" when no executable file is there; io "Could not start
    // <path>: …" when the start fails. `runner` defaults to the shared runner.
    static SubprocessOutput run(const std::string& executable,
                                const std::vector<std::string>& arguments,
                                const std::optional<std::string>& stdinBytes, double timeoutSeconds,
                                std::int64_t maxOutputBytes, std::stop_token stop,
                                tools::ProcessRunner* runner = nullptr);
};

} // namespace tarq::desktop
